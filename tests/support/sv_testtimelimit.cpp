#include "tests/support/sv_testenv.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <unistd.h>

namespace svtest {

namespace {

// A hung test ends the process, naming the test, instead of keeping the rest
// of its suite waiting until ctest's time-out. A timer of the process's own
// rather than a watching thread: a death test's forked child must start as a
// single-threaded process (ThreadSanitizer refuses threads after a fork of a
// threaded one), and it inherits no timer. Not alarm(): the programs' signal
// handling uses that one.
char gMessage[512];
size_t gMessageLength = 0;
timer_t gTimer;
int gLimitSeconds = 0;

void OnTimeOut(int)
{
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, gMessage, gMessageLength);
    std::abort();
}

class TTimeLimit : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo& info) override
    {
        const int n = std::snprintf(gMessage, sizeof gMessage, "\n%s.%s has run longer than %d s: the test program ends.\n",
                                    info.test_suite_name(), info.name(), gLimitSeconds);
        gMessageLength = n < 0 ? 0 : std::min(size_t(n), sizeof gMessage - 1);
        Arm(gLimitSeconds);
    }

    void OnTestEnd(const ::testing::TestInfo&) override { Arm(0); }

private:
    static void Arm(int seconds)
    {
        itimerspec due{};
        due.it_value.tv_sec = seconds;
        ::timer_settime(gTimer, 0, &due, nullptr);
    }
};

} // namespace

void LimitEachTestsTime()
{
    const QByteArray limit = qgetenv("SONVERO_TEST_TIME_LIMIT");
    bool ok = false;
    gLimitSeconds = limit.toInt(&ok);
    if (!ok || gLimitSeconds <= 0)
        return;
    const int signal = SIGRTMIN + 4;
    struct sigaction action {};
    action.sa_handler = OnTimeOut;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    sigevent event{};
    event.sigev_notify = SIGEV_SIGNAL;
    event.sigev_signo = signal;
    if (::timer_create(CLOCK_MONOTONIC, &event, &gTimer) != 0) {
        std::perror("timer_create: tests run without a time limit");
        return;
    }
    ::testing::UnitTest::GetInstance()->listeners().Append(new TTimeLimit);
}

} // namespace svtest
