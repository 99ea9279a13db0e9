/*
 * Picture names come from the scene layer. MealPictureChanges strings them into the ten show and
 * hide steps of one meal, which tests compare with a board's log.
 */
#include "Meal.h"

#include "table/DiningTable.h"

std::string PhilosopherPicture(int philosopher, PictureRole role) {
    return scene::PhilosopherPictureName(philosopher, role);
}

std::string ChopstickPicture(int chopstick) {
    return scene::ChopstickPictureName(chopstick);
}

std::vector<std::string> MealPictureChanges(int philosopher) {
    const std::string left = ChopstickPicture(LeftChopstick(philosopher));
    const std::string right = ChopstickPicture(RightChopstick(philosopher));
    const auto picture = [&](PictureRole role) { return PhilosopherPicture(philosopher, role); };
    // The left chopstick is hidden before the right one and shown back after it, so the chopsticks
    // are put back in the reverse of the order they were taken.
    return {"hide " + left,         "show " + picture(Lewa), "hide " + picture(Bez), "hide " + right,
            "show " + picture(Je),  "hide " + picture(Lewa), "show " + right,        "show " + left,
            "show " + picture(Bez), "hide " + picture(Je)};
}
