#include "Unit1.h"
#include "pictures/Pictures.h"
#include "vcl/TApplication.h"

#include <QApplication>
#include <QGuiApplication>

#include <sys/resource.h>

namespace {

// A start that failed (its error box shown) tells the caller so; every other end is a success.
constexpr int ExitStartFailed = 1;

// A process's handles to one chopstick share one open file and one mapping, so waiting workers cost no
// descriptors of their own; the soft limit is raised all the same, as room for everything else.
void RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

} // namespace

int main(int argc, char* argv[]) {
    RaiseOpenFileLimit();
    // The program reads no command line: Qt would take -qwindowtitle, -reverse and the like from it.
    int qtArgc = argc > 0 ? 1 : 0;
    char* qtArgv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    // One name for the launcher, the X11 window class and the Wayland app id, however it is started.
    QCoreApplication::setApplicationName(QStringLiteral("filozofowie"));
    QGuiApplication::setDesktopFileName(QStringLiteral("filozofowie"));
    TApplication application(qtArgc, qtArgv);
    bool ran = false;
    application.Guard([&ran] {
        QApplication::setWindowIcon(pictures::IconSizes());
        Application->Initialize();
        Application->CreateForm(Form1);
        Application->Run();
        ran = true;
    });
    return ran ? 0 : ExitStartFailed;
}
