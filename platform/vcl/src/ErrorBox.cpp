#include "vcl/ErrorBox.h"

#include <QMessageBox>
#include <QPushButton>

QString ErrorBoxText(const QString& message) {
    if (!message.isEmpty() && message.back() > u'.')
        return message + u'.';
    return message;
}

void ShowErrorBox(const QString& title, const QString& message) {
    QMessageBox box;
    box.setObjectName(QStringLiteral("errorBox"));
    box.setWindowTitle(title);
    box.setIcon(QMessageBox::Critical);
    box.setTextFormat(Qt::PlainText);
    box.setText(ErrorBoxText(message));
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}
