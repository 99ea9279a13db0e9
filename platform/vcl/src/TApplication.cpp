/*
 * Holds the application object. It creates a QApplication when none exists, publishes itself
 * through the global Application pointer, and routes handler exceptions to its error box. Forms
 * added to it are owned by a list of guarded pointers. The first form added becomes the main form,
 * whose close ends the event loop. Run shows that form and enters the loop unless Terminate
 * already came.
 */
#include "vcl/TApplication.h"

#include "Guarded.h"
#include "vcl/ErrorBox.h"
#include "vcl/Exception.h"
#include "vcl/TForm.h"

#include <QApplication>

#include <algorithm>

TApplication* Application = nullptr;

TApplication::TApplication(int& argc, char** argv) {
    if (!QCoreApplication::instance())
        ownApplication_ = std::make_unique<QApplication>(argc, argv);
    // The main form ends the program when it closes, whatever other windows are still open.
    QApplication::setQuitOnLastWindowClosed(false);
    title_ = TitleFromFilePath(QCoreApplication::applicationFilePath());
    Application = this;
    SetHandlerExceptionSink([this](std::exception_ptr error) { HandleException(error); });
}

TApplication::~TApplication() {
    // Deleted newest first. The QPointer yields null for a form already gone, such as one freed on
    // close, so it is not deleted twice.
    std::for_each(forms_.rbegin(), forms_.rend(), [](const QPointer<TForm>& form) { delete form.data(); });
    // Only the instance the global points to clears it and the sink.
    if (Application == this) {
        Application = nullptr;
        SetHandlerExceptionSink(nullptr);
    }
}

void TApplication::Initialize() {}

TForm* TApplication::MainForm() const {
    return mainForm_;
}

void TApplication::AddForm(std::unique_ptr<TForm> form) {
    forms_.emplace_back(form.get());
    if (!mainForm_) {
        mainForm_ = form.get();
        mainForm_->OnCloseEndsApplication = [this] { Terminate(); };
    }
    static_cast<void>(form.release()); // owned by the list from here on
}

void TApplication::Run() {
    if (!mainForm_)
        return;
    mainForm_->show();
    // QCoreApplication::exit has no effect before exec starts, so the flag keeps a Terminate made
    // before Run, such as one from a form's constructor, from being lost.
    if (!terminated_)
        QApplication::exec();
}

void TApplication::Terminate() {
    terminated_ = true;
    QCoreApplication::exit(0);
}

QString TApplication::TitleFromFilePath(const QString& filePath) {
    return ProgramTitle(filePath);
}

void TApplication::ShowException(const std::exception& error) {
    ShowErrorBox(title_, ExceptionMessage(error));
}

void TApplication::HandleException(std::exception_ptr error) {
    ShowErrorBox(title_, error);
}

void TApplication::Guard(const std::function<void()>& steps) noexcept {
    CallGuarded(steps);
}
