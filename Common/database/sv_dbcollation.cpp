#include "Common/database/sv_dbcollation.h"

#include "Common/database/sv_dbconnection.h"

#include <QLocale>

#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <vector>

namespace {

const UChar* U(const QString& s)
{
    return reinterpret_cast<const UChar*>(s.utf16());
}

// A collator for one user: ICU collators are not to be shared between
// threads while in use.
UCollator* OpenNoCaseAccCollator()
{
    UErrorCode err = U_ZERO_ERROR;
    UCollator* c = ucol_open(QLocale().name().toUtf8().constData(), &err);
    if (U_FAILURE(err) || !c) {
        err = U_ZERO_ERROR;
        c = ucol_open("", &err);
        if (U_FAILURE(err))
            return nullptr;
    }
    ucol_setStrength(c, UCOL_PRIMARY);
    err = U_ZERO_ERROR;
    ucol_setAttribute(c, UCOL_NUMERIC_COLLATION, UCOL_ON, &err);
    return c;
}

int Collate(UCollator* c, const UChar* a, int32_t na, const UChar* b, int32_t nb)
{
    if (!c) {
        const QString sa = QString::fromUtf16(reinterpret_cast<const char16_t*>(a), na);
        const QString sb = QString::fromUtf16(reinterpret_cast<const char16_t*>(b), nb);
        return QString::compare(sa, sb, Qt::CaseInsensitive);
    }
    const UCollationResult r = ucol_strcoll(c, a, na, b, nb);
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

// ---- SQLite callbacks ----

int NoCaseAccCompare(void* user, int n1, const void* s1, int n2, const void* s2)
{
    return Collate(static_cast<UCollator*>(user), static_cast<const UChar*>(s1), n1 / 2,
                   static_cast<const UChar*>(s2), n2 / 2);
}

void CloseCollator(void* user)
{
    if (user)
        ucol_close(static_cast<UCollator*>(user));
}

QString ValueText(sqlite3_value* v)
{
    const void* p = sqlite3_value_text16(v);
    const int bytes = sqlite3_value_bytes16(v);
    return QString::fromUtf16(static_cast<const char16_t*>(p), bytes / 2);
}

void LCaseFunc(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const QString s = ValueText(argv[0]).toLower();
    sqlite3_result_text16(ctx, s.utf16(), int(s.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
}

void LikeFunc(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (argc != 2) {
        sqlite3_result_int(ctx, 1);
        return;
    }
    // As the engine's own LIKE: NULL on either side gives NULL.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    sqlite3_result_int(ctx, AccentInsensitiveLike(ValueText(argv[0]), ValueText(argv[1])) ? 1 : 0);
}

} // namespace

int CompareNoCaseAcc(const QString& a, const QString& b)
{
    // One collator per thread, reopened when the default locale changed.
    struct THolder {
        UCollator* Coll = nullptr;
        QString Locale;
        ~THolder()
        {
            if (Coll)
                ucol_close(Coll);
        }
    };
    thread_local THolder h;
    const QString name = QLocale().name();
    if (!h.Coll || h.Locale != name) {
        if (h.Coll)
            ucol_close(h.Coll);
        h.Coll = OpenNoCaseAccCollator();
        h.Locale = name;
    }
    return Collate(h.Coll, U(a), int32_t(a.size()), U(b), int32_t(b.size()));
}

QString FoldForMatch(const QString& s)
{
    if (s.isEmpty())
        return s;
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* nfd = unorm2_getNFDInstance(&err);
    if (U_FAILURE(err))
        return s.toCaseFolded();

    std::vector<UChar> decomposed(size_t(s.size()) * 3 + 8);
    int32_t len = unorm2_normalize(nfd, U(s), int32_t(s.size()), decomposed.data(), int32_t(decomposed.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        err = U_ZERO_ERROR;
        decomposed.resize(size_t(len) + 1);
        len = unorm2_normalize(nfd, U(s), int32_t(s.size()), decomposed.data(), int32_t(decomposed.size()), &err);
    }
    if (U_FAILURE(err))
        return s.toCaseFolded();

    std::vector<UChar> bare;
    bare.reserve(size_t(len));
    for (int32_t i = 0; i < len;) {
        const int32_t start = i;
        UChar32 c;
        U16_NEXT(decomposed.data(), i, len, c);
        if (u_charType(c) == U_NON_SPACING_MARK)
            continue;
        bare.insert(bare.end(), decomposed.data() + start, decomposed.data() + i);
    }

    std::vector<UChar> folded(bare.size() * 3 + 8);
    err = U_ZERO_ERROR;
    int32_t flen = u_strFoldCase(folded.data(), int32_t(folded.size()), bare.data(), int32_t(bare.size()),
                                 U_FOLD_CASE_DEFAULT, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        err = U_ZERO_ERROR;
        folded.resize(size_t(flen) + 1);
        flen = u_strFoldCase(folded.data(), int32_t(folded.size()), bare.data(), int32_t(bare.size()),
                             U_FOLD_CASE_DEFAULT, &err);
    }
    if (U_FAILURE(err))
        return s.toCaseFolded();
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(folded.data()), flen);
}

bool AccentInsensitiveLike(const QString& pattern, const QString& value)
{
    QString p = pattern;
    bool leading = false, trailing = false;
    if (p.startsWith(QLatin1Char('%'))) {
        p.remove(0, 1);
        leading = true;
    }
    if (p.endsWith(QLatin1Char('%'))) {
        p.chop(1);
        trailing = true;
    }
    const QString fp = FoldForMatch(p);
    const QString fv = FoldForMatch(value);
    if (leading && trailing)
        return fv.contains(fp);
    if (trailing)
        return fv.startsWith(fp);
    if (leading)
        return fv.endsWith(fp);
    return fv == fp;
}

void RegisterSQLiteTextFunctions(sqlite3* db, bool replaceLike)
{
    auto check = [db](int rc) {
        if (rc != SQLITE_OK)
            throw EDatabaseError(QList<TDbErrorEntry>{{QString::fromUtf8(sqlite3_errmsg(db)), rc}});
    };
    // The collator belongs to the connection and is closed with it; on a
    // refused registration SQLite leaves it to us.
    UCollator* coll = OpenNoCaseAccCollator();
    const int rc = sqlite3_create_collation_v2(db, "NOCASEACC", SQLITE_UTF16, coll, NoCaseAccCompare, CloseCollator);
    if (rc != SQLITE_OK)
        CloseCollator(coll);
    check(rc);
    check(sqlite3_create_function_v2(db, "LCASE", 1, SQLITE_UTF16 | SQLITE_DETERMINISTIC, nullptr, LCaseFunc,
                                     nullptr, nullptr, nullptr));
    if (replaceLike)
        check(sqlite3_create_function_v2(db, "like", 2, SQLITE_UTF16 | SQLITE_DETERMINISTIC, nullptr, LikeFunc,
                                         nullptr, nullptr, nullptr));
}
