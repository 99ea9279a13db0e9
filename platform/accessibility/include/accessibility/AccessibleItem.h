#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class TImage;

// One thing of a form as a screen reader sees it, however many pictures draw it: it takes the place of
// its pictures in the form's accessible tree. Pressing it clicks its shown picture when that one has
// OnClick. The pictures lie in one form; the item is owned by the form's window.
class AccessibleItem : public QObject {
    Q_OBJECT

public:
    explicit AccessibleItem(const QList<TImage*>& pictures);

    QString Name() const { return name_; }
    // A change is told to assistive technology; setting the same text again tells nothing.
    void SetName(const QString& name);
    QString Description() const { return description_; }
    // A change is told to assistive technology; setting the same text again tells nothing.
    void SetDescription(const QString& description);

    QList<TImage*> Pictures() const;
    bool Draws(const TImage* picture) const;
    // The first of its pictures that is not hidden, or none.
    TImage* Shown() const;

private:
    QList<QPointer<TImage>> pictures_;
    QString name_;
    QString description_;
};
