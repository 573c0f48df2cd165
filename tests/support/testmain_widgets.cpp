#include <QApplication>
#include "tests/support/sv_testenv.h"

#include <gmock/gmock.h>

int main(int argc, char** argv)
{
    svtest::LinkTestProcessSupport();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
