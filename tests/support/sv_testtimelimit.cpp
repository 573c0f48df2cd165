#include "tests/support/sv_testenv.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace svtest {

namespace {

// Watches the running test from a thread of its own and ends the process
// when one runs past its limit, so that a hung test is named and the rest of
// its suite is not waited for until ctest's time-out. Never destroyed: the
// thread runs until the process ends, and a death test's forked child,
// which has no such thread, must not wait for it at its exit.
class TTestWatch {
public:
    explicit TTestWatch(std::chrono::seconds limit)
        : FLimit(limit)
    {
        std::thread([this] { Watch(); }).detach();
    }

    void Started(std::string name)
    {
        std::lock_guard lock(FMutex);
        FName = std::move(name);
        FDeadline = std::chrono::steady_clock::now() + FLimit;
        FRunning = true;
        ++FGeneration;
        FChanged.notify_one();
    }

    void Ended()
    {
        std::lock_guard lock(FMutex);
        FRunning = false;
        ++FGeneration;
        FChanged.notify_one();
    }

private:
    void Watch()
    {
        std::unique_lock lock(FMutex);
        for (;;) {
            if (!FRunning) {
                FChanged.wait(lock);
                continue;
            }
            const unsigned generation = FGeneration;
            if (FChanged.wait_until(lock, FDeadline, [&] { return FGeneration != generation; }))
                continue;
            std::fprintf(stderr, "\n%s has run longer than %lld s: the test program ends.\n", FName.c_str(),
                         static_cast<long long>(FLimit.count()));
            std::fflush(stderr);
            std::abort();
        }
    }

    const std::chrono::seconds FLimit;
    std::mutex FMutex;
    std::condition_variable FChanged;
    std::string FName;
    std::chrono::steady_clock::time_point FDeadline;
    bool FRunning = false;
    unsigned FGeneration = 0;
};

class TTimeLimit : public ::testing::EmptyTestEventListener {
public:
    explicit TTimeLimit(TTestWatch& watch)
        : FWatch(watch)
    {
    }

    void OnTestStart(const ::testing::TestInfo& info) override
    {
        FWatch.Started(std::string(info.test_suite_name()) + "." + info.name());
    }

    void OnTestEnd(const ::testing::TestInfo&) override { FWatch.Ended(); }

private:
    TTestWatch& FWatch;
};

} // namespace

void LimitEachTestsTime()
{
    const QByteArray limit = qgetenv("SONVERO_TEST_TIME_LIMIT");
    bool ok = false;
    const int seconds = limit.toInt(&ok);
    if (!ok || seconds <= 0)
        return;
    static TTestWatch* const watch = new TTestWatch(std::chrono::seconds(seconds));
    ::testing::UnitTest::GetInstance()->listeners().Append(new TTimeLimit(*watch));
}

} // namespace svtest
