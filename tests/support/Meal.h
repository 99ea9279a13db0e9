#pragma once

#include "table/Picture.h"

#include <string>
#include <vector>

// The names of the pictures as the window gives them: "F2lewa", "Pal3".
std::string PhilosopherPicture(int philosopher, PictureRole role);
std::string ChopstickPicture(int chopstick);

// The ten picture changes of one meal of the philosopher, as "show F2je" / "hide Pal1", in order.
std::vector<std::string> MealPictureChanges(int philosopher);
