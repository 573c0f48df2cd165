#include "Common/database/sv_dbcollation.h"

#include "Common/database/sv_dbconnection.h"

#include <QLocale>

#include <sqlite3.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/unorm2.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

const UChar* U(const QString& s)
{
    return reinterpret_cast<const UChar*>(s.utf16());
}

// The collator's sort keys of texts of Latin letters (code points below
// kRange: ASCII, Latin-1 and Latin Extended-A, so "Émile" and "Ångström"
// too), put together from the keys it gave once for each single character
// and for each number of up to kDigits digits, without a collator call per
// text (which costs a microsecond for a short title). A character takes part
// only where that was checked to give the collator's own keys byte for byte:
// it is in no contraction ("ch" as one letter, "aa" as "å"), and keying it
// next to every other such character and to numbers gives the two keys one
// after the other; leading zeros of a number must not count. Read-only once
// built, so one table serves every thread.
class TFastKeys {
public:
    static constexpr char32_t kRange = 0x180;
    // The numbers keyed from the table: 0 to 10^kDigits - 1.
    static constexpr int kDigits = 4;

    // Null when not even ASCII texts can be keyed so.
    static std::unique_ptr<TFastKeys> Build(UCollator* c);

    // Appends the collator's sort key of the code points s[0..n) to out,
    // without the terminating zero; false, with out as it was, for a text
    // that needs the collator (a character that does not take part, a
    // number of more than kDigits digits).
    bool Append(const char32_t* s, qsizetype n, std::vector<uint8_t>& out) const;
    // The same for UTF-16 code units (a surrogate does not take part).
    bool AppendUtf16(const UChar* s, qsizetype n, std::vector<uint8_t>& out) const;
    // The same for UTF-8 bytes, of which the first kTextCompareChars code
    // points count; false also for bytes that are not UTF-8, which the
    // engine's conversion decides.
    bool AppendUtf8(const char* s, qsizetype n, std::vector<uint8_t>& out) const;

    bool AsciiTakesPart() const
    {
        for (char32_t ch = 0; ch < 0x80; ++ch)
            if (!FFast[ch])
                return false;
        return true;
    }

private:
    struct TBytes {
        uint8_t Len = 0;
        uint8_t Bytes[7] = {};
    };

    static bool Set(TBytes& b, const std::vector<uint8_t>& key);
    static void Put(const TBytes& b, std::vector<uint8_t>& out) { out.insert(out.end(), b.Bytes, b.Bytes + b.Len); }
    template <class TCh>
    bool AppendUnits(const TCh* s, qsizetype n, std::vector<uint8_t>& out) const;

    std::array<TBytes, kRange> FChars;
    std::array<bool, kRange> FFast = {};
    std::vector<TBytes> FNumbers;
};

bool IsAsciiDigit(char32_t c)
{
    return c - U'0' < 10u;
}

bool TFastKeys::Set(TBytes& b, const std::vector<uint8_t>& key)
{
    if (key.size() > sizeof(b.Bytes))
        return false;
    b.Len = uint8_t(key.size());
    std::copy(key.begin(), key.end(), b.Bytes);
    return true;
}

std::unique_ptr<TFastKeys> TFastKeys::Build(UCollator* c)
{
    if (!c)
        return nullptr;
    auto t = std::make_unique<TFastKeys>();
    t->FFast.fill(true);

    // A contraction keys several characters as one.
    UErrorCode err = U_ZERO_ERROR;
    USet* contractions = uset_openEmpty();
    ucol_getContractionsAndExpansions(c, contractions, nullptr, true, &err);
    if (U_FAILURE(err)) {
        uset_close(contractions);
        return nullptr;
    }
    for (int32_t i = 0, count = uset_getItemCount(contractions); i < count; ++i) {
        UChar32 start = 0, end = 0;
        UChar str[64];
        err = U_ZERO_ERROR;
        const int32_t len = uset_getItem(contractions, i, &start, &end, str, 64, &err);
        if (U_FAILURE(err)) {
            uset_close(contractions);
            return nullptr;
        }
        // Only one made of such characters alone can occur in a text keyed
        // here, and only with all of them: leaving out one (the highest, so
        // "l·" costs the middle dot, not the letter) is enough.
        if (len > 0 && std::all_of(str, str + len, [](UChar u) { return u < kRange; }))
            t->FFast[*std::max_element(str, str + len)] = false;
    }
    uset_close(contractions);

    std::vector<char32_t> text;
    auto keyOf = [&](const std::vector<char32_t>& cps, std::vector<uint8_t>& out) {
        UChar s[64];
        int32_t n = 0;
        for (char32_t cp : cps)
            s[n++] = UChar(cp);
        out.resize(64);
        const int32_t need = ucol_getSortKey(c, s, n, out.data(), int32_t(out.size()));
        if (need <= 0 || need > int32_t(out.size()))
            return false;
        out.resize(size_t(need - 1));
        return true;
    };
    std::vector<uint8_t> key;
    for (char32_t ch = 0; ch < kRange; ++ch) {
        if (IsAsciiDigit(ch))
            continue;
        if (!keyOf({ch}, key) || !Set(t->FChars[ch], key))
            t->FFast[ch] = false;
    }
    for (char32_t d = U'0'; d <= U'9'; ++d)
        if (!t->FFast[d])
            return nullptr;

    constexpr int kNumbers = 10000;
    static_assert(kNumbers == 10 * 10 * 10 * 10 && kDigits == 4);
    t->FNumbers.resize(kNumbers);
    std::vector<uint8_t> zeroed;
    for (int v = 0; v < kNumbers; ++v) {
        text.clear();
        for (char ch : std::to_string(v))
            text.push_back(char32_t(ch));
        if (!keyOf(text, key) || !Set(t->FNumbers[size_t(v)], key))
            return nullptr;
        // Leading zeros do not count (tried on a sample).
        if (v >= 100 && v % 97 != 0)
            continue;
        text.insert(text.begin(), U'0');
        if (!keyOf(text, zeroed) || zeroed != key)
            return nullptr;
        text.insert(text.begin(), U'0');
        if (!keyOf(text, zeroed) || zeroed != key)
            return nullptr;
    }

    // Keys of texts made of two parts must be the parts' keys one after the
    // other. Apart from contractions only the compression of weights can
    // break that, and the collator compresses only weights of more than one
    // byte: those characters are tried next to each other, and next to a
    // few one-byte ones and numbers (a check of every pair would cost the
    // opening of a collator a tenth of a second).
    std::vector<uint8_t> joined;
    auto joins = [&](const std::vector<char32_t>& cps) {
        if (!keyOf(cps, key))
            return false;
        joined.clear();
        return t->Append(cps.data(), qsizetype(cps.size()), joined) && joined == key;
    };
    std::vector<char32_t> multi;
    for (char32_t ch = 0; ch < kRange; ++ch)
        if (!IsAsciiDigit(ch) && t->FFast[ch] && t->FChars[ch].Len > 1)
            multi.push_back(ch);
    std::vector<char32_t> partners = multi;
    for (char32_t ch : {U'\0', U'\t', U' ', U'.', U'a', U'Z', U'\u00e9', U'\u00df', U'\u0131', U'\u017f'})
        if (t->FFast[ch] && t->FChars[ch].Len <= 1)
            partners.push_back(ch);
    const char32_t numbers[][5] = {U"0", U"7", U"42", U"999", U"2024"};
    std::vector<std::pair<char32_t, char32_t>> failed;
    for (char32_t a : partners) {
        for (char32_t b : multi)
            for (const auto& [x, y] : {std::pair{a, b}, std::pair{b, a}})
                if (!joins({x, y}))
                    failed.push_back({x, y});
        for (const char32_t* num : numbers) {
            std::vector<char32_t> n(num, num + std::char_traits<char32_t>::length(num));
            std::vector<char32_t> an = n, na = n, nan = n;
            an.insert(an.begin(), a);
            na.push_back(a);
            nan.push_back(a);
            nan.insert(nan.end(), n.begin(), n.end());
            if (!joins(an) || !joins(na) || !joins(nan))
                failed.push_back({a, a});
        }
    }
    // Of each pair that fails one character is left out: the one in the
    // most such pairs (the micro sign, a Greek letter, fails next to all),
    // the higher one of equals, so ASCII stays in where it can.
    for (;;) {
        std::array<int, kRange> count = {};
        bool any = false;
        for (const auto& [a, b] : failed)
            if (t->FFast[a] && t->FFast[b]) {
                ++count[a];
                count[b] += a != b;
                any = true;
            }
        if (!any)
            break;
        const auto worst = std::max_element(count.rbegin(), count.rend());
        t->FFast[kRange - 1 - size_t(worst - count.rbegin())] = false;
    }
    // Longer texts of what takes part, as a last check of the whole.
    std::vector<char32_t> fast;
    for (char32_t ch = 0; ch < kRange; ++ch)
        if (t->FFast[ch])
            fast.push_back(ch);
    std::mt19937 rng(0x5eed);
    for (int i = 0; i < 2000; ++i) {
        text.resize(1 + rng() % 24);
        for (char32_t& ch : text)
            ch = rng() % 4 ? fast[rng() % fast.size()] : char32_t(U'0' + rng() % 10);
        joined.clear();
        if (t->Append(text.data(), qsizetype(text.size()), joined) && (!keyOf(text, key) || joined != key))
            return nullptr;
    }
    if (!t->AsciiTakesPart())
        return nullptr;
    return t;
}

bool TFastKeys::Append(const char32_t* s, qsizetype n, std::vector<uint8_t>& out) const
{
    return AppendUnits(s, n, out);
}

bool TFastKeys::AppendUtf16(const UChar* s, qsizetype n, std::vector<uint8_t>& out) const
{
    return AppendUnits(s, n, out);
}

template <class TCh>
bool TFastKeys::AppendUnits(const TCh* s, qsizetype n, std::vector<uint8_t>& out) const
{
    const size_t start = out.size();
    for (qsizetype i = 0; i < n;) {
        const char32_t ch = char32_t(s[i]);
        if (ch >= kRange || !FFast[ch]) {
            out.resize(start);
            return false;
        }
        if (!IsAsciiDigit(ch)) {
            Put(FChars[ch], out);
            ++i;
            continue;
        }
        // A run of digits is one number, its leading zeros left out.
        while (i < n && char32_t(s[i]) == U'0')
            ++i;
        unsigned value = 0;
        int digits = 0;
        for (; i < n && IsAsciiDigit(char32_t(s[i])); ++i, ++digits)
            value = value * 10 + unsigned(char32_t(s[i]) - U'0');
        if (digits > kDigits) {
            out.resize(start);
            return false;
        }
        Put(FNumbers[value], out);
    }
    return true;
}

bool TFastKeys::AppendUtf8(const char* s, qsizetype n, std::vector<uint8_t>& out) const
{
    // Decoded into code points first: a number's digits are looked at
    // together.
    thread_local std::vector<char32_t> cps;
    cps.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    const unsigned char* e = p + n;
    while (p < e && qsizetype(cps.size()) < kTextCompareChars) {
        if (*p < 0x80) {
            cps.push_back(*p++);
            continue;
        }
        // Two bytes, shortest form, up to kRange; anything else is left to
        // the collator.
        if (e - p < 2 || p[0] < 0xC2 || p[0] > 0xDF || (p[1] & 0xC0) != 0x80)
            return false;
        const char32_t ch = (char32_t(p[0] & 0x1F) << 6) | char32_t(p[1] & 0x3F);
        if (ch >= kRange)
            return false;
        cps.push_back(ch);
        p += 2;
    }
    return Append(cps.data(), qsizetype(cps.size()), out);
}

// The fast keys of the collators opened with this locale name, built by the
// first of them; null where they do not apply.
const TFastKeys* FastKeysFor(const std::string& locale, UCollator* c)
{
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<TFastKeys>> built;
    std::lock_guard lock(mutex);
    auto it = built.find(locale);
    if (it == built.end())
        it = built.emplace(locale, TFastKeys::Build(c)).first;
    return it->second.get();
}

// The collator of "NOCASEACC" for one user (ICU collators are not to be
// shared between threads while in use), with the fast keys of its locale.
struct TNoCaseAccCollator {
    UCollator* Coll = nullptr;
    std::string Locale;

    // Built at the first key or compare, so that a program that never sorts
    // by this collation (most connections) does not pay for the table at
    // its start.
    const TFastKeys* Fast() const
    {
        if (!FFastLooked) {
            FFast = FastKeysFor(Locale, Coll);
            FFastLooked = true;
        }
        return FFast;
    }

    ~TNoCaseAccCollator()
    {
        if (Coll)
            ucol_close(Coll);
    }

private:
    mutable const TFastKeys* FFast = nullptr;
    mutable bool FFastLooked = false;
};


// Null when no collator can be had.
std::unique_ptr<TNoCaseAccCollator> OpenNoCaseAccCollator()
{
    std::string locale = QLocale().name().toStdString();
    UErrorCode err = U_ZERO_ERROR;
    UCollator* c = ucol_open(locale.c_str(), &err);
    if (U_FAILURE(err) || !c) {
        err = U_ZERO_ERROR;
        locale.clear();
        c = ucol_open("", &err);
        if (U_FAILURE(err))
            return nullptr;
    }
    auto result = std::make_unique<TNoCaseAccCollator>();
    result->Coll = c;
    ucol_setStrength(c, UCOL_PRIMARY);
    err = U_ZERO_ERROR;
    ucol_setAttribute(c, UCOL_NUMERIC_COLLATION, UCOL_ON, &err);
    result->Locale = locale;
    return result;
}

// The length of s that comparing and matching look at: kTextCompareChars,
// less one where that would split a surrogate pair.
int32_t CompareLength(const UChar* s, int32_t n)
{
    if (n <= kTextCompareChars)
        return n;
    return U16_IS_LEAD(s[kTextCompareChars - 1]) ? int32_t(kTextCompareChars) - 1 : int32_t(kTextCompareChars);
}

// The collator's sort key of s[0..n) (UTF-16, cut to what is compared)
// after a first byte tag, into out.
bool AppendSortKey(const TNoCaseAccCollator& c, const UChar* s, int32_t n, std::vector<uint8_t>& out,
                   unsigned char tag)
{
    n = CompareLength(s, n);
    out.assign(1, tag);
    if (c.Fast() && c.Fast()->AppendUtf16(s, n, out))
        return true;
    out.resize(64);
    int32_t need = ucol_getSortKey(c.Coll, s, n, out.data() + 1, int32_t(out.size() - 1));
    if (need <= 0)
        return false;
    if (size_t(need) > out.size() - 1) {
        out.resize(size_t(need) + 1);
        need = ucol_getSortKey(c.Coll, s, n, out.data() + 1, int32_t(out.size() - 1));
        if (need <= 0)
            return false;
    }
    // Without the terminating zero, so bytewise order with the shorter first
    // is the collator's order.
    out.resize(size_t(need));
    return true;
}

int CompareKeys(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    // An empty key has no data to compare (memcmp must not see null).
    const size_t n = std::min(a.size(), b.size());
    const int r = n ? std::memcmp(a.data(), b.data(), n) : 0;
    if (r != 0)
        return r < 0 ? -1 : 1;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

int Collate(const TNoCaseAccCollator* c, const UChar* a, int32_t na, const UChar* b, int32_t nb)
{
    na = CompareLength(a, na);
    nb = CompareLength(b, nb);
    if (!c) {
        const QString sa = QString::fromUtf16(reinterpret_cast<const char16_t*>(a), na);
        const QString sb = QString::fromUtf16(reinterpret_cast<const char16_t*>(b), nb);
        return QString::compare(sa, sb, Qt::CaseInsensitive);
    }
    // Two texts with fast keys compare as their keys do, which are the
    // collator's.
    if (c->Fast()) {
        thread_local std::vector<uint8_t> ka, kb;
        ka.clear();
        kb.clear();
        if (c->Fast()->AppendUtf16(a, na, ka) && c->Fast()->AppendUtf16(b, nb, kb))
            return CompareKeys(ka, kb);
    }
    const UCollationResult r = ucol_strcoll(c->Coll, a, na, b, nb);
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

// ---- SQLite callbacks ----

int NoCaseAccCompare(void* user, int n1, const void* s1, int n2, const void* s2)
{
    return Collate(static_cast<const TNoCaseAccCollator*>(user), static_cast<const UChar*>(s1), n1 / 2,
                   static_cast<const UChar*>(s2), n2 / 2);
}

void CloseCollator(void* user)
{
    delete static_cast<TNoCaseAccCollator*>(user);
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

// The key of a text value. From the UTF-8 form (the one a UTF-8 database
// holds) a text of valid UTF-8 is keyed as it stands: its UTF-16 form has
// the same code points. Any other text goes through the engine's own
// conversion to UTF-16, as the collation sees it.
bool AppendTextSortKey(const TNoCaseAccCollator& c, sqlite3_value* v, bool fromUtf8, std::vector<uint8_t>& out)
{
    if (c.Fast() && fromUtf8) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
        out.assign(1, kTextKeyTag);
        if (p && c.Fast()->AppendUtf8(p, sqlite3_value_bytes(v), out))
            return true;
    }
    const auto* s = static_cast<const UChar*>(sqlite3_value_text16(v));
    const int bytes = sqlite3_value_bytes16(v);
    return s && AppendSortKey(c, s, bytes / 2, out, kTextKeyTag);
}

void SortKey(sqlite3_context* ctx, int argc, sqlite3_value** argv, bool fromUtf8)
{
    if (argc != 1) {
        sqlite3_result_null(ctx);
        return;
    }
    sqlite3_value* v = argv[0];
    switch (sqlite3_value_type(v)) {
    case SQLITE_TEXT: {
        const auto* c = static_cast<const TNoCaseAccCollator*>(sqlite3_user_data(ctx));
        thread_local std::vector<uint8_t> key;
        if (c && AppendTextSortKey(*c, v, fromUtf8, key)) {
            sqlite3_result_blob(ctx, key.data(), int(key.size()), SQLITE_TRANSIENT);
            return;
        }
        sqlite3_result_error(ctx, "NOCASEACC_KEY: no sort key", -1);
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

void SortKeyFunc(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    SortKey(ctx, argc, argv, false);
}

void SortKeyUtf8Func(sqlite3_context* ctx, int argc, sqlite3_value** argv)
{
    SortKey(ctx, argc, argv, true);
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

namespace {

// One collator per thread for the free functions, reopened when the default
// locale changed; null when none can be had.
const TNoCaseAccCollator* ThreadCollator()
{
    struct THolder {
        std::unique_ptr<TNoCaseAccCollator> Coll;
        QString Locale;
        bool Opened = false;
    };
    thread_local THolder h;
    const QString name = QLocale().name();
    if (!h.Opened || h.Locale != name) {
        h.Coll = OpenNoCaseAccCollator();
        h.Locale = name;
        h.Opened = true;
    }
    return h.Coll.get();
}

} // namespace

int CompareNoCaseAcc(const QString& a, const QString& b)
{
    return Collate(ThreadCollator(), U(a), int32_t(a.size()), U(b), int32_t(b.size()));
}

QByteArray NoCaseAccSortKey(const QString& s)
{
    const TNoCaseAccCollator* c = ThreadCollator();
    std::vector<uint8_t> key;
    if (!c || !AppendSortKey(*c, U(s), int32_t(s.size()), key, kTextKeyTag))
        return QByteArray();
    return QByteArray(reinterpret_cast<const char*>(key.data()) + 1, qsizetype(key.size() - 1));
}

bool NoCaseAccKeysAsciiWithoutCollator()
{
    const TNoCaseAccCollator* c = ThreadCollator();
    return c && c->Fast();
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
    static const bool available = OpenNoCaseAccCollator() != nullptr;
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
    // Each collator belongs to the connection and is closed with it. On a
    // refused registration SQLite closes a function's but leaves the
    // collation's to us.
    auto registerWith = [&](auto doRegister, bool closedOnRefusal) {
        std::unique_ptr<TNoCaseAccCollator> coll = OpenNoCaseAccCollator();
        const int rc = doRegister(coll.get());
        if (rc == SQLITE_OK || closedOnRefusal)
            coll.release();
        check(rc);
    };
    registerWith([&](TNoCaseAccCollator* coll) {
        return sqlite3_create_collation_v2(db, "NOCASEACC", SQLITE_UTF16, coll, NoCaseAccCompare, CloseCollator);
    }, false);
    check(sqlite3_create_function_v2(db, "LCASE", 1, SQLITE_UTF16 | SQLITE_DETERMINISTIC, nullptr, LCaseFunc,
                                     nullptr, nullptr, nullptr));
    check(sqlite3_create_function_v2(db, "LCASE", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, LCaseUtf8Func,
                                     nullptr, nullptr, nullptr));
    check(sqlite3_create_function_v2(db, "LCASE_CONTAINS", 2, SQLITE_UTF16 | SQLITE_DETERMINISTIC, nullptr,
                                     LCaseContainsFunc, nullptr, nullptr, nullptr));
    check(sqlite3_create_function_v2(db, "LCASE_CONTAINS", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                     LCaseContainsUtf8Func, nullptr, nullptr, nullptr));
    // The key functions have collators of their own, opened with the
    // collation's, so all follow the same locale. The engine calls the form
    // of the database's encoding.
    registerWith([&](TNoCaseAccCollator* coll) {
        return sqlite3_create_function_v2(db, "NOCASEACC_KEY", 1, SQLITE_UTF16 | SQLITE_DETERMINISTIC, coll,
                                          SortKeyFunc, nullptr, nullptr, CloseCollator);
    }, true);
    registerWith([&](TNoCaseAccCollator* coll) {
        return sqlite3_create_function_v2(db, "NOCASEACC_KEY", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, coll,
                                          SortKeyUtf8Func, nullptr, nullptr, CloseCollator);
    }, true);
    if (replaceLike)
        check(sqlite3_create_function_v2(db, "like", 2, SQLITE_UTF16 | SQLITE_DETERMINISTIC, nullptr, LikeFunc,
                                         nullptr, nullptr, nullptr));
}
