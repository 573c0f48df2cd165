/*
 * Converts between UTF-16 text and bytes of one process-wide code page through ICU.
 * SetAnsiCodePage stores only the page number; each thread opens its own converter from it at its
 * next conversion and keeps it until the number changes. When no converter can be opened, both
 * directions fall back to Latin-1.
 */
#include "Utils/nv_ansi.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <atomic>
#include <memory>

namespace {

std::atomic<int> gCodePage{kDefaultAnsiCodePage};

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// Undefined bytes decode to '?' (ICU's default would be U+FFFD or U+001A).
void ToUnicodeQuestionMark(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                           UConverterCallbackReason reason, UErrorCode* err)
{
    // Reasons up to UCNV_IRREGULAR report bad input; the later ones announce reset, close or
    // clone, where no character may be written.
    if (reason > UCNV_IRREGULAR)
        return;
    static const UChar q = u'?';
    *err = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &q, 1, 0, err);
}

// For 1251 it tries windows-1251, cp1251 and ibm-1251 in turn, and returns null when none opens.
ConverterPtr OpenConverter(int codePage)
{
    // ICU knows the Windows pages under several aliases; the first that opens wins.
    const QByteArray names[] = {"windows-" + QByteArray::number(codePage), "cp" + QByteArray::number(codePage),
                                "ibm-" + QByteArray::number(codePage)};
    for (const QByteArray& name : names) {
        UErrorCode err = U_ZERO_ERROR;
        ConverterPtr conv(ucnv_open(name.constData(), &err));
        if (U_FAILURE(err) || !conv)
            continue;
        // ICU calls do nothing when err already holds a failure, so it is reset before each one.
        err = U_ZERO_ERROR;
        ucnv_setSubstChars(conv.get(), "?", 1, &err);
        err = U_ZERO_ERROR;
        ucnv_setToUCallBack(conv.get(), ToUnicodeQuestionMark, nullptr, nullptr, nullptr, &err);
        return conv;
    }
    return nullptr;
}

// A UConverter is not thread-safe, so every thread keeps its own, reopened
// when the code page changes.
UConverter* ThreadConverter()
{
    thread_local int cachedPage = 0;
    thread_local ConverterPtr cached;
    const int page = gCodePage.load();
    // A failed open leaves the cache null, so the next call tries again. The returned pointer
    // belongs to this thread's cache and dies when a later call reopens it for another page.
    if (!cached || cachedPage != page) {
        cached = OpenConverter(page);
        cachedPage = page;
    }
    if (cached)
        ucnv_reset(cached.get());
    return cached.get();
}

} // namespace

bool SetAnsiCodePage(int codePage)
{
    if (codePage <= 0)
        codePage = kDefaultAnsiCodePage;
    // This converter only proves that the page exists and is closed at once.
    if (!OpenConverter(codePage))
        return false;
    gCodePage.store(codePage);
    return true;
}

int AnsiCodePage()
{
    return gCodePage.load();
}

QByteArray AnsiEncode(const QString& text)
{
    if (text.isEmpty())
        return {};
    UConverter* conv = ThreadConverter();
    if (!conv)
        return text.toLatin1();
    // Sized for the worst case of the page, so one pass is enough; truncate then cuts the buffer
    // to the bytes written.
    QByteArray out(UCNV_GET_MAX_BYTES_FOR_STRING(text.size(), ucnv_getMaxCharSize(conv)), Qt::Uninitialized);
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucnv_fromUChars(conv, out.data(), static_cast<int32_t>(out.size()),
                                      reinterpret_cast<const UChar*>(text.utf16()),
                                      static_cast<int32_t>(text.size()), &err);
    if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING)
        return {};
    out.truncate(n);
    return out;
}

bool AnsiCanHold(const QString& text)
{
    // In 1252 a Cyrillic letter encodes to '?' and comes back as '?', so the result is false; a
    // real '?' and an empty text give true.
    return AnsiDecode(AnsiEncode(text)) == text;
}

QString AnsiDecode(const char* bytes, qsizetype length)
{
    // Null or empty input gives an empty string before any converter is opened.
    if (!bytes || length <= 0)
        return {};
    UConverter* conv = ThreadConverter();
    if (!conv)
        return QString::fromLatin1(bytes, length);
    // Every byte gives at most two UTF-16 units, even in multi-byte pages.
    QString out(2 * length, Qt::Uninitialized);
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = ucnv_toUChars(conv, reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                                    bytes, static_cast<int32_t>(length), &err);
    if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING)
        return {};
    out.truncate(n);
    return out;
}

QString AnsiDecode(const QByteArray& bytes)
{
    return AnsiDecode(bytes.constData(), bytes.size());
}
