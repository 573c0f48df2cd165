/*
 * Checks the log writer first through its pure helpers for names, separators and stamps, then
 * through the bytes it leaves in a real file. Log() hands a line over and the write happens later,
 * so the writer tests poll the end of the file until the expected tail is there, and then compare
 * the whole content. The byte order mark, the move to the previous file, the drain at destruction
 * and the refusal after Close() are checked this way. The rotation test depends on one wait per
 * line, because lines sent together may share a block.
 */
#include "Utils/nv_log.h"

#include "tests/support/sv_testenv.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kWaitMs = 60000;
// The mark that starts a new UTF-8 log. The tests skip it by its size of three bytes before they
// look at lines.
const QByteArray kUtf8Bom("\xEF\xBB\xBF");

// Only the end of the file, so polling a large log stays cheap.
bool FileEndsWith(const QString& path, const QByteArray& tail)
{
    // A file that does not exist yet fails to open and counts as "not yet", so callers can poll
    // from the start. The size check also keeps the seek offset from going negative for a file
    // shorter than the tail.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() < tail.size())
        return false;
    f.seek(f.size() - tail.size());
    return f.read(tail.size()) == tail;
}

// ---- pure helpers ---------------------------------------------------------------

TEST(TLogNames, PreviousFileNameInsertsBeforeTheExtension)
{
    // Only a dot in the last path component starts an extension: "/data/v1.2/log" gets its suffix
    // at the end, not inside the folder name. With several dots the last one counts, so
    // "archive.tar.gz" becomes "archive.tar_prv.gz".
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"databaselog.txt", "databaselog_prv.txt"},
        {"log", "log_prv"},
        {"/data/Log/databaselog.txt", "/data/Log/databaselog_prv.txt"},
        {"/data/v1.2/log", "/data/v1.2/log_prv"},
        {"archive.tar.gz", "archive.tar_prv.gz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TLog::PreviousFileName(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(TLogNames, TimeSeparatorFollowsTheLocale)
{
    const struct {
        const char* locale;
        const char* sep;
    } cases[] = {
        {"C", ":"},
        {"en_US", ":"},     // "h:mm AP"
        {"ko_KR", ":"},     // "AP h:mm": leading letters and blank skipped
        {"fi_FI", "."},     // "H.mm"
        {"fr_CA", ":"},     // "HH 'h' mm": only a quoted literal, so the fallback
    };
    for (const auto& c : cases)
        EXPECT_EQ(TLog::TimeSeparator(QLocale(QString::fromLatin1(c.locale))), QString::fromLatin1(c.sep))
            << c.locale;
}

TEST(TLogNames, StampedLineIsZeroPaddedOn24HourClock)
{
    // The separator goes into the time part alone; the date keeps its hyphens. Midnight has to
    // come out as 00, which a 12-hour format would turn into 12.
    const struct {
        QDateTime at;
        const char* sep;
        const char* expected;
    } cases[] = {
        {QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9)), ":", "[2024-03-05 07:08:09] text"},
        {QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59)), ":", "[1999-12-31 23:59:59] text"},
        {QDateTime(QDate(2024, 11, 20), QTime(0, 0, 0)), ".", "[2024-11-20 00.00.00] text"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TLog::StampedLine(c.at, QStringLiteral("text"), QString::fromLatin1(c.sep)),
                  QString::fromLatin1(c.expected));
}

// ---- the writer -----------------------------------------------------------------

class TLogTest : public svtest::TempDirTest {
protected:
    // Callers assert the result where later checks make no sense without the data on disk. A false
    // return means the limit of kWaitMs ran out.
    bool WaitUntil(const std::function<bool()>& pred) { return svtest::PumpEventsUntil(pred, kWaitMs); }
};

TEST_F(TLogTest, QuickLinesAreStampedInOrder)
{
    const QString fn = Path("log.txt");
    // Stamps hold whole seconds, so a line logged at 12:00:00.700 reads back as 12:00:00.000.
    // Taking a second off the lower bound keeps such a stamp in range. The upper bound needs no
    // slack, since cutting the fraction only moves a stamp back.
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1000);
    TLog log(fn, 1);
    log.Log(QStringLiteral("first"));
    log.Log(QStringLiteral("second"));
    log.Log(QStringLiteral("third"));
    const QDateTime after = QDateTime::currentDateTime();
    ASSERT_TRUE(WaitUntil([&] { return FileEndsWith(fn, "third\r\n"); }));

    QByteArray bytes = svtest::ReadFileBytes(fn);
    ASSERT_TRUE(bytes.startsWith(kUtf8Bom));
    const QString text = QString::fromUtf8(bytes.mid(kUtf8Bom.size()));
    // Escaped because a locale may use ".", which would match any character in the pattern.
    const QString sep = QRegularExpression::escape(TLog::TimeSeparator(QLocale()));
    // A single arg() call fills both %1 places with the separator.
    const QRegularExpression line(QStringLiteral("\\[(\\d{4}-\\d\\d-\\d\\d \\d\\d%1\\d\\d%1\\d\\d)\\] (\\w+)\r\n").arg(sep));

    QStringList texts;
    qsizetype pos = 0;
    // Each match must begin exactly where the one before ended. Stray text between lines therefore
    // stops the loop early, and the check of pos against the text size reports it.
    for (auto m = line.match(text); m.hasMatch() && m.capturedStart() == pos; m = line.match(text, pos)) {
        // The stamp is brought back to ":" so that one fixed format can parse it under any locale.
        const QString stamp = m.captured(1).replace(TLog::TimeSeparator(QLocale()), QStringLiteral(":"));
        const QDateTime at = QDateTime::fromString(stamp, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        EXPECT_TRUE(at >= before && at <= after) << stamp.toStdString();
        texts << m.captured(2);
        pos = m.capturedEnd();
    }
    EXPECT_EQ(pos, text.size()) << "unexpected text: " << text.mid(pos).toStdString();
    EXPECT_EQ(texts, QStringList({"first", "second", "third"}));
}

struct TEncodingCase {
    const char* name;
    // An empty string differs from nullptr here: it creates the file with zero bytes, which must
    // still get the mark.
    const char* initial; // nullptr: no file yet
    QStringConverter::Encoding encoding;
    QString line;
    // The complete file after the one logged line, including what was there before.
    QByteArray expected;
};

// GoogleTest picks this up to print a parameter, so failures show the case name instead of a dump
// of the struct's bytes.
void PrintTo(const TEncodingCase& c, std::ostream* os) { *os << c.name; }

class TLogEncodingTest : public TLogTest, public ::testing::WithParamInterface<TEncodingCase> {};

TEST_P(TLogEncodingTest, MarkOnlyOnNewOrEmptyFile)
{
    const TEncodingCase& c = GetParam();
    const QString fn = Path("log.txt");
    if (c.initial)
        svtest::WriteFileBytes(fn, QByteArray(c.initial));
    TLog log(fn, 1, c.encoding);
    log.Log(c.line, false);
    // Four bytes are enough to tell the new line from the old content: in AppendUtf8 the file
    // first ends with "ld\r\n" and must come to end with "bc\r\n". In UTF-16 they cover just the
    // line end, and the full comparison below checks the rest.
    ASSERT_TRUE(WaitUntil([&] { return FileEndsWith(fn, c.expected.right(4)); }));
    // Compared as hex so that a mismatch in marks or zero bytes can be read in the failure output.
    EXPECT_EQ(svtest::ReadFileBytes(fn).toHex(' '), c.expected.toHex(' '));
}

// The UTF-16 bytes need the explicit length of 10 (2 for the mark, 4 characters of 2 bytes),
// because the constructor would otherwise stop at the first zero. The literal is split after \xFE
// since the "a" would be read as another hex digit. Latin-1 has no mark, so its new file starts
// with the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, TLogEncodingTest,
    ::testing::Values(
        TEncodingCase{"NewUtf8", nullptr, QStringConverter::Utf8, QStringLiteral(u"h\u00e9"),
                      kUtf8Bom + QByteArray("h\xC3\xA9\r\n")},
        TEncodingCase{"EmptyUtf8", "", QStringConverter::Utf8, QStringLiteral("abc"), kUtf8Bom + "abc\r\n"},
        TEncodingCase{"AppendUtf8", "old\r\n", QStringConverter::Utf8, QStringLiteral("abc"),
                      QByteArray("old\r\nabc\r\n")},
        TEncodingCase{"NewUtf16LE", nullptr, QStringConverter::Utf16LE, QStringLiteral("ab"),
                      QByteArray("\xFF\xFE" "a\0b\0\r\0\n\0", 10)},
        TEncodingCase{"NewLatin1", nullptr, QStringConverter::Latin1, QStringLiteral(u"h\u00e9"),
                      QByteArray("h\xE9\r\n")}),
    [](const auto& info) { return std::string(info.param.name); });

struct TRotationCase {
    const char* name;
    // In units of 1048576 bytes; zero or a negative value means no limit.
    int maxSize;
    // For a rotating case the fixture makes the file one line shorter, so this is the size once
    // the first line is in.
    qint64 initialSize; // the file before the first line
    bool rotates;       // after the second line
};

void PrintTo(const TRotationCase& c, std::ostream* os) { *os << c.name; }

class TLogRotationTest : public TLogTest, public ::testing::WithParamInterface<TRotationCase> {};

// Three lines in three separate blocks: each waits until the previous block is
// on disk, so the size check after a block sees exactly that block's result.
TEST_P(TLogRotationTest, MovesAsideOnlyWhenLargerThanLimit)
{
    const TRotationCase& c = GetParam();
    const QString fn = Path("logs/test.txt");
    const QString prv = TLog::PreviousFileName(fn);
    const QByteArray b1("line one\r\n"), b2("line two\r\n"), b3("line three\r\n");
    // A previous file exists from the start: a rotation has to replace it, and without a rotation
    // it must stay untouched.
    const QByteArray oldPrv("older previous\r\n");
    // With a limit of 1 MiB the file starts at 1048576 - 10 = 1048566 bytes. The 10 bytes of b1
    // bring it exactly to the limit, which must not rotate; b2 takes it to 1048586, which must.
    const QByteArray initial(c.initialSize - (c.rotates ? b1.size() : 0), 'a');
    svtest::WriteFileBytes(fn, initial);
    svtest::WriteFileBytes(prv, oldPrv);

    TLog log(fn, c.maxSize);
    log.Log(QStringLiteral("line one"), false);
    ASSERT_TRUE(WaitUntil([&] { return FileEndsWith(fn, b1); }));
    if (c.rotates) {
        ASSERT_EQ(QFileInfo(fn).size(), qint64(c.maxSize) * 1048576) << "fixture: exactly at the limit";
    }
    log.Log(QStringLiteral("line two"), false);
    // The line is written first and the file moved afterwards, so the poll may find it under
    // either name.
    ASSERT_TRUE(WaitUntil([&] { return FileEndsWith(fn, b2) || FileEndsWith(prv, b2); }));
    log.Log(QStringLiteral("line three"), false);
    ASSERT_TRUE(WaitUntil([&] { return FileEndsWith(fn, b3); }));

    if (c.rotates) {
        // Compared inside EXPECT_TRUE so that a failure does not print a megabyte of filler.
        EXPECT_TRUE(svtest::ReadFileBytes(prv) == initial + b1 + b2) << "at the limit it must not rotate";
        // The file started after the move is new and gets its own mark. The moved one has none,
        // because it was not empty when the writer first opened it.
        EXPECT_EQ(svtest::ReadFileBytes(fn).toHex(' '), (kUtf8Bom + b3).toHex(' '));
    } else {
        EXPECT_TRUE(svtest::ReadFileBytes(fn) == initial + b1 + b2 + b3);
        EXPECT_EQ(svtest::ReadFileBytes(prv), oldPrv);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TLogRotationTest,
                         ::testing::Values(TRotationCase{"OneMiBAtLimit", 1, 1048576, true},
                                           TRotationCase{"ZeroIsUnlimited", 0, 2 * 1048576 + 1, false},
                                           TRotationCase{"NegativeIsUnlimited", -1, 2 * 1048576 + 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TLogTest, LinesLoggedRightBeforeDestructionAreAllWritten)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    const QString fn = Path("drain.txt");
    // Limit 0 keeps the lines in one file, so they can be counted there.
    auto log = std::make_unique<TLog>(fn, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kPerThread; ++i)
                log->Log(QStringLiteral("t%1 n%2").arg(t).arg(i), false);
        });
    for (auto& th : threads)
        th.join();
    // Destroys the writer right after the last Log() call. The poll below does not assume that the
    // lines are on disk when the destructor returns.
    log.reset();

    QList<QByteArray> lines;
    // The result is not asserted here, because the check of the line count that follows says more
    // when it fails.
    WaitUntil([&] {
        const QByteArray bytes = svtest::ReadFileBytes(fn);
        // The final line end leaves an empty last piece, so 2000 lines split into 2001. Each real
        // piece keeps its "\r", which the pattern below expects.
        lines = bytes.mid(kUtf8Bom.size()).split('\n');
        return bytes.endsWith("\r\n") && lines.size() == kThreads * kPerThread + 1;
    });
    ASSERT_EQ(lines.size(), kThreads * kPerThread + 1);
    EXPECT_TRUE(svtest::ReadFileBytes(fn).startsWith(kUtf8Bom));
    // A second mark would mean that a later block was treated as the start of a new file.
    EXPECT_EQ(svtest::ReadFileBytes(fn).count(kUtf8Bom), 1);

    // Every thread's lines once each and in its own order.
    std::vector<int> next(kThreads, 0);
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QRegularExpression re(QStringLiteral("^t(\\d) n(\\d+)\r$"));
        const auto m = re.match(QString::fromUtf8(lines[i]));
        ASSERT_TRUE(m.hasMatch()) << lines[i].toStdString();
        const int t = m.captured(1).toInt();
        // The pattern lets through digits up to 9, so this guards the index into next.
        ASSERT_LT(t, kThreads);
        // next[t] is the number due from thread t; a lost, repeated or swapped line shows as a
        // mismatch.
        EXPECT_EQ(m.captured(2).toInt(), next[t]) << "thread " << t;
        // Continues from the number found, so one lost line gives one failure and not one for each
        // line after it.
        next[t] = m.captured(2).toInt() + 1;
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kPerThread));
}

// Three folder levels are missing here, and the writer has to create the whole chain, not just the
// last folder.
TEST_F(TLogTest, MissingFolderIsCreatedOnFirstWrite)
{
    const QString fn = Path("data/Log/nested/databaselog.txt");
    TLog log(fn, 3);
    EXPECT_FALSE(QFileInfo::exists(Path("data"))) << "nothing is touched before the first line";
    log.Log(QStringLiteral("hello"), false);
    ASSERT_TRUE(WaitUntil([&] { return FileEndsWith(fn, "hello\r\n"); }));
    EXPECT_EQ(svtest::ReadFileBytes(fn), kUtf8Bom + "hello\r\n");
}

TEST_F(TLogTest, LogAfterCloseRaises)
{
    const QString fn = Path("log.txt");
    TLog log(fn, 1);
    log.Log(QStringLiteral("before"), false);
    log.Close();
    // Closing drops nothing that was logged before it, but a later Log() has to throw rather than
    // lose its line silently.
    try {
        log.Log(QStringLiteral("after"));
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Log writer not initialized."));
    }
    log.Close(); // a second close (and the destructor's) does nothing
    ASSERT_TRUE(WaitUntil([&] { return FileEndsWith(fn, "before\r\n"); }));
    EXPECT_EQ(svtest::ReadFileBytes(fn), kUtf8Bom + "before\r\n");
}

} // namespace
