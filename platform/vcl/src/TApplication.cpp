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
        m_ownApplication = std::make_unique<QApplication>(argc, argv);
    // The main form ends the program when it closes, whatever other windows are still open.
    QApplication::setQuitOnLastWindowClosed(false);
    m_title = TitleFromFilePath(QCoreApplication::applicationFilePath());
    Application = this;
}

TApplication::~TApplication() {
    std::for_each(m_forms.rbegin(), m_forms.rend(), [](const QPointer<TForm>& form) { delete form.data(); });
    if (Application == this)
        Application = nullptr;
}

void TApplication::Initialize() {}

TForm* TApplication::MainForm() const {
    return m_mainForm;
}

void TApplication::AddForm(std::unique_ptr<TForm> form) {
    m_forms.emplace_back(form.get());
    if (!m_mainForm)
        m_mainForm = form.get();
    form.release();
}

void TApplication::Run() {
    if (!m_mainForm)
        return;
    m_mainForm->show();
    if (!m_terminated)
        QApplication::exec();
}

void TApplication::Terminate() {
    m_terminated = true;
    QCoreApplication::exit(0);
}

QString TApplication::TitleFromFilePath(const QString& filePath) {
    QString name = QFileInfo(filePath).fileName();
    name.truncate(name.indexOf(u'.') < 0 ? name.size() : name.indexOf(u'.'));
    if (name.isEmpty())
        return name;
    return name.left(1) + name.mid(1).toLower();
}

void TApplication::ShowException(const std::exception& error) {
    ShowErrorBox(m_title, MessageOf(error));
}

void TApplication::HandleException(std::exception_ptr error) {
    ShowAny(error, m_title);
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
