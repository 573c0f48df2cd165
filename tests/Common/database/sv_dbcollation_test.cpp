#include "Common/database/sv_dbcollation.h"
#include "Common/database/sv_dbconnection.h"
#include "tests/Common/database/sv_dbtestenv.h"

#include <QLocale>

#include <gtest/gtest.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace {

// ICU itself, opened as the collation says it is (default locale, primary
// strength, digit runs as numbers): what the collation and its keys must
// give for every text, however they get there.
class TReferenceCollator {
public:
    TReferenceCollator()
    {
        UErrorCode err = U_ZERO_ERROR;
        FColl = ucol_open(QLocale().name().toUtf8().constData(), &err);
        if (U_FAILURE(err) || !FColl) {
            err = U_ZERO_ERROR;
            FColl = ucol_open("", &err);
        }
        ucol_setStrength(FColl, UCOL_PRIMARY);
        err = U_ZERO_ERROR;
        ucol_setAttribute(FColl, UCOL_NUMERIC_COLLATION, UCOL_ON, &err);
    }
    ~TReferenceCollator() { ucol_close(FColl); }

    int Compare(const QString& a, const QString& b) const
    {
        const UCollationResult r = ucol_strcoll(FColl, U(a), int32_t(a.size()), U(b), int32_t(b.size()));
        return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
    }
    // Without the terminating zero, as NoCaseAccSortKey gives it.
    QByteArray Key(const QString& s) const
    {
        QByteArray key(int(s.size()) * 8 + 16, '\0');
        const int32_t n = ucol_getSortKey(FColl, U(s), int32_t(s.size()), reinterpret_cast<uint8_t*>(key.data()),
                                          int32_t(key.size()));
        key.resize(n > 0 ? n - 1 : 0);
        return key;
    }

private:
    static const UChar* U(const QString& s) { return reinterpret_cast<const UChar*>(s.utf16()); }
    UCollator* FColl = nullptr;
};

int Sign(int v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// Texts that a collation gets wrong first: case, accents, digit runs
// (leading zeros, runs longer than a few digits, runs at the start and the
// end), punctuation and spaces, control characters, a NUL, the empty text,
// ASCII next to other scripts and to a surrogate pair.
const char* const kTrickyTexts[] = {
    "", " ", "  ", "a", "A", "b", "B", "ab", "aB", "a b", "a-b", "a_b", "a.b", "a,b", "a'b", "a\tb", "a\nb",
    "a\x01" "b", "\x7f", "-", "_", "~", "$", "@", "(a)", "[a]", "a!", "a?", "0", "00", "000", "1", "01", "001",
    "9", "10", "010", "99", "100", "999", "1000", "9999", "10000", "99999", "123456789012", "0123456789012",
    "a0", "a1", "a01", "a1b", "a10b", "a2b", "1a", "10a", "track 9", "Track 10", "track 0009", "file2", "FILE10",
    "1.5", "1,5", "-1", "+1", "1 000", "1e3", "émile", "Émile", "emile", "EMILE", "Zoë", "zoe", "ß", "ss", "SS",
    "Ångström", "angstrom", "æ", "ae", "Œuvre", "oeuvre", "naïve", "naive", "ø", "o", "Ł", "l", "ǅ", "dž", "ﬁ",
    "fi", "Ω", "ω", "Жар", "жар", "日本", "한국", "a日", "日a", "😀", "a😀", "😀a", "a\xcc\x81", "á", "ä1", "a1",
    "a1\xcc\x81", "1\xcc\x81",
};

class CollationKeysTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        saved_ = QLocale();
        QLocale::setDefault(QLocale(QString::fromLatin1(GetParam())));
    }
    void TearDown() override { QLocale::setDefault(saved_); }

    QLocale saved_;
};

// Every pair of tricky texts orders as ICU orders it, by the collation and by
// the keys, and each key is ICU's byte for byte.
TEST_P(CollationKeysTest, TrickyPairsOrderAsTheCollatorOrdersThem)
{
    const TReferenceCollator ref;
    for (const char* a : kTrickyTexts) {
        const QString sa = QString::fromUtf8(a);
        EXPECT_EQ(NoCaseAccSortKey(sa), ref.Key(sa)) << a;
        for (const char* b : kTrickyTexts) {
            const QString sb = QString::fromUtf8(b);
            const int expected = ref.Compare(sa, sb);
            EXPECT_EQ(Sign(CompareNoCaseAcc(sa, sb)), expected) << a << " / " << b;
            EXPECT_EQ(Sign(NoCaseAccSortKey(sa).compare(NoCaseAccSortKey(sb))), expected) << a << " / " << b;
        }
    }
}

// Many generated texts, mostly ASCII (the fast case) with some other
// characters mixed in: the keys are ICU's and pairs compare as ICU compares.
TEST_P(CollationKeysTest, GeneratedTextsOrderAsTheCollatorOrdersThem)
{
    const TReferenceCollator ref;
    std::mt19937 rng(20261218);
    const QString others = QString::fromUtf8("éÉßÅåøæŒıİ日ж\u0301\u00a0😀");
    auto text = [&] {
        QString s;
        const int len = int(rng() % 12);
        for (int i = 0; i < len; ++i) {
            const unsigned pick = rng() % 100;
            if (pick < 40)
                s += QChar(char16_t(u'a' + rng() % 6) - (rng() % 2 ? 32 : 0));
            else if (pick < 70)
                s += QChar(char16_t(u'0' + rng() % 10));
            else if (pick < 92)
                s += QChar(char16_t(rng() % 128));
            else
                s += others.mid(int(rng() % others.size()), 1);
        }
        // Half of the emoji, a lone surrogate, may be picked: a text too.
        return s;
    };
    std::vector<QString> texts;
    for (int i = 0; i < 3000; ++i)
        texts.push_back(text());
    for (const QString& s : texts)
        ASSERT_EQ(NoCaseAccSortKey(s), ref.Key(s)) << s.toStdString();
    for (size_t i = 0; i + 1 < texts.size(); ++i) {
        const QString& a = texts[i];
        const QString& b = texts[(i * 7919 + 13) % texts.size()];
        ASSERT_EQ(Sign(CompareNoCaseAcc(a, b)), ref.Compare(a, b)) << a.toStdString() << " / " << b.toStdString();
    }
    // Sorted by the collation, neighbours are in ICU's order.
    std::vector<QString> sorted = texts;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const QString& a, const QString& b) { return CompareNoCaseAcc(a, b) < 0; });
    for (size_t i = 0; i + 1 < sorted.size(); ++i)
        ASSERT_LE(ref.Compare(sorted[i], sorted[i + 1]), 0) << sorted[i].toStdString();
}

// Locales whose collator joins ASCII letters ("ch" in Czech, "aa" in Danish)
// key every text through the collator; the others key ASCII texts without it.
TEST_P(CollationKeysTest, AsciiTextsAreKeyedWithoutTheCollatorUnlessTheLocaleJoinsLetters)
{
    const QString name = QLocale().name();
    const bool joins = name.startsWith(QLatin1String("cs")) || name.startsWith(QLatin1String("da"));
    EXPECT_EQ(NoCaseAccKeysAsciiWithoutCollator(), !joins) << name.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Locales, CollationKeysTest,
                         ::testing::Values("C", "en_US", "de_DE", "sv_SE", "tr_TR", "cs_CZ", "da_DK"),
                         [](const auto& info) { return std::string(info.param); });

// The key function of a UTF-8 database, whose texts may hold bytes that are
// not UTF-8 at all, orders rows as the collation does, ties in scan order.
class CollationSqlTest : public svtest::TempDirTest {};

TEST_F(CollationSqlTest, KeyFunctionOrdersUtf8TextsAsTheCollationDoes)
{
    auto c = TDbConnection::CreateSQLite({Path(QStringLiteral("k.db")), false});
    c->Open();
    c->Exec(QStringLiteral("CREATE TABLE k (id INTEGER PRIMARY KEY, s)"));
    int id = 0;
    for (const char* t : kTrickyTexts) {
        TDbQuery q(*c, QStringLiteral("INSERT INTO k (id, s) VALUES (:id, :s)"));
        q.Bind(QStringLiteral("id"), qint64(++id));
        q.Bind(QStringLiteral("s"), QString::fromUtf8(t));
        q.Execute();
    }
    // Not UTF-8: a cut sequence, a byte that never starts one, an overlong
    // form, a surrogate; and values that are not texts.
    for (const char* raw : {"CAST(X'61C3' AS TEXT)", "CAST(X'61FF62' AS TEXT)", "CAST(X'C0AF' AS TEXT)",
                            "CAST(X'EDA080' AS TEXT)", "CAST(X'3130C3' AS TEXT)", "X'6162'", "NULL", "12", "2.5",
                            "'a'", "'A'", "'é'"}) {
        ++id;
        c->Exec(QStringLiteral("INSERT INTO k (id, s) VALUES (%1, %2)").arg(QString::number(id), QString::fromLatin1(raw)));
    }
    auto ids = [&](const char* order) {
        QList<qint64> r;
        TDbQuery q(*c, QStringLiteral("SELECT id FROM k ORDER BY %1").arg(QString::fromLatin1(order)));
        q.Execute();
        while (q.Next())
            r << q.AsInt64(0, -1);
        return r;
    };
    {
        TDbQuery q(*c, QStringLiteral("PRAGMA encoding"));
        ASSERT_TRUE(q.Open());
        ASSERT_EQ(q.AsText(0), QStringLiteral("UTF-8"));
    }
    EXPECT_EQ(ids("NOCASEACC_KEY(s) ASC"), ids("s COLLATE NOCASEACC ASC"));
    EXPECT_EQ(ids("NOCASEACC_KEY(s) DESC"), ids("s COLLATE NOCASEACC DESC"));
}

} // namespace
