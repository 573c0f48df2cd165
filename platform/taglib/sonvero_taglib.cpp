// libsonvero_taglib.so: the five exports of the tag library over TagLib.
//
// Every export runs under one library-wide mutex: TagLib's string handlers
// are global, and the helper program may call in from more than one thread.

#include "platform/taglib/sonvero_taglib_abi.h"
#include "platform/taglib/sv_taglibcodepage.h"
#include "platform/taglib/sv_taglibformats.h"
#include "platform/taglib/sv_taglibpictures.h"

#include <fileref.h>
#include <tfile.h>
#include <tpropertymap.h>
#include <tstring.h>

#include <mutex>
#include <string>

#define SV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex gLock;

TagLib::String FromBStr(const char16_t* s)
{
    const uint32_t n = SvStringByteLen(s) & ~1u;
    if (n == 0)
        return TagLib::String();
    return TagLib::String(TagLib::ByteVector(reinterpret_cast<const char*>(s), n), TagLib::String::UTF16LE);
}

SvBStr ToBStr(const TagLib::String& s)
{
    const TagLib::ByteVector v = s.data(TagLib::String::UTF16LE);
    return SvAllocStringByteLen(v.data(), v.size());
}

void Store(SvBStr* p, const TagLib::String& s)
{
    if (p)
        *p = ToBStr(s);
}

std::string PathOf(SvBStr fn)
{
    return FromBStr(fn).to8Bit(true);
}

// Leading decimal digits of a DATE or TRACKNUMBER value ("2004-05-01",
// "3/12"); 0 when there are none.
uintptr_t LeadingNumber(const TagLib::String& s)
{
    uintptr_t n = 0;
    for (const wchar_t c : s.stripWhiteSpace()) {
        if (c < L'0' || c > L'9')
            break;
        n = n * 10 + static_cast<uintptr_t>(c - L'0');
        if (n > 0xFFFFFFFFu)
            break;
    }
    return n;
}

// Tags are only written into files TagLib found audio in: a text file named
// .mp3 would otherwise get an ID3v2 tag put in front of it.
bool HasAudio(TagLib::FileRef& ref)
{
    const TagLib::AudioProperties* a = ref.audioProperties();
    return a && a->sampleRate() > 0;
}

// A text field of the write record: null leaves the item alone, empty removes
// it together with the keys other taggers keep the same value under.
void ApplyText(TagLib::PropertyMap& m, SvBStr* p, const char* key, std::initializer_list<const char*> aliases = {},
               bool several = false)
{
    if (!p)
        return;
    const TagLib::String v = FromBStr(*p);
    for (const char* alias : aliases)
        m.erase(alias);
    if (v.isEmpty()) {
        m.erase(key);
        return;
    }
    if (!several) {
        m.replace(key, TagLib::StringList(v));
        return;
    }
    TagLib::StringList values;
    for (const TagLib::String& part : v.split(TagLib::String(L"\a")))
        if (!part.isEmpty())
            values.append(part);
    if (values.isEmpty())
        m.erase(key);
    else
        m.replace(key, values);
}

// A number field: 0 removes the item; a value whose leading number already
// matches stays as written ("2004-05-01" for 2004, "3/12" for 3).
void ApplyNumber(TagLib::PropertyMap& m, uintptr_t* p, const char* key)
{
    if (!p)
        return;
    if (*p == 0) {
        m.erase(key);
        return;
    }
    if (m.contains(key) && !m[key].isEmpty() && LeadingNumber(m[key].front()) == *p)
        return;
    m.replace(key, TagLib::StringList(TagLib::String::number(static_cast<int>(*p & 0x7FFFFFFF))));
}

// severalArtists: the format keeps a list of artists; otherwise they are
// written as one text joined by "; ".
void ApplyRecord(TagLib::PropertyMap& m, const TTaggerData& d, bool severalArtists)
{
    if (severalArtists || !d.artist) {
        ApplyText(m, d.artist, "ARTIST", {}, true);
    } else {
        SvBStr joined = ToBStr(FromBStr(*d.artist).split(TagLib::String(L"\a")).toString("; "));
        ApplyText(m, &joined, "ARTIST");
        SvFreeString(joined);
    }
    ApplyText(m, d.album, "ALBUM");
    ApplyText(m, d.title, "TITLE");
    ApplyText(m, d.genre, "GENRE");
    ApplyText(m, d.comment, "COMMENT");
    ApplyNumber(m, d.year, "DATE");
    ApplyNumber(m, d.tracknumber, "TRACKNUMBER");
    ApplyText(m, d.publisher, "LABEL", {"PUBLISHER", "ORGANIZATION"});
    ApplyText(m, d.albumartist, "ALBUMARTIST", {"ALBUM ARTIST"});
    ApplyText(m, d.lyrics, "LYRICS", {"UNSYNCEDLYRICS"});
    ApplyText(m, d.composer, "COMPOSER");
    ApplyText(m, d.copyright, "COPYRIGHT");
    ApplyText(m, d.bpm, "BPM");
}

template <class F>
int32_t Guarded(F&& body)
{
    try {
        std::lock_guard<std::mutex> lock(gLock);
        InstallCodePageHandlers();
        return body();
    } catch (...) {
        // Nothing may unwind into the caller, which is not C++.
        return kSvTagInternalError;
    }
}

} // namespace

SV_EXPORT int32_t ReadTag(SvBStr fn, TTaggerData* data)
{
    if (!fn || !data)
        return kSvTagBadArguments;
    return Guarded([&]() -> int32_t {
        TagLib::FileRef ref(PathOf(fn).c_str(), true, TagLib::AudioProperties::Fast);
        if (ref.isNull() || !HasAudio(ref))
            return kSvTagCannotOpen;
        TagLib::File* f = ref.file();
        const TTagLibSources src(f);
        TagLib::Tag* t = f->tag();

        // The file's own tags in reading order first, the generic view of
        // TagLib after them.
        const auto text = [&](std::initializer_list<const char*> keys, TagLib::String (TagLib::Tag::*generic)() const) {
            const TagLib::String v = src.First(keys);
            return v.isEmpty() && t ? (t->*generic)() : v;
        };
        const TagLib::StringList artists = src.Values("ARTIST");
        Store(data->artist, artists.isEmpty() ? (t ? t->artist() : TagLib::String()) : artists.toString("\a"));
        Store(data->album, text({"ALBUM"}, &TagLib::Tag::album));
        Store(data->title, text({"TITLE"}, &TagLib::Tag::title));
        Store(data->genre, text({"GENRE"}, &TagLib::Tag::genre));
        Store(data->comment, text({"COMMENT"}, &TagLib::Tag::comment));
        if (data->year) {
            *data->year = LeadingNumber(src.First("DATE"));
            if (*data->year == 0 && t)
                *data->year = t->year();
        }
        if (data->tracknumber) {
            *data->tracknumber = LeadingNumber(src.First("TRACKNUMBER"));
            if (*data->tracknumber == 0 && t)
                *data->tracknumber = t->track();
        }
        Store(data->replaygain_t, src.First("REPLAYGAIN_TRACK_GAIN"));
        Store(data->replaygain_a, src.First("REPLAYGAIN_ALBUM_GAIN"));
        Store(data->publisher, src.First({"LABEL", "PUBLISHER", "ORGANIZATION"}));
        Store(data->albumartist, src.First({"ALBUMARTIST", "ALBUM ARTIST"}));
        Store(data->lyrics, src.First({"LYRICS", "UNSYNCEDLYRICS"}));
        Store(data->composer, src.First("COMPOSER"));
        Store(data->copyright, src.First("COPYRIGHT"));
        Store(data->bpm, src.First("BPM"));
        if (data->need_picture && data->picture_data) {
            const TagLib::ByteVector pic = ReadCover(f);
            *data->picture_data = SvAllocStringByteLen(pic.data(), pic.size());
        }
        return kSvTagOk;
    });
}

SV_EXPORT int32_t WriteTag(SvBStr fn, TTaggerData* data)
{
    if (!fn || !data)
        return kSvTagBadArguments;
    return Guarded([&]() -> int32_t {
        const std::string path = PathOf(fn);
        const TWritableGuard writable(path);
        TagLib::FileRef ref(path.c_str(), true, TagLib::AudioProperties::Fast);
        if (ref.isNull() || !HasAudio(ref))
            return kSvTagCannotOpen;
        if (ref.file()->readOnly())
            return kSvTagSaveFailed;
        TTagLibTarget target(ref.file());
        TagLib::PropertyMap m = target.Properties();
        ApplyRecord(m, *data, target.SeveralArtists());
        target.SetProperties(m);
        return target.Save() ? kSvTagOk : kSvTagSaveFailed;
    });
}

SV_EXPORT int32_t WriteArtwork(SvBStr fn, SvBStr picture_data)
{
    if (!fn)
        return kSvTagBadArguments;
    return Guarded([&]() -> int32_t {
        const std::string path = PathOf(fn);
        const TWritableGuard writable(path);
        TagLib::FileRef ref(path.c_str(), true, TagLib::AudioProperties::Fast);
        if (ref.isNull() || !HasAudio(ref))
            return kSvTagCannotOpen;
        if (ref.file()->readOnly())
            return kSvTagSaveFailed;
        const TagLib::ByteVector pic(reinterpret_cast<const char*>(picture_data), SvStringByteLen(picture_data));
        if (!WriteCover(ref.file(), pic))
            return kSvTagUnsupported;
        TTagLibTarget target(ref.file());
        return target.Save() ? kSvTagOk : kSvTagSaveFailed;
    });
}

SV_EXPORT int32_t ReadAudioProperties(SvBStr fn, int32_t* length, int32_t* bitrate, int32_t* samplerate,
                                      int32_t* channels)
{
    for (int32_t* p : {length, bitrate, samplerate, channels})
        if (p)
            *p = 0;
    if (!fn)
        return kSvTagBadArguments;
    return Guarded([&]() -> int32_t {
        TagLib::FileRef ref(PathOf(fn).c_str(), true, TagLib::AudioProperties::Average);
        if (ref.isNull() || !ref.audioProperties())
            return kSvTagCannotOpen;
        const TagLib::AudioProperties* a = ref.audioProperties();
        if (length)
            *length = a->lengthInMilliseconds();
        if (bitrate)
            *bitrate = a->bitrate();
        if (samplerate)
            *samplerate = a->sampleRate();
        if (channels)
            *channels = a->channels();
        return kSvTagOk;
    });
}

SV_EXPORT void TagLib_SetTagCodePage(uint32_t new_cp)
{
    Guarded([&]() -> int32_t {
        SetTagCodePage(new_cp);
        return kSvTagOk;
    });
}
