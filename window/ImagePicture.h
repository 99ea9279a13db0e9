#pragma once

#include "table/Picture.h"

class TImage;

// A window picture as the table sees it. A change asked for on another thread is carried out on the
// window's thread, in the order asked, and the asking thread goes on once it has been carried out; a
// thread that is ended meanwhile wakes at once and its change is dropped.
class ImagePicture : public Picture {
public:
    explicit ImagePicture(TImage* image) : m_image(image) {}

    void Show() override { SetVisible(true); }
    void Hide() override { SetVisible(false); }

    TImage* Image() const { return m_image; }

private:
    void SetVisible(bool visible);

    TImage* m_image;
};
