#include "vcl/TApplication.h"

#include "Guarded.h"
#include "vcl/ErrorBox.h"
#include "vcl/Exception.h"
#include "vcl/TForm.h"

#include <QApplication>
#include <QFileInfo>

#include <algorithm>

TApplication* Application = nullptr;

namespace {

QString MessageOf(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Exception*>(&error))
        return own->Message();
    return QString::fromUtf8(error.what());
}

void ShowAny(std::exception_ptr error, const QString& title) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        ShowErrorBox(title, MessageOf(e));
    } catch (...) {
        ShowErrorBox(title, QString());
    }
}

} // namespace

TApplication::TApplication(int& argc, char** argv) {
    if (!QCoreApplication::instance())
        ownApplication_ = std::make_unique<QApplication>(argc, argv);
    // The main form ends the program when it closes, whatever other windows are still open.
    QApplication::setQuitOnLastWindowClosed(false);
    title_ = TitleFromFilePath(QCoreApplication::applicationFilePath());
    Application = this;
}

TApplication::~TApplication() {
    std::for_each(forms_.rbegin(), forms_.rend(), [](const QPointer<TForm>& form) { delete form.data(); });
    if (Application == this)
        Application = nullptr;
}

void TApplication::Initialize() {}

TForm* TApplication::MainForm() const {
    return mainForm_;
}

void TApplication::AddForm(std::unique_ptr<TForm> form) {
    forms_.emplace_back(form.get());
    if (!mainForm_)
        mainForm_ = form.get();
    static_cast<void>(form.release()); // owned by the list from here on
}

void TApplication::Run() {
    if (!mainForm_)
        return;
    mainForm_->show();
    if (!terminated_)
        QApplication::exec();
}

void TApplication::Terminate() {
    terminated_ = true;
    QCoreApplication::exit(0);
}

QString TApplication::TitleFromFilePath(const QString& filePath) {
    const QString name = QFileInfo(filePath).baseName();
    return name.left(1) + name.mid(1).toLower();
}

void TApplication::ShowException(const std::exception& error) {
    ShowErrorBox(title_, MessageOf(error));
}

void TApplication::HandleException(std::exception_ptr error) {
    ShowAny(error, title_);
}

void TApplication::Guard(const std::function<void()>& steps) noexcept {
    CallGuarded(steps);
}

void HandleHandlerException(std::exception_ptr error) noexcept {
    if (Application)
        Application->HandleException(error);
    else
        ShowAny(error, TApplication::TitleFromFilePath(QCoreApplication::applicationFilePath()));
}
