// The comparison for the whole-process figures: a Qt window of the table window's size that shows
// nothing of its own.
#include "scene/Scene.h"

#include <QApplication>
#include <QWidget>

namespace {
// Where the table window opens on the screen.
constexpr int Left = 239;
constexpr int Top = 39;
} // namespace

// A scene without the table would end the tool with the exception's message, as it should.
int main(int argc, char** argv) { // NOLINT(bugprone-exception-escape)
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("empty"));
    const scene::Rect& table = scene::Find("Stol").rect;
    window.setGeometry(Left, Top, table.width, table.height);
    window.show();
    return QApplication::exec();
}
