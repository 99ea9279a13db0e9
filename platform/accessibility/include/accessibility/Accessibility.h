#pragma once

// Lets assistive technology see a form's client area with its accessible items in place of their
// pictures and its status after its components, each item as one graphic that presses its shown
// picture, the status as a status bar holding a notification, and every other picture as a graphic
// that a press clicks when it has OnClick. Call it before the first widget is made: Qt keeps the
// interface it made for a widget for the widget's life. Safe to call more than once.
void InstallAccessibility();
