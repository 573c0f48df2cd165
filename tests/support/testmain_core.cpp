#include <QCoreApplication>
#include "tests/support/sv_testenv.h"

#include <gmock/gmock.h>

int main(int argc, char** argv)
{
    svtest::LinkTestProcessSupport();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
