// The window on a screen with more device pixels than pixels (QT_SCALE_FACTOR, set by ctest): every
// shown picture is drawn from the 2x set, pixel for pixel at 2 and smoothly at other ratios.
#include "ObjectDirectory.h"
#include "Unit1.h"
#include "pictures/Pictures.h"

#include <QPixmap>

#include <gtest/gtest.h>

#include <cmath>

namespace {

double MeanDifference(const QImage& a, const QImage& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum +=
                std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    return sum / (3.0 * a.width() * a.height());
}

TEST(SharpWindow, DrawsEveryShownPictureFromThe2xSet) {
    ObjectDirectory directory;
    TForm1 form;
    form.show();
    const qreal ratio = form.devicePixelRatioF();
    ASSERT_GT(ratio, 1.0) << "run with QT_SCALE_FACTOR above 1";
    int checked = 0;
    for (TImage* image : form.Client()->findChildren<TImage*>()) {
        if (!image->isVisible())
            continue;
        const QImage shown = image->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage sharp = pictures::Bitmap(image->objectName(), pictures::SharpScale);
        ASSERT_FALSE(sharp.isNull()) << image->objectName().toStdString();
        ASSERT_EQ(shown.size(), (QSizeF(image->size()) * ratio).toSize())
            << image->objectName().toStdString();
        if (ratio == pictures::SharpScale) {
            EXPECT_EQ(shown, sharp) << image->objectName().toStdString();
        } else {
            // Closer to the 2x picture brought to the ratio than to the 1x picture brought there.
            const QImage fromSharp =
                sharp.scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            const QImage fromSmall =
                image->Picture().scaled(shown.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            EXPECT_LT(MeanDifference(shown, fromSharp), 3.0) << image->objectName().toStdString();
            EXPECT_LT(MeanDifference(shown, fromSharp), MeanDifference(shown, fromSmall))
                << image->objectName().toStdString();
        }
        ++checked;
    }
    EXPECT_EQ(checked, 11) << "the table, five philosophers and five chopsticks";
}

// The program unpacks the shown pictures' 2x set on threads of their own while its window is being shown:
// each picture then shows what it shows when it is unpacked on the window's thread.
TEST(SharpWindow, ShowsThePicturesUnpackedAheadAsThoseUnpackedWhenPainted) {
    ObjectDirectory directory;
    TForm1 form;
    QStringList shown;
    for (TImage* image : form.Client()->findChildren<TImage*>()) {
        if (image->Visible())
            shown.push_back(image->objectName());
    }
    ASSERT_EQ(shown.size(), 11);
    pictures::UnpackSharpAhead(shown);
    form.show();
    for (const QString& name : shown) {
        auto* image = form.Client()->findChild<TImage*>(name);
        ASSERT_NE(image, nullptr);
        const QImage painted = image->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage unpackedHere = pictures::Bitmap(name, pictures::SharpScale);
        ASSERT_EQ(painted.size(), (QSizeF(image->size()) * form.devicePixelRatioF()).toSize())
            << name.toStdString();
        if (form.devicePixelRatioF() == pictures::SharpScale)
            EXPECT_EQ(painted, unpackedHere) << name.toStdString();
        else
            EXPECT_LT(MeanDifference(painted, unpackedHere.scaled(painted.size(), Qt::IgnoreAspectRatio,
                                                                  Qt::SmoothTransformation)),
                      3.0)
                << name.toStdString();
    }
}

} // namespace
