// The main function of the test programs that need an application object: the window library's
// TApplication where the program tests the window (TEST_MAIN_TAPPLICATION), else a bare QApplication,
// so that the window library's own tests can make and end their TApplications themselves.
#ifdef TEST_MAIN_TAPPLICATION
#include "vcl/TApplication.h"
using TestApplication = TApplication;
#else
#include <QApplication>
using TestApplication = QApplication;
#endif

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Test discovery runs at build time, where there may be no display.
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    TestApplication application(argc, argv);
    return RUN_ALL_TESTS();
}
