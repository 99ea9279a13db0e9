/*
 * Declares the text-prompt dialog. The constructor builds it from caption, prompt and default
 * text, Text reads the edit box, and each show recentres it.
 */
#pragma once

#include <QDialog>

QT_BEGIN_NAMESPACE
class QLabel;
class QLineEdit;
class QPushButton;
QT_END_NAMESPACE

class InputBoxDialog : public QDialog {
    Q_OBJECT

public:
    InputBoxDialog(const QString& caption, const QString& prompt, const QString& defaultText,
                   QWidget* parent = nullptr);

    QString Text() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* prompt_;
    QLineEdit* edit_;
    QPushButton* ok_;
    QPushButton* cancel_;
};
