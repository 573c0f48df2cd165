/*
 * Exercises database connections, prepared queries and transaction guards against real engines,
 * first with the cases run on both SQLite and MariaDB, then with what is checked on SQLite alone:
 * its opening settings, the LCASE and LCASE_CONTAINS functions, the replaced LIKE and the
 * NOCASEACC collation. The shared cases work through one connection and one small table that the
 * fixture prepares before the test body. Queries follow one path: construct with SQL, bind by
 * name, then either Open, which already stands on the first row, or Execute followed by Next.
 * Engine errors arrive as EDatabaseError exceptions, so a test that expects one catches it itself.
 * Several SQLite results are compared with a reference computed by QString or by the engine's own
 * LIKE instead of with fixed texts.
 */
#include "Common/database/sv_dbcollation.h"
#include "Common/database/sv_dbconnection.h"
#include "Common/database/sv_dblibraries.h"
#include "tests/Common/database/sv_dbtestenv.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <vector>

#include <cmath>
#include <limits>

using svtest::DbEngineTest;

namespace {

// The first value of the first row as text; empty for NULL or no row.
QString Scalar(TDbConnection& c, const char* sql)
{
    TDbQuery q(c, QString::fromUtf8(sql));
    // Open tells whether there is a first row and already stands on it, so no Next comes before
    // the read. A caller that expects an empty text cannot tell NULL, an empty value and a missing
    // row apart.
    return q.Open() ? q.AsText(0) : QString();
}

// Gives the shared tests a table t with a generated key and one nullable column per kind of value.
// Insert and Ns use only n, so a transaction test can state what survived as a plain list of
// numbers.
class DbConnectionTest : public DbEngineTest {
protected:
    void SetUp() override
    {
        DbEngineTest::SetUp();
        // A skip inside the base SetUp returns from that function only, so this one has to ask
        // before it opens a connection.
        if (IsSkipped())
            return;
        conn_ = OpenDirect();
        // The definition of a generated key differs between the engines, so it is put into the
        // statement; the other columns are written the same for both.
        conn_->Exec(QStringLiteral("CREATE TABLE t (id %1, n BIGINT, d DOUBLE, s TEXT)").arg(AutoKey()));
    }
    void TearDown() override
    {
        // Closed before the base class tears down. Left to the destructor, the connection would
        // still be open while DbEngineTest::TearDown runs.
        conn_.reset();
        DbEngineTest::TearDown();
    }

    // Runs inside whatever transaction is open on conn_ at the call, which is what the guard tests
    // rely on. The columns d and s stay NULL.
    void Insert(qint64 n)
    {
        TDbQuery q(*conn_, QStringLiteral("INSERT INTO t (n) VALUES (:n)"));
        q.Bind(QStringLiteral("n"), n);
        q.Execute();
    }
    QList<qint64> Ns()
    {
        QList<qint64> r;
        TDbQuery q(*conn_, QStringLiteral("SELECT n FROM t ORDER BY n"));
        // After Execute the first Next moves onto the first row, so the loop misses none; after
        // Open the same loop would skip one.
        q.Execute();
        while (q.Next())
            r << q.AsInt64(0, -1);
        return r;
    }

    std::unique_ptr<TDbConnection> conn_;
};

TEST_P(DbConnectionTest, ValuesRoundTripByNameWithTheirTypes)
{
    // Accented letters, a surrogate pair, quotes and a colon word. A bound value is data, so
    // ":notaparam" must not be taken for a parameter nor the quotes for the end of a literal.
    const QString text = QStringLiteral("Ünïcödé 🎵 'quoted' :notaparam");
    const double d = 45123.123456789012;
    // This is 9223372036854775800, far above 2^53, so a detour through a double on the way in or
    // out would change it and the comparison would fail.
    const qint64 big = std::numeric_limits<qint64>::max() - 7;
    {
        // One name used twice, a ':' inside a literal left alone.
        TDbQuery q(*conn_, QStringLiteral("INSERT INTO t (n, d, s) VALUES (:n, :d, :s)"));
        q.Bind(QStringLiteral("n"), big);
        q.Bind(QStringLiteral("d"), d);
        q.Bind(QStringLiteral("s"), text);
        q.Execute();
        EXPECT_EQ(q.RowsAffected(), 1);
        // The key was not given in the INSERT, so a positive id shows that the engine generated it
        // and that the query hands it back.
        EXPECT_GT(q.LastInsertId(), 0);
    }
    {
        // The quoted :x is text: only n needs a value, and the row is read back below with ":x" in
        // s.
        TDbQuery q(*conn_, QStringLiteral("INSERT INTO t (n, s) VALUES (:n, ':x')"));
        q.BindNull(QStringLiteral("n"));
        q.Execute();
    }
    // The name n stands here twice and is bound once, so one Bind has to fill both places. With
    // the large value bound, ":n = 0" is false and the NULL row stays out, which is why Next finds
    // no second row.
    TDbQuery q(*conn_, QStringLiteral("SELECT n, d, s FROM t WHERE n=:n OR (n IS NULL AND :n = 0) ORDER BY id"));
    q.Bind(QStringLiteral("n"), big);
    ASSERT_TRUE(q.Open());
    EXPECT_EQ(q.AsInt64(0, 0), big);
    EXPECT_DOUBLE_EQ(q.AsDouble(1, 0), d);
    EXPECT_EQ(q.AsText(2), text);
    // The column was selected as lower-case s; the lookup by name ignores case and counts from 0.
    EXPECT_EQ(q.ColumnIndex(QStringLiteral("S")), 2);
    EXPECT_FALSE(q.Next());

    TDbQuery n(*conn_, QStringLiteral("SELECT n, s FROM t WHERE n IS NULL"));
    ASSERT_TRUE(n.Open());
    EXPECT_TRUE(n.IsNull(0));
    // An unusual default shows that the -5 comes from the caller's argument and that NULL is not
    // turned into 0.
    EXPECT_EQ(n.AsInt64(0, -5), -5);
    EXPECT_EQ(n.AsText(1), QStringLiteral(":x"));
}

TEST_P(DbConnectionTest, UnknownParameterAndBadSqlRaiseEngineErrors)
{
    TDbQuery q(*conn_, QStringLiteral("SELECT n FROM t WHERE n=:n"));
    // A name that the SQL does not contain is refused at the Bind, before anything is sent to run.
    EXPECT_THROW(q.Bind(QStringLiteral("m"), 1), EDatabaseError);
    try {
        // Construction and Open both lie inside the try, so it does not matter which of the two
        // first reports the unknown column.
        TDbQuery bad(*conn_, QStringLiteral("SELECT nosuchcolumn FROM t"));
        bad.Open();
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        // The entry count is asserted first because the code and the message read afterwards
        // describe that one failure.
        ASSERT_EQ(e.Entries().size(), 1);
        EXPECT_NE(e.NativeCode(), 0);
        EXPECT_TRUE(e.Message().contains(QStringLiteral("nosuchcolumn"))) << e.Message().toStdString();
    }
}

TEST_P(DbConnectionTest, GuardRollsBackUnlessCommitted)
{
    {
        // Leaving the block without Commit runs the guard's destructor, which rolls back: row 1 is
        // gone at the next read.
        TDbTransaction tx(*conn_);
        Insert(1);
    }
    EXPECT_TRUE(Ns().isEmpty());
    {
        TDbTransaction tx(*conn_);
        Insert(2);
        tx.Commit();
    }
    EXPECT_EQ(Ns(), (QList<qint64>{2}));
    // One rollback and one commit later the depth is back at 0. A count left too high would make
    // the next outermost guard a savepoint instead of a real transaction.
    EXPECT_EQ(conn_->TransactionDepth(), 0);
}

TEST_P(DbConnectionTest, NestedGuardIsASavepointThatRollsBackOnlyItsPart)
{
    {
        // Row 1 goes into the outer part, row 2 into an inner part that is dropped, row 3 into an
        // inner part that is committed, row 4 into the outer part again. The outer commit
        // therefore leaves 1, 3 and 4.
        TDbTransaction outer(*conn_);
        Insert(1);
        {
            TDbTransaction inner(*conn_);
            EXPECT_EQ(conn_->TransactionDepth(), 2);
            Insert(2);
            try {
                // The error is swallowed inside the inner guard's block. It must not end the outer
                // transaction, or row 1 would be lost and the later inserts would run outside it.
                TDbQuery bad(*conn_, QStringLiteral("INSERT INTO nosuchtable (n) VALUES (1)"));
                bad.Execute();
            } catch (const EDatabaseError&) {
            }
            // no commit: back to the savepoint
        }
        {
            TDbTransaction inner(*conn_);
            Insert(3);
            inner.Commit();
        }
        Insert(4);
        outer.Commit();
    }
    EXPECT_EQ(Ns(), (QList<qint64>{1, 3, 4}));
    EXPECT_EQ(conn_->TransactionDepth(), 0);
}

// The begin, commit and savepoint statements are kept prepared: one that
// failed (another writer holds the database) is usable again, and a close
// leaves nothing prepared behind that would keep the file open.
TEST_P(DbConnectionTest, ATransactionThatFoundTheDatabaseBusyWorksOnceItIsFreeAndACloseLetsGoOfTheFile)
{
    if (!IsSQLite())
        GTEST_SKIP() << "the busy case is SQLite's own";
    {
        // One complete transaction first, so that the begin which fails further down is a
        // statement that has already been used.
        TDbTransaction tx(*conn_);
        Insert(1);
        tx.Commit();
    }
    auto other = OpenDirect();
    // IMMEDIATE takes the write lock at once, without any write. It goes through plain Exec, so
    // the matching COMMIT below has to be sent by hand as well.
    other->Exec(QStringLiteral("BEGIN IMMEDIATE"));
    // With no waiting time the busy error comes back at once instead of after a timeout.
    conn_->SetBusyTimeout(0);
    try {
        // The lock has to be noticed by the guard's constructor; reaching the next line means that
        // the begin went through.
        TDbTransaction tx(*conn_);
        FAIL() << "the other writer's lock was not seen";
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(conn_->IsBusyError(e)) << e.Message().toStdString();
    }
    // A begin that failed must not count as an open transaction, or the guards below would set
    // savepoints with no transaction around them.
    EXPECT_EQ(conn_->TransactionDepth(), 0);
    other->Exec(QStringLiteral("COMMIT"));
    // Two rounds with a nested guard, so that the begin, savepoint and commit statements are used
    // again after the failure and then once more.
    for (qint64 n : {2, 3}) {
        TDbTransaction outer(*conn_);
        {
            TDbTransaction inner(*conn_);
            Insert(n);
            inner.Commit();
        }
        outer.Commit();
    }
    EXPECT_EQ(Ns(), (QList<qint64>{1, 2, 3}));

    // The other connection goes first, which makes conn_ the last one on the file; SQLite removes
    // the -wal file only when the last connection closes.
    other.reset();
    conn_->Close();
    // The last connection's close takes the -wal away only when nothing of
    // it is still prepared.
    EXPECT_FALSE(QFileInfo::exists(DbFile() + QStringLiteral("-wal")));
    // The same object is opened again, so its transaction statements have to be prepared afresh
    // for the new connection.
    conn_->Open();
    {
        TDbTransaction tx(*conn_);
        Insert(4);
        tx.Commit();
    }
    EXPECT_EQ(Ns(), (QList<qint64>{1, 2, 3, 4}));
}

TEST_P(DbConnectionTest, NestedUseOfTheSameStatementTextWorks)
{
    Insert(1);
    Insert(2);
    const QString sql = QStringLiteral("SELECT n FROM t WHERE n>=:n ORDER BY n");
    // Both queries are open at once with the same text. If they shared one prepared statement,
    // binding 2 in b would reset a and lose its place; a must still stand on row 1 after b is gone
    // and then move on to row 2.
    TDbQuery a(*conn_, sql);
    a.Bind(QStringLiteral("n"), 1);
    ASSERT_TRUE(a.Open());
    {
        TDbQuery b(*conn_, sql);
        b.Bind(QStringLiteral("n"), 2);
        ASSERT_TRUE(b.Open());
        EXPECT_EQ(b.AsInt64(0, -1), 2);
    }
    EXPECT_EQ(a.AsInt64(0, -1), 1);
    ASSERT_TRUE(a.Next());
    EXPECT_EQ(a.AsInt64(0, -1), 2);
}

INSTANTIATE_TEST_SUITE_P(Engines, DbConnectionTest, ::testing::Values(TDbEngine::SQLite, TDbEngine::MariaDB),
                         svtest::EngineName);

// ---- SQLite specifics ----

class SQLiteConnectionTest : public svtest::TempDirTest {
protected:
    // Each call opens the same file x.db in the test's directory. The flag turns on the
    // accent-insensitive form of the two-argument LIKE.
    std::unique_ptr<TDbConnection> Open(bool like)
    {
        auto c = TDbConnection::CreateSQLite({Path(QStringLiteral("x.db")), like});
        c->Open();
        return c;
    }
};

TEST_F(SQLiteConnectionTest, OpensWithTheSettingsOfTheTrackDatabase)
{
    auto c = Open(false);
    c->Exec(QStringLiteral("CREATE TABLE a (x INT)"));
    EXPECT_EQ(Scalar(*c, "PRAGMA journal_mode"), QStringLiteral("wal"));
    EXPECT_EQ(Scalar(*c, "PRAGMA page_size"), QStringLiteral("4096"));
    EXPECT_EQ(Scalar(*c, "PRAGMA synchronous"), QStringLiteral("1"));  // NORMAL
    // SQLite counts this in milliseconds, so a blocked statement waits up to ten seconds.
    EXPECT_EQ(Scalar(*c, "PRAGMA busy_timeout"), QStringLiteral("10000"));
    // Plain ASCII takes a shorter path; both give Unicode's lower case.
    for (const char* text : {"ÉMILE ÇA", "ABBA Waterloo 1974", "already lower", "", "MiXeD ΣΟΦΙΑ", "AC|DC %_",
                             "İSTANBUL", "ȺȾ \xF0\x90\x90\x80 \xE2\x84\xAA"}) {
        // The type is checked beside the value because an empty input must still give an empty
        // text and not NULL, and Scalar or AsText alone would not show the difference.
        TDbQuery q(*c, QStringLiteral("SELECT LCASE(:t), typeof(LCASE(:t))"));
        q.Bind(QStringLiteral("t"), QString::fromUtf8(text));
        ASSERT_TRUE(q.Open());
        // QString is the reference, also where lowering changes the length: İ becomes two code
        // points, i and a combining dot above.
        EXPECT_EQ(q.AsText(0), QString::fromUtf8(text).toLower()) << text;
        EXPECT_EQ(q.AsText(1), QStringLiteral("text")) << text;
    }
    // A number is lowered as its text form, so 12 comes back as "12".
    EXPECT_EQ(Scalar(*c, "SELECT LCASE(12)"), QStringLiteral("12"));
    // Bytes that are not UTF-8 still give a text.
    EXPECT_EQ(Scalar(*c, "SELECT typeof(LCASE(CAST(x'41C328' AS TEXT)))"), QStringLiteral("text"));
    EXPECT_TRUE(Scalar(*c, "SELECT LCASE(NULL)").isEmpty());
}

// The library filters' search gives what the engine's own LIKE over the
// lowered start of the text gave, every character of the typed text taken
// literally.
TEST_F(SQLiteConnectionTest, LowerCaseContainsMatchesWhatLikeOverTheLoweredStartGives)
{
    auto c = Open(false);
    // Three characters short of the limit, so an appended "abc" ends exactly on the last character
    // looked at and is found, while the d of "abcd" lies one past it and makes that search fail.
    const QString pad(kTextCompareChars - 3, u'x');
    // One code point but two UTF-16 units. After the pad, this and "ab" fill the limit exactly if
    // code points are counted; counted in units, the b would already be cut off.
    const QString astral = QString::fromUtf8("\xF0\x9F\x98\x80");
    const struct {
        QString Value, Typed;
    } cases[] = {
        {u"ÉMILE Chanson"_qs, u"émile"_qs},
        {u"ÉMILE Chanson"_qs, u"EMILE"_qs},  // case, not accents
        {u"50% off_now"_qs, u"50%"_qs},
        {u"50x offxnow"_qs, u"50% off_now"_qs},
        {u"AC|DC"_qs, u"c|d"_qs},
        {u"İSTANBUL"_qs, u"istanbul"_qs},
        {u"ΣΟΦΙΑ"_qs, u"σοφ"_qs},
        {pad + u"abc"_qs, u"abc"_qs},       // the last three code points of the start
        {pad + u"abcd"_qs, u"abcd"_qs},     // one past it
        {pad + astral + u"ab"_qs, astral + u"ab"_qs},  // a pair counts once
        {pad + astral + u"abc"_qs, u"abc"_qs},
    };
    // The second column is the reference: the built-in LIKE over the lowered first characters,
    // with the typed text escaped by '|'. Both columns come from one row, so they see the same
    // bound value.
    const QString sql = QStringLiteral("SELECT LCASE_CONTAINS(:v, :p), LCASE(SUBSTR(:v, 1, %1)) LIKE '%' || :e || "
                                       "'%' ESCAPE '|'")
                            .arg(kTextCompareChars);
    for (const auto& k : cases) {
        TDbQuery q(*c, sql);
        q.Bind(QStringLiteral("v"), k.Value);
        q.Bind(QStringLiteral("p"), LikeOperand(k.Typed, false));
        q.Bind(QStringLiteral("e"), EscapeLikeValue(k.Typed));
        ASSERT_TRUE(q.Open());
        // The defaults differ on purpose: if both columns were NULL, equal defaults would pass as
        // agreement.
        EXPECT_EQ(q.AsInt64(0, -1), q.AsInt64(1, -2)) << k.Value.right(8).toStdString() << " / "
                                                      << k.Typed.toStdString();
    }
    EXPECT_EQ(Scalar(*c, "SELECT LCASE_CONTAINS('Émile', 'mil')"), QStringLiteral("1"));
    // Only case is folded here. The lowered text starts with é, so "emi" is not found, whereas
    // "mil" is.
    EXPECT_EQ(Scalar(*c, "SELECT LCASE_CONTAINS('Émile', 'emi')"), QStringLiteral("0"));
    EXPECT_EQ(Scalar(*c, "SELECT LCASE_CONTAINS(1974, '97')"), QStringLiteral("1"));
    EXPECT_TRUE(Scalar(*c, "SELECT LCASE_CONTAINS(NULL, 'a')").isEmpty());
    EXPECT_TRUE(Scalar(*c, "SELECT LCASE_CONTAINS('a', NULL)").isEmpty());
    // Bytes that are not UTF-8 are searched as the engine reads them.
    EXPECT_EQ(Scalar(*c, "SELECT LCASE_CONTAINS(CAST(x'41C328' AS TEXT), 'a')"), QStringLiteral("1"));
}

// The code-point lower case of the UTF-8 path is QString's, for every code
// point there is.
TEST(LowerCaseTest, CodePointLowerCaseIsQStringsEverywhere)
{
    // QString lowers code point by code point, so one call over all of them
    // is the reference for each.
    std::vector<char32_t> all, mine;
    // Starts at 1 because a zero in the second place of LowerCodePoint's result means that there
    // is no second code point. The surrogate range is left out, as its values are not characters
    // by themselves.
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        all.push_back(c);
        const std::array<char32_t, 2> l = LowerCodePoint(c);
        mine.push_back(l[0]);
        if (l[1])
            mine.push_back(l[1]);
    }
    const QString expected = QString::fromUcs4(all.data(), qsizetype(all.size())).toLower();
    const QString got = QString::fromUcs4(mine.data(), qsizetype(mine.size()));
    // One comparison of the whole texts decides the test; the slower search, one code point at a
    // time, runs only after a mismatch and names the first culprit.
    if (got != expected) {
        for (char32_t c : all) {
            const std::array<char32_t, 2> l = LowerCodePoint(c);
            if (QString::fromUcs4(l.data(), l[1] ? 2 : 1) != QString::fromUcs4(&c, 1).toLower()) {
                ADD_FAILURE() << std::hex << "U+" << unsigned(c);
                break;
            }
        }
    }
    EXPECT_TRUE(got == expected);
}

// One case of the replaced LIKE. A % counts as a wildcard only at the start or end of the pattern;
// inside it, and for an underscore anywhere, the character stands for itself. Without a % the
// whole value has to be equal, ignoring case and accents.
struct TLikeCase {
    const char* Value;
    const char* Pattern;
    bool Match;
};

const TLikeCase kLikeCases[] = {
    {"Émile", "%emi%", true},
    {"emile", "EMILE", true},
    {"Émile", "emile", true},
    {"Émile Zola", "émile%", true},
    {"Émile Zola", "zola%", false},
    {"Zola Émile", "%EMILE", true},
    {"Zola Émile", "%zola", false},
    {"a_c", "a_c", true},
    {"A_Ć", "a_c", true},
    {"abc", "a_c", false},
    {"xa_cx", "%a_c%", true},
    {"xabcx", "%a_c%", false},
    {"a%c", "a%c", true},
    {"abc", "a%c", false},
    {"100 km", "100%", true},
    {"Straße", "%STRASSE%", true},
};

TEST_F(SQLiteConnectionTest, AccentInsensitiveLikeReplacesTheTwoArgumentForm)
{
    auto c = Open(true);
    for (const TLikeCase& k : kLikeCases) {
        TDbQuery q(*c, QStringLiteral("SELECT :v LIKE :p"));
        q.Bind(QStringLiteral("v"), QString::fromUtf8(k.Value));
        q.Bind(QStringLiteral("p"), QString::fromUtf8(k.Pattern));
        ASSERT_TRUE(q.Open());
        EXPECT_EQ(q.AsInt64(0, -1), k.Match ? 1 : 0) << k.Value << " LIKE " << k.Pattern;
        // The direct call takes the pattern first and the value second, the reverse of how the SQL
        // reads. Both are texts, so a swap would compile.
        EXPECT_EQ(AccentInsensitiveLike(QString::fromUtf8(k.Pattern), QString::fromUtf8(k.Value)), k.Match);
    }
    // With ESCAPE the engine's own LIKE runs: wildcards, no accent folding.
    EXPECT_EQ(Scalar(*c, "SELECT 'abc' LIKE 'a_c' ESCAPE '|'"), QStringLiteral("1"));
    // The engine's own LIKE folds case for ASCII letters only, so É does not match e.
    EXPECT_EQ(Scalar(*c, "SELECT 'Émile' LIKE '%emi%' ESCAPE '|'"), QStringLiteral("0"));
    EXPECT_TRUE(Scalar(*c, "SELECT NULL LIKE 'a'").isEmpty());
}

TEST_F(SQLiteConnectionTest, WithoutTheSettingLikeStaysTheEngines)
{
    auto c = Open(false);
    EXPECT_EQ(Scalar(*c, "SELECT 'abc' LIKE 'a_c'"), QStringLiteral("1"));
    EXPECT_EQ(Scalar(*c, "SELECT 'Émile' LIKE '%emi%'"), QStringLiteral("0"));
}

TEST_F(SQLiteConnectionTest, NoCaseAccCollationIgnoresCaseAndAccentsAndSortsDigitRunsAsNumbers)
{
    auto c = Open(false);
    c->Exec(QStringLiteral("CREATE TABLE n (s TEXT)"));
    for (const char* s : {"track 10", "Track 9", "Zoe", "émile", "Alpha"}) {
        TDbQuery q(*c, QStringLiteral("INSERT INTO n VALUES (:s)"));
        q.Bind(QStringLiteral("s"), QString::fromUtf8(s));
        q.Execute();
    }
    QStringList order;
    TDbQuery q(*c, QStringLiteral("SELECT s FROM n ORDER BY s COLLATE NOCASEACC"));
    q.Execute();
    while (q.Next())
        order << q.AsText(0);
    // 9 comes before 10 because the digit run is compared as a number; character by character "10"
    // would sort first.
    EXPECT_EQ(order, (QStringList{"Alpha", "émile", "Track 9", "track 10", "Zoe"}));
    EXPECT_EQ(Scalar(*c, "SELECT 'émile' = 'EMILE' COLLATE NOCASEACC"), QStringLiteral("1"));
    EXPECT_EQ(CompareNoCaseAcc(QStringLiteral("file2"), QStringLiteral("FILE10")), -1);
}

// Sorting and matching look at the first kTextCompareChars characters of a
// text only, so a text of a megabyte costs a query what a file name does: its
// sort key is no longer than that of its start, and what differs or matches
// further on is not seen.
TEST_F(SQLiteConnectionTest, LongTextsAreComparedAndMatchedByTheirStart)
{
    auto c = Open(true);
    const QString start(kTextCompareChars, u'x');
    const QString big = start + QString(1 << 20, u'y');
    const QByteArray key = NoCaseAccSortKey(big);
    ASSERT_FALSE(key.isEmpty());
    EXPECT_EQ(key, NoCaseAccSortKey(start));
    // A surrogate pair at the cut is left out whole.
    const QString pairAtCut = start.left(kTextCompareChars - 1) + QString::fromUtf8("\xF0\x9F\x98\x80") + big;
    // The emoji's first half is the last UTF-16 unit within the limit and its second half the
    // first one beyond. Cutting between them would put a lone surrogate into the key, so the key
    // must equal that of the text one character shorter.
    EXPECT_EQ(NoCaseAccSortKey(pairAtCut), NoCaseAccSortKey(start.left(kTextCompareChars - 1)));

    auto scalar = [&](const char* sql, const QString& a, const QString& b) {
        TDbQuery q(*c, QString::fromLatin1(sql));
        q.Bind(QStringLiteral("a"), a);
        q.Bind(QStringLiteral("b"), b);
        EXPECT_TRUE(q.Open());
        return q.AsInt64(0, -1);
    };
    // In the first pair the limit is used up by x characters before a or b is reached, so the
    // texts count as equal. In the third, a full run of x is compared with ten of them, and the
    // longer text is greater.
    const struct {
        QString A, B;
        int Order;
    } orders[] = {
        {big + u"a"_qs, big + u"b"_qs, 0},        // differ beyond the start
        {u"a"_qs + big, u"b"_qs + big, -1},       // within it
        {start + u"b"_qs, start.left(10), 1},
    };
    for (const auto& o : orders) {
        EXPECT_EQ(CompareNoCaseAcc(o.A, o.B), o.Order);
        EXPECT_EQ(scalar("SELECT :a = :b COLLATE NOCASEACC", o.A, o.B), o.Order == 0 ? 1 : 0);
        EXPECT_EQ(scalar("SELECT NOCASEACC_KEY(:a) < NOCASEACC_KEY(:b)", o.A, o.B), o.Order < 0 ? 1 : 0);
    }

    // The five letters lie from ten to six characters before the limit, so they are matched
    // although more than a million characters follow. In the other text they come after all of
    // these and are not seen.
    const QString nearEnd = start.left(kTextCompareChars - 10) + u"Émile"_qs + big;
    const QString beyond = big + u"Émile"_qs;
    EXPECT_TRUE(AccentInsensitiveLike(u"%emile%"_qs, nearEnd));
    EXPECT_FALSE(AccentInsensitiveLike(u"%emile%"_qs, beyond));
    EXPECT_EQ(scalar("SELECT :a LIKE :b", nearEnd, u"%emile%"_qs), 1);
    EXPECT_EQ(scalar("SELECT :a LIKE :b", beyond, u"%emile%"_qs), 0);
}

} // namespace
