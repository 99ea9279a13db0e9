#pragma once

#include "table/Picture.h"

#include <memory>
#include <vector>

class TImage;

// A window picture as the table sees it. A change asked for on another thread is carried out on the
// window's thread, in the order asked, and the asking thread goes on once it has been carried out; a
// thread that is ended meanwhile wakes at once and its change is dropped.
class ImagePicture : public Picture {
public:
    explicit ImagePicture(TImage* image) : image_(image) {}

    void Show() override { SetVisible(true); }
    void Hide() override { SetVisible(false); }

private:
    void SetVisible(bool visible);

    TImage* image_;
};

// Owns the pictures that a window hands to its table. A window lists it as a base before its
// DiningTable, so the table ends its workers before the pictures they use go.
class ImagePictures {
public:
    ImagePictures() = default;
    ImagePictures(const ImagePictures&) = delete;
    ImagePictures& operator=(const ImagePictures&) = delete;

    PictureRef Ref(TImage* image) {
        pictures_.push_back(std::make_unique<ImagePicture>(image));
        return pictures_.back().get();
    }

private:
    std::vector<std::unique_ptr<ImagePicture>> pictures_;
};
