#include "platform/taglib/sv_taglibformats.h"

#include <aifffile.h>
#include <asffile.h>
#include <apefile.h>
#include <apetag.h>
#include <flacfile.h>
#include <id3v1tag.h>
#include <id3v2tag.h>
#include <infotag.h>
#include <mp4file.h>
#include <mp4tag.h>
#include <mpcfile.h>
#include <mpegfile.h>
#include <trueaudiofile.h>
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

} // namespace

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
        // An existing ID3v2.3 tag stays 2.3, for players that read no 2.4.
        const TagLib::ID3v2::Version version =
            m->hasID3v2Tag() && m->ID3v2Tag()->header()->majorVersion() == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
        return m->save(tags, TagLib::File::StripNone, version, TagLib::File::DoNotDuplicate);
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
