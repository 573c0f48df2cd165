#include <QCoreApplication>
#include "tests/support/sv_testenv.h"
#include "Utils/nv_programend.h"

#include <gmock/gmock.h>

int main(int argc, char** argv)
{
    svtest::LinkTestProcessSupport();
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleMock(&argc, argv);
    svtest::LimitEachTestsTime();
    const int rc = RUN_ALL_TESTS();
    // A test may end while a self-freeing worker it started is finishing;
    // a box it still asks for has no test left to answer it.
    WaitForWorkersAtEnd(10000);
    return rc;
}
