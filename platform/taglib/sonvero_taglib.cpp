// libsonvero_taglib.so: the five exports of the tag library over TagLib, and
// the one that hands it the caller's save Cancel.
//
// The exports that only read files (ReadTag, ReadAudioProperties) run in
// parallel: TagLib keeps no state between files but our string handlers,
// which are installed once. Writes and the code-page change run alone
// under the library-wide lock.
//
// TagLib never writes a file directly: it reads and saves through a stream
// that keeps its changes in memory (sv_taglibstream.h), whose Commit changes
// the file in place or replaces it by a copy, and leaves it byte-identical
// when that fails.

#include "platform/fs/sv_savecancel.h"
#include "platform/taglib/sonvero_taglib_abi.h"
#include "platform/taglib/sv_taglibbstr.h"
#include "platform/taglib/sv_taglibcodepage.h"
#include "platform/taglib/sv_taglibformats.h"
#include "platform/taglib/sv_taglibpictures.h"
#include "platform/taglib/sv_taglibstream.h"

#include <aifffile.h>
#include <apefile.h>
#include <asffile.h>
#include <fileref.h>
#include <flacfile.h>
#include <mp4file.h>
#include <mpcfile.h>
#include <mpegfile.h>
#include <oggflacfile.h>
#include <opusfile.h>
#include <speexfile.h>
#include <tfile.h>
#include <trueaudiofile.h>
#include <vorbisfile.h>
#include <wavpackfile.h>
#include <tpropertymap.h>
#include <tstring.h>
#include <wavfile.h>

#include <mutex>
#include <shared_mutex>
#include <string>

#define SV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::shared_mutex gLock;

void Store(SvBStr* p, const TagLib::String& s)
{
    if (p)
        *p = ToBStr(s);
}

std::string PathOf(SvBStr fn)
{
    return FromBStr(fn).to8Bit(true);
}

// Tags are only written into files TagLib found audio in: a text file named
// .mp3 would otherwise get an ID3v2 tag put in front of it.
bool HasAudio(TagLib::FileRef& ref)
{
    const TagLib::AudioProperties* a = ref.audioProperties();
    return a && a->sampleRate() > 0;
}

// The format by the file's contents, for a file whose extension names
// another one (FLAC data named .mp3, MP3 data named .wav). The formats with a
// fixed mark at the start first; MPEG, whose frame sync may turn up in any
// data, last.
TagLib::File* FileByContent(TagLib::IOStream* s, TagLib::AudioProperties::ReadStyle style)
{
    using RS = TagLib::AudioProperties::ReadStyle;
    struct TFormat {
        bool (*Supported)(TagLib::IOStream*);
        TagLib::File* (*Make)(TagLib::IOStream*, RS);
    };
    static const TFormat kFormats[] = {
        {TagLib::FLAC::File::isSupported,
         [](TagLib::IOStream* io, RS st) -> TagLib::File* {
             return new TagLib::FLAC::File(io, TagLib::ID3v2::FrameFactory::instance(), true, st);
         }},
        {TagLib::RIFF::WAV::File::isSupported,
         [](TagLib::IOStream* io, RS st) -> TagLib::File* { return new TagLib::RIFF::WAV::File(io, true, st); }},
        {TagLib::RIFF::AIFF::File::isSupported,
         [](TagLib::IOStream* io, RS st) -> TagLib::File* { return new TagLib::RIFF::AIFF::File(io, true, st); }},
        {TagLib::Ogg::Vorbis::File::isSupported,
         [](TagLib::IOStream* io, RS st) -> TagLib::File* { return new TagLib::Ogg::Vorbis::File(io, true, st); }},
        {TagLib::Ogg::Opus::File::isSupported,
         [](TagLib::IOStream* io, RS st) -> TagLib::File* { return new TagLib::Ogg::Opus::File(io, true, st); }},
        {TagLib::Ogg::FLAC::File::isSupported,
         [](TagLib::IOStream* io, RS st) -> TagLib::File* { return new TagLib::Ogg::FLAC::File(io, true, st); }},
        {TagLib::Ogg::Speex::File::isSupported,
         [](TagLib::IOStream* io, RS st) -> TagLib::File* { return new TagLib::Ogg::Speex::File(io, true, st); }},
        {TagLib::MP4::File::isSupported,
         [](TagLib::IOStream* io, RS st) -> TagLib::File* { return new TagLib::MP4::File(io, true, st); }},
        {TagLib::ASF::File::isSupported,
         [](TagLib::IOStream* io, RS st) -> TagLib::File* { return new TagLib::ASF::File(io, true, st); }},
        {TagLib::APE::File::isSupported,
         [](TagLib::IOStream* io, RS st) -> TagLib::File* { return new TagLib::APE::File(io, true, st); }},
        {TagLib::MPC::File::isSupported,
         [](TagLib::IOStream* io, RS st) -> TagLib::File* { return new TagLib::MPC::File(io, true, st); }},
        {TagLib::WavPack::File::isSupported,
         [](TagLib::IOStream* io, RS st) -> TagLib::File* { return new TagLib::WavPack::File(io, true, st); }},
        {TagLib::TrueAudio::File::isSupported,
         [](TagLib::IOStream* io, RS st) -> TagLib::File* { return new TagLib::TrueAudio::File(io, true, st); }},
        {TagLib::MPEG::File::isSupported,
         [](TagLib::IOStream* io, RS st) -> TagLib::File* {
             return new TagLib::MPEG::File(io, TagLib::ID3v2::FrameFactory::instance(), true, st);
         }},
    };
    for (const TFormat& f : kFormats) {
        s->seek(0);
        if (!f.Supported(s))
            continue;
        s->seek(0);
        TagLib::File* file = f.Make(s, style);
        if (file->isValid())
            return file;
        delete file;
    }
    return nullptr;
}

// The file as its extension says, or, when that finds no audio in it, as
// its contents say; the extension's answer when neither does.
TagLib::FileRef OpenRef(TTagFileStream& stream, TagLib::AudioProperties::ReadStyle style)
{
    TagLib::FileRef ref(&stream, true, style);
    if (!ref.isNull() && HasAudio(ref))
        return ref;
    if (TagLib::File* f = FileByContent(&stream, style)) {
        TagLib::FileRef byContent(f);
        if (HasAudio(byContent))
            return byContent;
    }
    stream.seek(0);
    return ref;
}

// A WAV file cut short in its audio (an interrupted recording, a copy that
// ran out of space) has chunks TagLib reads but no audio it accepts; the tags
// in front of the audio are still intact and are read.
bool IsCutShortWav(TagLib::FileRef& ref, TTagFileStream& stream)
{
    if (!dynamic_cast<TagLib::RIFF::WAV::File*>(ref.file()))
        return false;
    stream.seek(0);
    const TagLib::ByteVector header = stream.readBlock(12);
    return header.size() == 12 && header.startsWith("RIFF") && header.containsAt("WAVE", 8);
}

enum class TAccess { Reading, Writing };

template <class F>
int32_t Guarded(TAccess access, F&& body)
{
    try {
        InstallCodePageHandlers();
        if (access == TAccess::Reading) {
            std::shared_lock lock(gLock);
            return body();
        }
        std::unique_lock lock(gLock);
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
    return Guarded(TAccess::Reading, [&]() -> int32_t {
        std::string err;
        const std::unique_ptr<TTagFileStream> stream = TTagFileStream::Open(PathOf(fn), &err);
        if (!stream)
            return kSvTagCannotOpen;
        TagLib::FileRef ref = OpenRef(*stream, TagLib::AudioProperties::Fast);
        if (ref.isNull() || (!HasAudio(ref) && !IsCutShortWav(ref, *stream)))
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
    return Guarded(TAccess::Writing, [&]() -> int32_t {
        std::string err;
        const std::unique_ptr<TTagFileStream> stream = TTagFileStream::Open(PathOf(fn), &err);
        if (!stream)
            return kSvTagCannotOpen;
        TagLib::FileRef ref = OpenRef(*stream, TagLib::AudioProperties::Fast);
        if (ref.isNull() || !HasAudio(ref))
            return kSvTagCannotOpen;
        TTagLibTarget target(ref.file());
        target.Apply(*data);
        if (!target.Save())
            return kSvTagSaveFailed;
        return stream->Commit(&err) ? kSvTagOk : kSvTagSaveFailed;
    });
}

SV_EXPORT int32_t WriteArtwork(SvBStr fn, SvBStr picture_data)
{
    if (!fn)
        return kSvTagBadArguments;
    return Guarded(TAccess::Writing, [&]() -> int32_t {
        std::string err;
        const std::unique_ptr<TTagFileStream> stream = TTagFileStream::Open(PathOf(fn), &err);
        if (!stream)
            return kSvTagCannotOpen;
        TagLib::FileRef ref = OpenRef(*stream, TagLib::AudioProperties::Fast);
        if (ref.isNull() || !HasAudio(ref))
            return kSvTagCannotOpen;
        const TagLib::ByteVector pic(reinterpret_cast<const char*>(picture_data), SvStringByteLen(picture_data));
        if (!WriteCover(ref.file(), pic))
            return kSvTagUnsupported;
        TTagLibTarget target(ref.file());
        if (!target.Save())
            return kSvTagSaveFailed;
        return stream->Commit(&err) ? kSvTagOk : kSvTagSaveFailed;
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
    return Guarded(TAccess::Reading, [&]() -> int32_t {
        std::string err;
        const std::unique_ptr<TTagFileStream> stream = TTagFileStream::Open(PathOf(fn), &err);
        if (!stream)
            return kSvTagCannotOpen;
        TagLib::FileRef ref = OpenRef(*stream, TagLib::AudioProperties::Average);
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
    Guarded(TAccess::Writing, [&]() -> int32_t {
        SetTagCodePage(new_cp);
        return kSvTagOk;
    });
}

SV_EXPORT void TagLib_SetSaveCancel(std::atomic<uint32_t>* state)
{
    SetThreadSaveCancelState(state);
}
