#pragma once

#include <QObject>
#include <QString>

#include <array>

class AccessibleStatusMessage;
class TForm;

// What a form tells a screen reader of its own accord, with nothing drawn: a status bar that holds the
// last phrases, each in a notification of its own that shows when the phrase is said. Orca speaks a
// notification that shows, and within a status bar without naming its role. Orca reads a notification's
// name only when it comes to its show, and passes over a show whose notification shows again later in its
// queue: each notification keeps its phrase until PhrasesKept phrases later, so that a reader that has
// fallen behind still says every one of them as it was said. The form owns it.
class AccessibleStatus : public QObject {
    Q_OBJECT

public:
    static constexpr int PhrasesKept = 16;

    explicit AccessibleStatus(TForm& form);

    // The form's client area, in which the status stands after the components.
    QWidget* Client() const { return client_; }

    // Tells a screen reader the phrase at once, whatever has the focus; nothing is shown.
    void Announce(const QString& phrase);
    // The last phrase told, empty before the first.
    QString LastPhrase() const;
    const std::array<AccessibleStatusMessage*, PhrasesKept>& Messages() const { return messages_; }

private:
    QWidget* client_;
    std::array<AccessibleStatusMessage*, PhrasesKept> messages_{};
    // The message of the last phrase, or -1.
    int last_ = -1;
};
