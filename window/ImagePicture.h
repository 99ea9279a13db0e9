#pragma once

#include "table/Picture.h"

#include <memory>
#include <thread>
#include <vector>

class TImage;

// A window picture as the table sees it. A change asked for on another thread is carried out on the
// window's thread, in the order asked, and the asking thread goes on once it has been carried out; a
// thread that is ended meanwhile wakes at once and its change is dropped. It is made on the window's
// thread, and tells that thread from another without asking Qt: a worker that asked would be adopted by
// Qt, whose data for it would go only with the worker's own exit, after the table has waited for it.
class ImagePicture : public Picture {
public:
    explicit ImagePicture(TImage* image) : image_(image), windowThread_(std::this_thread::get_id()) {}

    void Show() override { SetVisible(true); }
    void Hide() override { SetVisible(false); }

private:
    void SetVisible(bool visible);

    TImage* image_;
    std::thread::id windowThread_;
};

// Owns the pictures that a window hands to its table. A window holds it before its DiningTable, so the
// table ends its workers before the pictures they use go.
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
