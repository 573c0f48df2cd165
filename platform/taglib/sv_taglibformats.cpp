#include "platform/taglib/sv_taglibformats.h"

#include "platform/taglib/sv_taglibbstr.h"

#include <aifffile.h>
#include <asffile.h>
#include <apefile.h>
#include <apetag.h>
#include <commentsframe.h>
#include <flacfile.h>
#include <id3v1tag.h>
#include <id3v2tag.h>
#include <infotag.h>
#include <mp4file.h>
#include <mp4tag.h>
#include <mpcfile.h>
#include <mpegfile.h>
#include <textidentificationframe.h>
#include <trueaudiofile.h>
#include <unsynchronizedlyricsframe.h>
#include <wavfile.h>
#include <wavpackfile.h>
#include <xiphcomment.h>

#include <sys/stat.h>

namespace {

template <class T>
void AddMap(std::vector<TagLib::PropertyMap>& maps, const T* tag)
{
    if (tag)
        maps.push_back(tag->properties());
}

// iTunes free-form atoms TagLib's own mapping leaves out (replay gain and
// the like), under their upper-case names.
TagLib::PropertyMap Mp4FreeForm(const TagLib::MP4::Tag* t)
{
    static const TagLib::String kPrefix("----:com.apple.iTunes:");
    TagLib::PropertyMap m;
    if (!t)
        return m;
    for (const auto& [key, item] : t->itemMap())
        if (key.startsWith(kPrefix)) {
            const TagLib::StringList values = item.toStringList();
            if (!values.isEmpty())
                m.insert(key.substr(kPrefix.size()).upper(), values);
        }
    return m;
}

// ---- The write record ----

// The key a field's value stands under: key, else the first alias the map
// holds (the reader's order).
TagLib::String AppliedKey(const TagLib::PropertyMap& m, const char* key, std::initializer_list<const char*> aliases)
{
    if (m.contains(key) && !m[key].isEmpty())
        return key;
    for (const char* alias : aliases)
        if (m.contains(alias) && !m[alias].isEmpty())
            return alias;
    return key;
}

// A text field of the write record: null leaves the item alone, empty removes
// it together with the keys other taggers keep the same value under. A value
// goes back under the key it was read from (the first of key and aliases the
// map holds, the reader's order), so a field another program named
// ORGANIZATION stays ORGANIZATION; a value that did not change leaves the map
// as it is, and a new field takes key.
void ApplyText(TagLib::PropertyMap& m, SvBStr* p, const char* key, std::initializer_list<const char*> aliases = {},
               bool several = false)
{
    if (!p)
        return;
    const TagLib::String v = FromBStr(*p);
    TagLib::StringList values;
    if (several) {
        for (const TagLib::String& part : v.split(TagLib::String(L"\a")))
            if (!part.isEmpty())
                values.append(part);
    } else if (!v.isEmpty()) {
        values.append(v);
    }
    if (values.isEmpty()) {
        m.erase(key);
        for (const char* alias : aliases)
            m.erase(alias);
        return;
    }
    const TagLib::String readFrom = AppliedKey(m, key, aliases);
    if (!m.contains(readFrom) || m[readFrom].isEmpty()) {
        m.replace(key, values);
        return;
    }
    const TagLib::StringList old = m[readFrom];
    if (old == values)
        return;
    m.replace(readFrom, values);
    // The same old value kept under the other names is a copy of this one.
    for (const char* name : aliases)
        if (TagLib::String(name) != readFrom && m.contains(name) && m[name] == old)
            m.erase(name);
}

// A number field: 0 removes the item; a value whose leading number already
// matches stays as written ("2004-05-01" for 2004, "3/12" for 3). With
// keepTotal, a "/total" after the old number stays after the new one.
void ApplyNumber(TagLib::PropertyMap& m, uintptr_t* p, const char* key, bool keepTotal = false)
{
    if (!p)
        return;
    if (*p == 0) {
        m.erase(key);
        return;
    }
    TagLib::String value = TagLib::String::number(static_cast<int>(*p & 0x7FFFFFFF));
    if (m.contains(key) && !m[key].isEmpty()) {
        const TagLib::String old = m[key].front();
        if (LeadingNumber(old) == *p)
            return;
        const int slash = old.find("/");
        if (keepTotal && slash >= 0)
            value += old.substr(static_cast<unsigned>(slash));
    }
    m.replace(key, TagLib::StringList(value));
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
    ApplyNumber(m, d.tracknumber, "TRACKNUMBER", true);
    ApplyText(m, d.publisher, "LABEL", {"PUBLISHER", "ORGANIZATION"});
    ApplyText(m, d.albumartist, "ALBUMARTIST", {"ALBUM ARTIST"});
    ApplyText(m, d.lyrics, "LYRICS", {"UNSYNCEDLYRICS"});
    ApplyText(m, d.composer, "COMPOSER");
    ApplyText(m, d.copyright, "COPYRIGHT");
    ApplyText(m, d.bpm, "BPM");
}

// ---- An APE tag beside ID3v2 ----

// A record field, the key it has in the applied property map, and the APE
// items that hold it (TagLib's map calls "Track" TRACKNUMBER, "Year" DATE).
struct TApeField {
    bool Set;
    const char* Key;
    std::initializer_list<const char*> Items;
};

// Only the items of the record's fields that the tag holds change; BPM is
// left out, since the tag's BPM item is the additional information's.
void ApplyToApe(TagLib::APE::Tag* ape, const TTaggerData& d)
{
    TagLib::PropertyMap m = ape->properties();
    ApplyRecord(m, d, true);
    const TApeField fields[] = {
        {d.artist != nullptr, "ARTIST", {"ARTIST"}},
        {d.album != nullptr, "ALBUM", {"ALBUM"}},
        {d.title != nullptr, "TITLE", {"TITLE"}},
        {d.genre != nullptr, "GENRE", {"GENRE"}},
        {d.comment != nullptr, "COMMENT", {"COMMENT"}},
        {d.year != nullptr, "DATE", {"YEAR"}},
        {d.tracknumber != nullptr, "TRACKNUMBER", {"TRACK"}},
        {d.publisher != nullptr, "LABEL", {"LABEL", "PUBLISHER", "ORGANIZATION"}},
        {d.albumartist != nullptr, "ALBUMARTIST", {"ALBUM ARTIST", "ALBUMARTIST"}},
        {d.lyrics != nullptr, "LYRICS", {"LYRICS", "UNSYNCEDLYRICS"}},
        {d.composer != nullptr, "COMPOSER", {"COMPOSER"}},
        {d.copyright != nullptr, "COPYRIGHT", {"COPYRIGHT"}},
    };
    for (const TApeField& f : fields) {
        if (!f.Set)
            continue;
        const TagLib::String key = AppliedKey(m, f.Key, f.Items);
        const TagLib::StringList values = m.contains(key) ? m[key] : TagLib::StringList();
        // The first item the tag holds takes the value; later items that held
        // the same old value are its copies and go, others stay as they are.
        TagLib::StringList placedOld;
        bool placed = false;
        for (const char* name : f.Items) {
            const auto& items = ape->itemListMap();
            const auto it = items.find(name);
            if (it == items.end() || it->second.type() != TagLib::APE::Item::Text)
                continue;
            const TagLib::String itemKey = it->second.key();
            const TagLib::StringList itemValues = it->second.values();
            if (values.isEmpty() || (placed && itemValues == placedOld)) {
                ape->removeItem(itemKey);
            } else if (!placed) {
                placedOld = itemValues;
                if (itemValues != values)
                    ape->setItem(itemKey, TagLib::APE::Item(itemKey, values));
                placed = true;
            }
        }
    }
}

// ---- ID3v2 frames the property map rewrites ----

std::vector<TagLib::ID3v2::Tag*> Id3v2Tags(TagLib::File* f)
{
    TagLib::ID3v2::Tag* t = nullptr;
    if (auto* m = dynamic_cast<TagLib::MPEG::File*>(f))
        t = m->ID3v2Tag();
    else if (auto* w = dynamic_cast<TagLib::RIFF::WAV::File*>(f))
        t = w->ID3v2Tag();
    else if (auto* a = dynamic_cast<TagLib::RIFF::AIFF::File*>(f))
        t = a->tag();
    else if (auto* tta = dynamic_cast<TagLib::TrueAudio::File*>(f))
        t = tta->ID3v2Tag();
    if (!t)
        return {};
    return {t};
}

// The COMM and USLT frames that stand for COMMENT and LYRICS in TagLib's map:
// those without a description or with the key itself as description.
bool IsPlainTextFrame(const TagLib::String& description, const char* key)
{
    return description.isEmpty() || description.upper() == key;
}

struct TFrameLook {
    bool Found = false;
    TagLib::ByteVector Language;
    TagLib::String Description;
};

struct TKeptLooks {
    TagLib::ID3v2::Tag* Tag;
    TFrameLook Comment;
    TFrameLook Lyrics;
};

std::vector<TKeptLooks> KeepLooks(TagLib::File* f)
{
    std::vector<TKeptLooks> kept;
    for (TagLib::ID3v2::Tag* t : Id3v2Tags(f)) {
        TKeptLooks k{t, {}, {}};
        for (TagLib::ID3v2::Frame* fr : t->frameList("COMM"))
            if (auto* c = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(fr);
                c && !k.Comment.Found && IsPlainTextFrame(c->description(), "COMMENT"))
                k.Comment = {true, c->language(), c->description()};
        for (TagLib::ID3v2::Frame* fr : t->frameList("USLT"))
            if (auto* u = dynamic_cast<TagLib::ID3v2::UnsynchronizedLyricsFrame*>(fr);
                u && !k.Lyrics.Found && IsPlainTextFrame(u->description(), "LYRICS"))
                k.Lyrics = {true, u->language(), u->description()};
        kept.push_back(k);
    }
    return kept;
}

void RestoreLooks(const std::vector<TKeptLooks>& kept)
{
    for (const TKeptLooks& k : kept) {
        if (k.Comment.Found)
            for (TagLib::ID3v2::Frame* fr : k.Tag->frameList("COMM"))
                if (auto* c = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(fr);
                    c && IsPlainTextFrame(c->description(), "COMMENT")) {
                    c->setLanguage(k.Comment.Language);
                    c->setDescription(k.Comment.Description);
                }
        if (k.Lyrics.Found)
            for (TagLib::ID3v2::Frame* fr : k.Tag->frameList("USLT"))
                if (auto* u = dynamic_cast<TagLib::ID3v2::UnsynchronizedLyricsFrame*>(fr);
                    u && IsPlainTextFrame(u->description(), "LYRICS")) {
                    u->setLanguage(k.Lyrics.Language);
                    u->setDescription(k.Lyrics.Description);
                }
    }
}

// v2.3 has no separator between the values of a text frame; its readers
// stop at the first terminator. Frames of pairs and the genre (which TagLib
// converts itself) are left alone.
void JoinValuesForV23(TagLib::ID3v2::Tag* t)
{
    for (TagLib::ID3v2::Frame* fr : t->frameList()) {
        auto* text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(fr);
        if (!text || dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(fr))
            continue;
        const TagLib::ByteVector id = fr->frameID();
        if (id == "TIPL" || id == "TMCL" || id == "IPLS" || id == "TCON")
            continue;
        const TagLib::StringList values = text->fieldList();
        if (values.size() > 1)
            text->setText(values.toString("/"));
    }
}

} // namespace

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

TTagLibSources::TTagLibSources(TagLib::File* f)
{
    if (auto* m = dynamic_cast<TagLib::MPEG::File*>(f)) {
        if (m->hasID3v2Tag())
            AddMap(FMaps, m->ID3v2Tag());
        if (m->hasAPETag())
            AddMap(FMaps, m->APETag());
        if (m->hasID3v1Tag())
            AddMap(FMaps, m->ID3v1Tag());
    } else if (auto* fl = dynamic_cast<TagLib::FLAC::File*>(f)) {
        if (fl->hasXiphComment())
            AddMap(FMaps, fl->xiphComment());
        if (fl->hasID3v2Tag())
            AddMap(FMaps, fl->ID3v2Tag());
        if (fl->hasID3v1Tag())
            AddMap(FMaps, fl->ID3v1Tag());
    } else if (auto* w = dynamic_cast<TagLib::RIFF::WAV::File*>(f)) {
        if (w->hasID3v2Tag())
            AddMap(FMaps, w->ID3v2Tag());
        if (w->hasInfoTag())
            AddMap(FMaps, w->InfoTag());
    } else if (auto* tta = dynamic_cast<TagLib::TrueAudio::File*>(f)) {
        if (tta->hasID3v2Tag())
            AddMap(FMaps, tta->ID3v2Tag());
        if (tta->hasID3v1Tag())
            AddMap(FMaps, tta->ID3v1Tag());
    } else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(f)) {
        FMaps.push_back(f->properties());
        FMaps.push_back(Mp4FreeForm(mp4->tag()));
    } else {
        FMaps.push_back(f->properties());
    }
}

TagLib::StringList TTagLibSources::Values(const char* key) const
{
    for (const TagLib::PropertyMap& m : FMaps) {
        const auto it = m.find(key);
        if (it != m.end() && !it->second.isEmpty() && !it->second.front().isEmpty())
            return it->second;
    }
    return TagLib::StringList();
}

TagLib::String TTagLibSources::First(std::initializer_list<const char*> keys) const
{
    for (const TagLib::PropertyMap& m : FMaps)
        for (const char* key : keys) {
            const auto it = m.find(key);
            if (it != m.end() && !it->second.isEmpty() && !it->second.front().isEmpty())
                return it->second.front();
        }
    return TagLib::String();
}

TagLib::PropertyMap TTagLibTarget::Properties() const
{
    // Never the file-level view for MPEG and FLAC: it may come from the APE
    // or ID3v1 tag and would copy their items into the main tag.
    if (auto* m = dynamic_cast<TagLib::MPEG::File*>(FFile))
        return m->ID3v2Tag(true)->properties();
    if (auto* fl = dynamic_cast<TagLib::FLAC::File*>(FFile))
        return fl->xiphComment(true)->properties();
    return FFile->properties();
}

void TTagLibTarget::SetProperties(const TagLib::PropertyMap& props)
{
    if (auto* m = dynamic_cast<TagLib::MPEG::File*>(FFile)) {
        m->ID3v2Tag(true)->setProperties(props);
        if (m->hasID3v1Tag())
            m->ID3v1Tag()->setProperties(props);
    } else if (auto* fl = dynamic_cast<TagLib::FLAC::File*>(FFile)) {
        fl->xiphComment(true)->setProperties(props);
    } else {
        FFile->setProperties(props);
    }
}

void TTagLibTarget::Apply(const TTaggerData& d)
{
    TagLib::PropertyMap m = Properties();
    const std::vector<TKeptLooks> looks = KeepLooks(FFile);
    ApplyRecord(m, d, SeveralArtists());
    SetProperties(m);
    RestoreLooks(looks);
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(FFile); mpeg && mpeg->hasAPETag())
        ApplyToApe(mpeg->APETag(), d);
}

bool TTagLibTarget::SeveralArtists() const
{
    return dynamic_cast<TagLib::ASF::File*>(FFile) == nullptr;
}

bool TTagLibTarget::Save()
{
    if (auto* m = dynamic_cast<TagLib::MPEG::File*>(FFile)) {
        int tags = TagLib::MPEG::File::ID3v2;
        if (m->hasID3v1Tag())
            tags |= TagLib::MPEG::File::ID3v1;
        if (m->hasAPETag())
            tags |= TagLib::MPEG::File::APE;
        // An existing ID3v2.3 tag stays 2.3, for players that read no 2.4.
        const bool v23 = m->hasID3v2Tag() && m->ID3v2Tag()->header()->majorVersion() == 3;
        if (v23)
            JoinValuesForV23(m->ID3v2Tag());
        return m->save(tags, TagLib::File::StripNone, v23 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4,
                       TagLib::File::DoNotDuplicate);
    }
    return FFile->save();
}

TWritableGuard::TWritableGuard(const std::string& path) : FPath(path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR))
        return;
    if (::chmod(path.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0) {
        FMode = st.st_mode & 07777;
        FChanged = true;
    }
}

TWritableGuard::~TWritableGuard()
{
    if (FChanged)
        ::chmod(FPath.c_str(), FMode);
}
