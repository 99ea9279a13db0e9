#pragma once

#include <QString>

#include <exception>

// The message as the error box shows it: a full stop is added when its last character sorts after '.'.
QString ErrorBoxText(const QString& message);

// Modal; the caption is the title, the error icon and a single "OK" button.
void ShowErrorBox(const QString& title, const QString& message);

// Shows whatever was thrown: an exception's message, an empty one for anything else.
void ShowErrorBox(const QString& title, std::exception_ptr error);

// The program file's name without its folder and without everything from its first dot on, with every
// letter after the first in lower case.
QString ProgramTitle(const QString& filePath);
