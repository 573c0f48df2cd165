/*
 * Converts ID3 text between an 8-bit code page and TagLib's strings with iconv. The handlers
 * registered with TagLib pass their text to one shared converter pair, and a change of code page
 * swaps that pair in place, so the handlers stay registered throughout. Decoding and encoding take
 * turns on one lock; Open and Close take none, so a swap must not overlap a conversion.
 */
#include "platform/taglib/sv_taglibcodepage.h"

#include <id3v1tag.h>
#include <id3v2tag.h>
#include <tbytevector.h>
#include <tstring.h>

#include <cerrno>
#include <mutex>
#include <string>

#include <iconv.h>

namespace {

// The converters of one code page, both directions through UTF-8.
class TCodePage {
public:
    ~TCodePage() { Close(); }

    bool Open(uint32_t cp)
    {
        const std::string name = IconvName(cp);
        iconv_t in = iconv_open("UTF-8", name.c_str());
        if (in == reinterpret_cast<iconv_t>(-1))
            return false;
        // Characters the code page lacks become the closest match or "?".
        iconv_t out = iconv_open((name + "//TRANSLIT").c_str(), "UTF-8");
        if (out == reinterpret_cast<iconv_t>(-1)) {
            iconv_close(in);
            return false;
        }
        // Only now, with both new converters open, does the old pair go; a failure above returns
        // with it still in use.
        Close();
        FIn = in;
        FOut = out;
        return true;
    }

    TagLib::String Decode(const TagLib::ByteVector& data) const
    {
        // ID3v1 fields have a fixed width, so what follows the first NUL is padding: "Abc" and two
        // NULs decode as "Abc".
        const int zero = data.find('\0');
        const TagLib::ByteVector text = zero < 0 ? data : data.mid(0, zero);
        // Without a converter, because no Open has succeeded yet, TagLib's own Latin-1 conversion
        // does the work.
        if (FIn == reinterpret_cast<iconv_t>(-1))
            return TagLib::String(text, TagLib::String::Latin1);
        // The reset, the loop and the final flush in Convert have to run as one unit on the shared
        // descriptor.
        std::lock_guard lock(FConvertLock);
        return TagLib::String(Convert(FIn, std::string(text.data(), text.size())), TagLib::String::UTF8);
    }

    TagLib::ByteVector Encode(const TagLib::String& s) const
    {
        if (FOut == reinterpret_cast<iconv_t>(-1))
            return s.data(TagLib::String::Latin1);
        std::lock_guard lock(FConvertLock);
        const std::string r = Convert(FOut, s.to8Bit(true));
        return TagLib::ByteVector(r.data(), static_cast<unsigned>(r.size()));
    }

private:
    static std::string IconvName(uint32_t cp)
    {
        switch (cp) {
        case 65001: return "UTF-8";
        case 28591: return "ISO-8859-1";
        case 20127: return "ASCII";
        case 20866: return "KOI8-R";
        case 21866: return "KOI8-U";
        case 936: return "GBK";
        case 950: return "BIG5";
        default: return "CP" + std::to_string(cp);
        }
    }

    // A byte sequence that does not convert becomes "?" and the conversion
    // goes on after it.
    static std::string Convert(iconv_t cd, const std::string& src)
    {
        // Back to the initial shift state, so nothing left from an earlier text affects this one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        std::string out;
        char buf[256];
        char* in = const_cast<char*>(src.data());
        size_t inLeft = src.size();
        while (inLeft > 0) {
            char* o = buf;
            size_t oLeft = sizeof buf;
            const size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
            out.append(buf, static_cast<size_t>(o - buf));
            // E2BIG only means that buf is full: 300 ASCII bytes take two rounds, 256 and 44.
            // Other errors leave in at the offending byte, and stepping over it lets the loop go
            // on to its end.
            if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
                out.push_back('?');
                ++in;
                --inLeft;
            }
        }
        // Stateful encodings may owe a closing shift sequence; this call writes it.
        char* o = buf;
        size_t oLeft = sizeof buf;
        iconv(cd, nullptr, nullptr, &o, &oLeft);
        out.append(buf, static_cast<size_t>(o - buf));
        return out;
    }

    void Close()
    {
        if (FIn != reinterpret_cast<iconv_t>(-1))
            iconv_close(FIn);
        if (FOut != reinterpret_cast<iconv_t>(-1))
            iconv_close(FOut);
        // Marks both as closed, so that a later Close does not close them twice.
        FIn = FOut = reinterpret_cast<iconv_t>(-1);
    }

    // A converter keeps state between calls; files are read in parallel.
    mutable std::mutex FConvertLock;
    iconv_t FIn = reinterpret_cast<iconv_t>(-1);
    iconv_t FOut = reinterpret_cast<iconv_t>(-1);
};

TCodePage& CurrentCodePage()
{
    // The constructor of TInstalledHandlers calls this function, so cp is complete before that
    // object is and is destroyed after it; registered handlers do not outlive their converters.
    static TCodePage cp;
    return cp;
}

class TID3v1Handler final : public TagLib::ID3v1::StringHandler {
public:
    TagLib::String parse(const TagLib::ByteVector& data) const override
    {
        // ID3v1 fields may be padded with spaces instead of NULs, which Decode leaves in.
        return CurrentCodePage().Decode(data).stripWhiteSpace();
    }
    TagLib::ByteVector render(const TagLib::String& s) const override { return CurrentCodePage().Encode(s); }
};

class TID3v2Latin1Handler final : public TagLib::ID3v2::Latin1StringHandler {
public:
    TagLib::String parse(const TagLib::ByteVector& data) const override { return CurrentCodePage().Decode(data); }
};

// TagLib keeps pointers to our handlers; when this library is unloaded while
// TagLib stays loaded (another user of it in the process), they must not
// point into unmapped memory.
class TInstalledHandlers {
public:
    TInstalledHandlers()
    {
        CurrentCodePage().Open(1252);
        TagLib::ID3v1::Tag::setStringHandler(&FV1);
        TagLib::ID3v2::Tag::setLatin1StringHandler(&FV2);
    }
    ~TInstalledHandlers()
    {
        TagLib::ID3v1::Tag::setStringHandler(nullptr);
        TagLib::ID3v2::Tag::setLatin1StringHandler(nullptr);
    }

private:
    TID3v1Handler FV1;
    TID3v2Latin1Handler FV2;
};

} // namespace

void InstallCodePageHandlers()
{
    static TInstalledHandlers installed;
}

void SetTagCodePage(uint32_t cp)
{
    CurrentCodePage().Open(cp == 0 ? 1252 : cp);
}
