#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <QStringList>

#include <gtest/gtest.h>

#include <functional>

// Acts on the next modal window from inside its own event loop, once it is open.
class ModalWatcher {
public:
    static constexpr int TimeoutMs = 10000;

    explicit ModalWatcher(std::function<void(QWidget*)> action) : m_action(std::move(action)) {
        QTimer::singleShot(0, &m_context, [this] {
            m_seen = QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; }, TimeoutMs);
            if (m_seen)
                m_action(QApplication::activeModalWidget());
        });
    }

    bool Seen() const { return m_seen; }

private:
    QObject m_context;
    std::function<void(QWidget*)> m_action;
    bool m_seen = false;
};

// What the error box that the call opened showed; it is closed with its button.
struct ErrorBoxShown {
    bool seen = false;
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat format = Qt::AutoText;
    QStringList buttons;
};

inline ErrorBoxShown CloseNextErrorBox(const std::function<void()>& open) {
    ErrorBoxShown shown;
    ModalWatcher watcher([&](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        ASSERT_NE(box, nullptr);
        shown.title = box->windowTitle();
        shown.text = box->text();
        shown.icon = box->icon();
        shown.format = box->textFormat();
        for (QAbstractButton* button : box->buttons())
            shown.buttons.append(button->text());
        QTest::mouseClick(box->buttons().constFirst(), Qt::LeftButton);
    });
    open();
    shown.seen = watcher.Seen();
    return shown;
}
