#pragma once

// Lets assistive technology see a form's client area with its accessible items in place of their
// pictures and its status after its components, each item as one graphic that presses its shown
// picture, and the status as a status bar holding a notification. Safe to call more than once.
void InstallFormAccessibility();
