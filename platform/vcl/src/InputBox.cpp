#include "vcl/InputBox.h"

#include "InputBoxDialog.h"
#include "vcl/TApplication.h"
#include "vcl/TForm.h"

#include <QApplication>
#include <QPointer>

namespace {

// The box is the program's window's transient dialog: a Wayland compositor, which places windows itself,
// then centres it on that window, where X11 shows it too.
QWidget* BoxParent() {
    if (Application != nullptr && Application->MainForm() != nullptr && Application->MainForm()->isVisible())
        return Application->MainForm();
    return QApplication::activeWindow();
}

} // namespace

QString InputBox(const QString& caption, const QString& prompt, const QString& defaultText) {
    // On the heap: a parent that goes while the box is open takes the box with it.
    QPointer<InputBoxDialog> dialog = new InputBoxDialog(caption, prompt, defaultText, BoxParent());
    const bool accepted = dialog->exec() == QDialog::Accepted;
    if (dialog.isNull())
        return defaultText;
    const QString text = accepted ? dialog->Text() : defaultText;
    delete dialog.data();
    return text;
}
