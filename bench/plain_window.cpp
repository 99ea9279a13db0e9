// The comparison for the program's start-up: the table window as a plain Qt program would make it, with
// the same pictures as QLabels at their places in the same stacking order (those the table shows at
// start visible, the poses with chopsticks hidden), a QPushButton with the same caption where the
// button is, in the same font, the same caption, icon and place on the screen. It reads the pictures
// with the program's own reader, in place, and runs no table, no threads and no accessibility of its own.
#include "pictures/Pictures.h"
#include "scene/Scene.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
// Where the table window opens on the screen, and its font.
constexpr int Left = 239;
constexpr int Top = 39;
constexpr int FontPixels = 11;
} // namespace

// A scene without the table would end the tool with the exception's message, as it should.
int main(int argc, char** argv) { // NOLINT(bugprone-exception-escape)
    QApplication application(argc, argv);
    QApplication::setWindowIcon(pictures::IconSizes());
    QWidget window;
    window.setWindowTitle(QStringLiteral("5 Chińskich filozofów"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(FontPixels);
    window.setFont(font);
    const scene::Rect& table = scene::Find("Stol").rect;
    window.setGeometry(Left, Top, table.width, table.height);
    for (const scene::Picture& picture : scene::Pictures) {
        const QString name =
            QString::fromLatin1(picture.name.data(), static_cast<qsizetype>(picture.name.size()));
        const QImage image = pictures::Bitmap(name);
        if (image.isNull()) {
            std::fprintf(stderr, "plain_window: cannot read %s\n", qPrintable(name));
            return EXIT_FAILURE;
        }
        auto* label = new QLabel(&window);
        label->setPixmap(QPixmap::fromImage(image));
        label->setGeometry(picture.rect.left, picture.rect.top, image.width(), image.height());
        const scene::PictureSubject subject = scene::SubjectOf(picture.name);
        label->setVisible(subject.pose <= 0);
    }
    auto* button = new QPushButton(QStringLiteral("Wszyscy naraz"), &window);
    button->setGeometry(scene::Button.left, scene::Button.top, scene::Button.width, scene::Button.height);
    window.show();
    return QApplication::exec();
}
