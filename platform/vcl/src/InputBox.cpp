#include "vcl/InputBox.h"

#include "InputBoxDialog.h"

QString InputBox(const QString& caption, const QString& prompt, const QString& defaultText) {
    InputBoxDialog dialog(caption, prompt, defaultText);
    if (dialog.exec() == QDialog::Accepted)
        return dialog.Text();
    return defaultText;
}
