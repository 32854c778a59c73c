// The desktop application's test program: a QApplication on the GUI thread (the offscreen
// platform unless one is named), then every test on that thread. Started as
// "app_tests --formats COMMAND..." it is instead the child the default-application tests run under
// desktop folders of their own (default_handlers_test.cc): GIO reads those folders once per
// process.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstring>
#include <string>
#include <vector>

#include "app_test_support.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 1 && std::strcmp(argv[1], "--formats") == 0) {
        int qtArgc = 1;
        QApplication app(qtArgc, argv);
        return apptest::formatsChild(std::vector<std::string>(argv + 2, argv + argc));
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
