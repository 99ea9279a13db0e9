// A copy of the table window for the tests that need several processes, driven line by line over
// standard input; it answers each command with one line on standard output. The window is shown
// offscreen; its chopsticks live where the program's would (XDG_RUNTIME_DIR).
//   meal <n> <text>   click philosopher n and answer the input box with the text    -> ok
//   press             press "Wszyscy naraz"                                          -> ok
//   await <+P|-P>...  wait until each picture P is shown (+) or hidden (-)           -> ok | timeout <shown>
//   idle              wait until no philosopher is busy and every worker has ended   -> ok | timeout
//   shown             the shown pictures, bottom to top                              -> <names>
//   hold              hold the window's thread until the line "go": workers wait for
//                     their picture changes meanwhile                                -> held, then ok
//   close             close the window; the process then ends                        -> closing
#include "ModalWatcher.h"
#include "Patience.h"
#include "Unit1.h"
#include "scene/Scene.h"
#include "table/Testing.h"
#include "vcl/TApplication.h"

#include <QApplication>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTest>

#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

class Driver {
public:
    Driver() : form_(std::make_unique<TForm1>()), input_(STDIN_FILENO, QSocketNotifier::Read) {
        form_->show();
        QObject::connect(&input_, &QSocketNotifier::activated, [this] { ReadInput(); });
        Reply(QStringLiteral("ready"));
    }

private:
    static void Reply(const QString& line) {
        std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
        std::fflush(stdout);
    }

    void ReadInput() {
        char chunk[256];
        const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            input_.setEnabled(false);
            Close();
            return;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        // Commands open modal loops of their own; no further input is read until one has finished.
        input_.setEnabled(false);
        for (auto end = buffer_.find('\n'); end != std::string::npos; end = buffer_.find('\n')) {
            const QString line = QString::fromUtf8(buffer_.substr(0, end));
            buffer_.erase(0, end + 1);
            if (!Run(line.split(QLatin1Char(' '))))
                return;
        }
        input_.setEnabled(true);
    }

    bool Run(const QStringList& words) {
        const QString& command = words.value(0);
        if (command == QLatin1String("meal")) {
            Meal(words.value(1).toInt(), words.value(2));
        } else if (command == QLatin1String("press")) {
            QTest::mouseClick(form_->Button1, Qt::LeftButton);
            Reply(QStringLiteral("ok"));
        } else if (command == QLatin1String("await")) {
            const QStringList wanted = words.mid(1);
            const bool met = QTest::qWaitFor([&] { return Matches(wanted); }, tests::PatienceMs);
            Reply(met ? QStringLiteral("ok") : QStringLiteral("timeout ") + Shown());
        } else if (command == QLatin1String("idle")) {
            Reply(QTest::qWaitFor([&] { return Idle(); }, tests::PatienceMs) ? QStringLiteral("ok")
                                                                             : QStringLiteral("timeout"));
        } else if (command == QLatin1String("shown")) {
            Reply(Shown());
        } else if (command == QLatin1String("hold")) {
            Reply(QStringLiteral("held"));
            Reply(WaitForLine("go") ? QStringLiteral("ok") : QStringLiteral("no go"));
        } else if (command == QLatin1String("close")) {
            Reply(QStringLiteral("closing"));
            Close();
            return false;
        } else {
            Reply(QStringLiteral("unknown ") + command);
        }
        return true;
    }

    // Reads standard input on the window's thread itself, so that nothing else runs on it meanwhile.
    bool WaitForLine(const std::string& wanted) {
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                const std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line == wanted;
            }
            char chunk[256];
            const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
            if (n <= 0)
                return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    void Meal(int philosopher, const QString& text) {
        ModalWatcher answer([text](QWidget* box) {
            auto* edit = box->findChild<QLineEdit*>(QStringLiteral("edit"));
            edit->selectAll();
            edit->del();
            QTest::keyClicks(edit, text);
            QTest::keyClick(edit, Qt::Key_Return);
        });
        const QPoint seat(scene::Seat(philosopher).x, scene::Seat(philosopher).y);
        QWidget* target = form_->Client()->childAt(seat);
        QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(form_->Client(), seat));
        Reply(answer.Seen() ? QStringLiteral("ok") : QStringLiteral("no input box"));
    }

    void Close() {
        form_->close();
        QCoreApplication::quit();
    }

    TImage* Image(const QString& name) const { return form_->Client()->findChild<TImage*>(name); }

    bool Matches(const QStringList& wanted) const {
        for (const QString& w : wanted) {
            const TImage* image = Image(w.mid(1));
            if (!image || image->Visible() != w.startsWith(QLatin1Char('+')))
                return false;
        }
        return true;
    }

    QString Shown() const {
        QStringList names;
        for (const QObject* child : form_->Client()->children())
            if (auto* image = qobject_cast<const TImage*>(child); image && image->Visible())
                names << image->objectName();
        return names.join(QLatin1Char(' '));
    }

    bool Idle() const {
        for (int i = 0; i < PhilosopherCount; ++i)
            if (form_->Busy[i] != 0 ||
                (DiningTableSeam(form_->Table()).Workers[i] &&
                 WaitForSingleObject(DiningTableSeam(form_->Table()).Workers[i], 0) != WAIT_OBJECT_0))
                return false;
        return true;
    }

    // A box no command answers is closed and its text told, instead of holding the window's thread.
    UnexpectedWindowGuard guard_;
    std::unique_ptr<TForm1> form_;
    QSocketNotifier input_;
    std::string buffer_;
};

} // namespace

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    Driver driver;
    return QApplication::exec();
}
