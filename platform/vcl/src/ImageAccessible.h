#pragma once

// Lets assistive technology see a picture as a graphic with the accessible name and description its
// owner gives it, and press a picture that has OnClick as a click would. Safe to call more than once.
void InstallImageAccessibility();
