#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <functional>

#include <gtest/gtest.h>

#include <ostream>

// Readable QString values in assertion messages.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace svtest {

// Runs the main thread's event loop until pred() holds or the time runs out.
// Returns the last value of pred().
bool PumpEventsUntil(const std::function<bool()>& pred, int timeoutMs = 5000);

// Whole file as bytes; empty when it cannot be read.
QByteArray ReadFileBytes(const QString& path);
void WriteFileBytes(const QString& path, const QByteArray& data);

// A fresh temporary folder per test, removed afterwards. XDG_DATA_HOME,
// XDG_CONFIG_HOME and XDG_RUNTIME_DIR point below it for the test's duration,
// so nothing a test does reaches the real user's folders.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    QString Path(const QString& relative = QString()) const;

    QTemporaryDir tempDir_;

private:
    QByteArray savedDataHome_, savedConfigHome_, savedRuntimeDir_;
};

} // namespace svtest
