/*
 * Builds and shows modal error boxes and derives their text and title. The exception overload
 * rethrows to read the message. Both overloads end in one plain-text box whose single OK button
 * answers both Enter and Esc.
 */
#include "vcl/ErrorBox.h"

#include "vcl/Exception.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

QString ErrorBoxText(const QString& message) {
    // Compares code units: "Failed" becomes "Failed.", while "Failed." or "Done!" stay as they
    // are, because '!' sorts before '.'.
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

void ShowErrorBox(const QString& title, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        ShowErrorBox(title, ExceptionMessage(e));
    } catch (...) {
        ShowErrorBox(title, QString());
    }
}

QString ProgramTitle(const QString& filePath) {
    // baseName cuts at the first dot, so "/usr/bin/MY.APP.exe" gives "MY", which becomes "My".
    const QString name = QFileInfo(filePath).baseName();
    return name.left(1) + name.mid(1).toLower();
}
