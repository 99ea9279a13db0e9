#include "vcl/TApplication.h"

#include <cstdio>

// Prints the application's title, which the error box shows as its caption.
int main(int argc, char** argv) {
    TApplication application(argc, argv);
    std::puts(application.Title().toUtf8().constData());
    return 0;
}
