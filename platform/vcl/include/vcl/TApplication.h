#pragma once

#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

QT_BEGIN_NAMESPACE
class QApplication;
QT_END_NAMESPACE

class TForm;

class TApplication {
public:
    // Creates the QApplication unless one exists already; sets the global Application.
    TApplication(int& argc, char** argv);
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    void Initialize();

    // The first form created becomes the main form. The application destroys its forms when it goes.
    template <class T> void CreateForm(T*& reference) {
        static_assert(std::is_base_of_v<TForm, T>);
        auto form = std::make_unique<T>();
        reference = form.get();
        AddForm(std::move(form));
    }

    // Shows the main form and runs the message loop until the main form has closed.
    void Run();
    void Terminate();
    bool Terminated() const { return terminated_; }
    TForm* MainForm() const;

    QString Title() const { return title_; }
    void SetTitle(const QString& title) { title_ = title; }
    static QString TitleFromFilePath(const QString& filePath);

    void ShowException(const std::exception& error);
    // Shows whatever was thrown; something that is not an exception shows as one with an empty message.
    void HandleException(std::exception_ptr error);
    // Runs the entry's steps; an escaping exception is shown, never rethrown.
    void Guard(const std::function<void()>& steps) noexcept;

private:
    void AddForm(std::unique_ptr<TForm> form);

    std::unique_ptr<QApplication> ownApplication_;
    std::vector<QPointer<TForm>> forms_;
    QPointer<TForm> mainForm_;
    QString title_;
    bool terminated_ = false;
};

extern TApplication* Application;
