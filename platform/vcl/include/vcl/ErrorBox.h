#pragma once

#include <QString>

// The message as the error box shows it: a full stop is added when its last character sorts after '.'.
QString ErrorBoxText(const QString& message);

// Modal; the caption is the title, the error icon and a single "OK" button.
void ShowErrorBox(const QString& title, const QString& message);
