#pragma once

#include <QString>

// Modal, centred on the screen. OK yields the entered text; Cancel, Esc or closing yields defaultText.
QString InputBox(const QString& caption, const QString& prompt, const QString& defaultText);
