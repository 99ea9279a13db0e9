#include "Unit1.h"
#include "pictures/Pictures.h"
#include "vcl/TApplication.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[]) {
    TApplication application(argc, argv);
    application.Guard([] {
        QApplication::setWindowIcon(QIcon(pictures::iconPath()));
        Application->Initialize();
        Application->CreateForm(Form1);
        Application->Run();
    });
    return 0;
}
