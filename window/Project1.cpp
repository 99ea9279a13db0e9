#include "Unit1.h"
#include "accessibility/Accessibility.h"
#include "pictures/Pictures.h"
#include "vcl/TApplication.h"
#include "vcl/TImage.h"

#include <QApplication>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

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

constexpr const char* HowToStart =
    "Uruchom program w sesji graficznej (z menu aplikacji albo poleceniem filozofowie w jej terminalu),\n"
    "a bez ekranu na ekranie wirtualnym: xvfb-run -a filozofowie (z pakietu xvfb).\n";

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Without a display Qt would end the program with an abort and a message in English.
bool HasDisplay() {
    if (IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM"))
        return true;
    std::fprintf(stderr,
                 "filozofowie: brak ekranu: okno potrzebuje sesji graficznej, a nie ustawiono ani DISPLAY, "
                 "ani WAYLAND_DISPLAY.\n%s",
                 HowToStart);
    return false;
}

// A display that is named but cannot be opened ends Qt's start with a fatal message after lines of its
// own in English: said instead in Polish alone, and the program ends as after any failed start. Qt's
// messages while it starts are held for that; once it has started they are passed on as Qt says them.
struct HeldMessage {
    QtMsgType type;
    QByteArray file, function, category;
    int line;
    QString text;
};
QtMessageHandler qtHandler = nullptr;
std::mutex heldMutex;
std::vector<HeldMessage>* held = nullptr;

void FailedStart(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        const std::lock_guard lock(heldMutex);
        if (held == nullptr) // another thread's, as Qt's start ended
            return qtHandler(type, context, message);
        held->push_back({type, context.file, context.function, context.category, context.line, message});
        return;
    }
    const char* display = IsSet("WAYLAND_DISPLAY") ? std::getenv("WAYLAND_DISPLAY") : std::getenv("DISPLAY");
    std::fprintf(stderr, "filozofowie: nie mogę otworzyć okna na ekranie „%s”.\n%s", display ? display : "",
                 HowToStart);
    std::fflush(stderr);
    _exit(ExitStartFailed);
}

// Qt has started: its handler back, and what it said meanwhile said now, in order.
void Started() {
    qInstallMessageHandler(qtHandler);
    const std::lock_guard lock(heldMutex);
    for (const HeldMessage& m : *held) {
        const QMessageLogContext context(m.file.isNull() ? nullptr : m.file.constData(), m.line,
                                         m.function.isNull() ? nullptr : m.function.constData(),
                                         m.category.isNull() ? nullptr : m.category.constData());
        qtHandler(m.type, context, m.text);
    }
    delete held;
    held = nullptr;
}

// The pictures the window shows at start, bottom to top.
QStringList ShownPictures(const TForm& form) {
    QStringList names;
    for (QObject* child : form.Client()->children()) {
        if (const auto* image = qobject_cast<TImage*>(child); image != nullptr && image->Visible())
            names.push_back(image->objectName());
    }
    return names;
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
    if (!HasDisplay())
        return ExitStartFailed;
    held = new std::vector<HeldMessage>;
    qtHandler = qInstallMessageHandler(FailedStart);
    InstallAccessibility();
    TApplication application(qtArgc, qtArgv);
    Started();
    bool ran = false;
    application.Guard([&ran] {
        QApplication::setWindowIcon(pictures::IconSizes());
        Application->Initialize();
        try {
            Application->CreateForm(Form1);
        } catch (const std::exception& error) {
            // Said in the terminal too, for whoever started it there; the error box follows.
            std::fprintf(stderr, "filozofowie: %s\n", error.what());
            throw;
        }
        // On a screen of two device pixels to a pixel, their sharp set is unpacked while the window shows.
        pictures::UnpackSharpAhead(ShownPictures(*Form1));
        Application->Run();
        ran = true;
    });
    return ran ? 0 : ExitStartFailed;
}
