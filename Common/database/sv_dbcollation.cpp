#include "Common/database/sv_dbcollation.h"

#include "Common/database/sv_dbconnection.h"

#include <QLocale>

#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cstring>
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

// The length of s that comparing and matching look at: kTextCompareChars,
// less one where that would split a surrogate pair.
int32_t CompareLength(const UChar* s, int32_t n)
{
    if (n <= kTextCompareChars)
        return n;
    return U16_IS_LEAD(s[kTextCompareChars - 1]) ? int32_t(kTextCompareChars) - 1 : int32_t(kTextCompareChars);
}

int Collate(UCollator* c, const UChar* a, int32_t na, const UChar* b, int32_t nb)
{
    na = CompareLength(a, na);
    nb = CompareLength(b, nb);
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

// One code point of valid UTF-8 (shortest form, no surrogates, at most
// U+10FFFF) from p, which moves past it; false for anything else.
bool NextUtf8(const unsigned char*& p, const unsigned char* e, char32_t& c)
{
    const unsigned char b = *p;
    int len = 0;
    char32_t min = 0;
    if (b < 0x80) {
        c = b;
        ++p;
        return true;
    }
    if ((b & 0xE0) == 0xC0) {
        len = 2;
        c = b & 0x1F;
        min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3;
        c = b & 0x0F;
        min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4;
        c = b & 0x07;
        min = 0x10000;
    } else {
        return false;
    }
    if (e - p < len)
        return false;
    for (int i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return false;
        c = (c << 6) | (p[i] & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return false;
    p += len;
    return true;
}

void AppendUtf8(char*& out, char32_t c)
{
    if (c < 0x80) {
        *out++ = char(c);
    } else if (c < 0x800) {
        *out++ = char(0xC0 | (c >> 6));
        *out++ = char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = char(0xE0 | (c >> 12));
        *out++ = char(0x80 | ((c >> 6) & 0x3F));
        *out++ = char(0x80 | (c & 0x3F));
    } else {
        *out++ = char(0xF0 | (c >> 18));
        *out++ = char(0x80 | ((c >> 12) & 0x3F));
        *out++ = char(0x80 | ((c >> 6) & 0x3F));
        *out++ = char(0x80 | (c & 0x3F));
    }
}

// Lowers the UTF-8 text p..p+n code point by code point into buffer (from
// its start), at most AMaxCodePoints of them; the lowered length, or -1 for
// text that is not valid UTF-8.
qsizetype LowerUtf8(const unsigned char* p, int n, qsizetype AMaxCodePoints, std::vector<char>& buffer)
{
    // A lowered code point takes at most one and a half times its bytes.
    if (buffer.size() < size_t(n) * 2 + 8)
        buffer.resize(size_t(n) * 2 + 8);
    char* out = buffer.data();
    const unsigned char* e = p + n;
    for (qsizetype taken = 0; p < e && taken < AMaxCodePoints; ++taken) {
        if (*p < 0x80) {
            const unsigned char b = *p++;
            *out++ = char(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
            continue;
        }
        char32_t c = 0;
        if (!NextUtf8(p, e, c))
            return -1;
        for (char32_t l : LowerCodePoint(c))
            if (l)
                AppendUtf8(out, l);
    }
    return out - buffer.data();
}

// The same for a UTF-8 database: lowered code point by code point in UTF-8,
// in place of a round trip through UTF-16 and back. Text that is not valid
// UTF-8 takes the path above, so the result is byte for byte what it gives.
void LCaseUtf8Func(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const auto* p = sqlite3_value_text(argv[0]);
    const int n = sqlite3_value_bytes(argv[0]);
    if (!p) {
        sqlite3_result_null(ctx);
        return;
    }
    thread_local std::vector<char> buffer;
    const qsizetype len = LowerUtf8(p, n, n, buffer);
    if (len < 0) {
        LCaseFunc(ctx, argc, argv);
        return;
    }
    sqlite3_result_text(ctx, buffer.data(), int(len), SQLITE_TRANSIENT);
}

// LCASE_CONTAINS(x, p): see RegisterSQLiteTextFunctions. The generic form,
// through UTF-16, for a UTF-16 database and for text that is not UTF-8.
void LCaseContainsFunc(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (argc != 2 || sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const QString value = ValueText(argv[0]);
    // The first kTextCompareChars code points, as SUBSTR counts them.
    qsizetype end = 0;
    for (qsizetype taken = 0; end < value.size() && taken < kTextCompareChars; ++taken)
        end += value[end].isHighSurrogate() && end + 1 < value.size() && value[end + 1].isLowSurrogate() ? 2 : 1;
    sqlite3_result_int(ctx, QStringView(value).left(end).toString().toLower().contains(ValueText(argv[1])) ? 1 : 0);
}

// The form every text filter of a library query runs over each row of a
// UTF-8 database: lowered into a buffer of its own and searched, with no
// intermediate text handed back to the engine.
void LCaseContainsUtf8Func(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (argc != 2 || sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const auto* p = sqlite3_value_text(argv[0]);
    const int n = sqlite3_value_bytes(argv[0]);
    const auto* pattern = sqlite3_value_text(argv[1]);
    const int m = sqlite3_value_bytes(argv[1]);
    if (!p || !pattern) {
        sqlite3_result_null(ctx);
        return;
    }
    thread_local std::vector<char> buffer;
    const qsizetype len = LowerUtf8(p, n, kTextCompareChars, buffer);
    if (len < 0) {
        LCaseContainsFunc(ctx, argc, argv);
        return;
    }
    // Both sides are valid UTF-8, so a match of bytes is a match of code
    // points.
    const bool found = m == 0 || memmem(buffer.data(), size_t(len), pattern, size_t(m)) != nullptr;
    sqlite3_result_int(ctx, found ? 1 : 0);
}

// NOCASEACC_KEY(x): see RegisterSQLiteTextFunctions.
constexpr unsigned char kTextKeyTag = 0x01;
constexpr unsigned char kBlobKeyTag = 0x02;

// The sort key of the text, after a first byte tag, into out.
bool AppendSortKey(UCollator* c, const UChar* s, int32_t n, std::vector<uint8_t>& out, unsigned char tag)
{
    n = CompareLength(s, n);
    out.resize(64);
    out[0] = tag;
    int32_t need = ucol_getSortKey(c, s, n, out.data() + 1, int32_t(out.size() - 1));
    if (need <= 0)
        return false;
    if (size_t(need) > out.size() - 1) {
        out.resize(size_t(need) + 1);
        need = ucol_getSortKey(c, s, n, out.data() + 1, int32_t(out.size() - 1));
        if (need <= 0)
            return false;
    }
    // Without the terminating zero, so bytewise order with the shorter first
    // is the collator's order.
    out.resize(size_t(need));
    return true;
}

void SortKeyFunc(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    if (argc != 1) {
        sqlite3_result_null(ctx);
        return;
    }
    sqlite3_value* v = argv[0];
    switch (sqlite3_value_type(v)) {
    case SQLITE_TEXT: {
        auto* c = static_cast<UCollator*>(sqlite3_user_data(ctx));
        const auto* s = static_cast<const UChar*>(sqlite3_value_text16(v));
        const int bytes = sqlite3_value_bytes16(v);
        thread_local std::vector<uint8_t> key;
        if (!c || !s || !AppendSortKey(c, s, bytes / 2, key, kTextKeyTag)) {
            sqlite3_result_error(ctx, "NOCASEACC_KEY: no sort key", -1);
            return;
        }
        sqlite3_result_blob(ctx, key.data(), int(key.size()), SQLITE_TRANSIENT);
        return;
    }
    case SQLITE_BLOB: {
        const auto* b = static_cast<const uint8_t*>(sqlite3_value_blob(v));
        const int n = sqlite3_value_bytes(v);
        thread_local std::vector<uint8_t> key;
        key.assign(1, kBlobKeyTag);
        if (b)
            key.insert(key.end(), b, b + n);
        sqlite3_result_blob(ctx, key.data(), int(key.size()), SQLITE_TRANSIENT);
        return;
    }
    default:
        sqlite3_result_value(ctx, v);
        return;
    }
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

QByteArray NoCaseAccSortKey(const QString& s)
{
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
    std::vector<uint8_t> key;
    if (!h.Coll || !AppendSortKey(h.Coll, U(s), int32_t(s.size()), key, kTextKeyTag))
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(key.data()) + 1, qsizetype(key.size() - 1));
}

std::array<char32_t, 2> LowerCodePoint(char32_t c)
{
    // The one code point whose lower case is two of them (QString::toLower
    // applies it; QChar::toLower keeps such code points as they are).
    if (c == 0x130)
        return {U'i', 0x307};
    return {QChar::toLower(c), 0};
}

bool NoCaseAccSortKeysAvailable()
{
    static const bool available = [] {
        UCollator* c = OpenNoCaseAccCollator();
        if (c)
            ucol_close(c);
        return c != nullptr;
    }();
    return available;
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
    const QString fv = FoldForMatch(value.left(CompareLength(U(value), int32_t(value.size()))));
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
    check(sqlite3_create_function_v2(db, "LCASE", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, LCaseUtf8Func,
                                     nullptr, nullptr, nullptr));
    check(sqlite3_create_function_v2(db, "LCASE_CONTAINS", 2, SQLITE_UTF16 | SQLITE_DETERMINISTIC, nullptr,
                                     LCaseContainsFunc, nullptr, nullptr, nullptr));
    check(sqlite3_create_function_v2(db, "LCASE_CONTAINS", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                     LCaseContainsUtf8Func, nullptr, nullptr, nullptr));
    // The key function has a collator of its own, opened with the
    // collation's, so both follow the same locale.
    UCollator* keyColl = OpenNoCaseAccCollator();
    const int krc = sqlite3_create_function_v2(db, "NOCASEACC_KEY", 1, SQLITE_UTF16 | SQLITE_DETERMINISTIC, keyColl,
                                               SortKeyFunc, nullptr, nullptr, CloseCollator);
    check(krc);
    if (replaceLike)
        check(sqlite3_create_function_v2(db, "like", 2, SQLITE_UTF16 | SQLITE_DETERMINISTIC, nullptr, LikeFunc,
                                         nullptr, nullptr, nullptr));
}
