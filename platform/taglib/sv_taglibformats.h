#pragma once

// Which of a file's tags are read, and which one is written, per format.
//
// Reading looks at every tag a file carries, in the order the format's own
// tag comes first (MPEG: ID3v2, APE, ID3v1; FLAC: Xiph comment, ID3v2, ID3v1;
// WAV: ID3v2, RIFF INFO); other formats use TagLib's view of the file.
// Writing goes to the format's main tag. An MPEG file keeps its APE tag as it
// is (it may hold the additional track information); only ID3v2 and an ID3v1
// tag that is already there are rewritten.
//
// Called with the library's lock held.

#include <tfile.h>
#include <tpropertymap.h>

#include <initializer_list>
#include <string>
#include <vector>

class TTagLibSources {
public:
    explicit TTagLibSources(TagLib::File* f);
    // The values of the first tag that has the key; empty when none does.
    TagLib::StringList Values(const char* key) const;
    // The first value of the first tag that has one of the keys (a tag's
    // keys are tried in the given order before the next tag).
    TagLib::String First(std::initializer_list<const char*> keys) const;
    TagLib::String First(const char* key) const { return First({key}); }

private:
    std::vector<TagLib::PropertyMap> FMaps;
};

class TTagLibTarget {
public:
    explicit TTagLibTarget(TagLib::File* f) : FFile(f) {}
    TagLib::PropertyMap Properties() const;
    void SetProperties(const TagLib::PropertyMap& m);
    // False for tags with one artist text (ASF).
    bool SeveralArtists() const;
    // Writes the tags (and pictures) changed in memory.
    bool Save();

private:
    TagLib::File* FFile;
};

// Gives a file without its owner's write permission that permission for the
// object's lifetime, and takes it away again afterwards.
class TWritableGuard {
public:
    explicit TWritableGuard(const std::string& path);
    ~TWritableGuard();
    TWritableGuard(const TWritableGuard&) = delete;
    TWritableGuard& operator=(const TWritableGuard&) = delete;

private:
    std::string FPath;
    unsigned FMode = 0;
    bool FChanged = false;
};
