// The comparison for the whole-process figures: a Qt window of the table window's size that shows
// nothing of its own.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("empty"));
    window.setGeometry(239, 39, 700, 645);
    window.show();
    return QApplication::exec();
}
