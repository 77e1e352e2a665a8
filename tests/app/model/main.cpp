// The model tests run headless under a QCoreApplication, in UTC, with a temporary XDG data
// folder so that the default work folder is never the user's. Started with
// "--session-child", the binary is instead the child process the kill test stops at random.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tests/app/model/session_fixture.h"

int main(int argc, char** argv) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], pallisto::app::testing::childFlag) == 0) {
        return pallisto::app::testing::runSessionChild(QCoreApplication::arguments().mid(2));
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
