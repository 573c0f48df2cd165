#include <QApplication>
#include "tests/support/sv_testenv.h"
#include "Utils/controls/nv_accessiblecontrols.h"
#include "Utils/nv_programend.h"

#include <gmock/gmock.h>

int main(int argc, char** argv)
{
    svtest::LinkTestProcessSupport();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // As every program does at its start.
    InstallAccessibleNames();
    ::testing::InitGoogleMock(&argc, argv);
    svtest::LimitEachTestsTime();
    const int rc = RUN_ALL_TESTS();
    // A test may end while a self-freeing worker it started is finishing;
    // a box it still asks for has no test left to answer it.
    WaitForWorkersAtEnd(10000);
    return rc;
}
