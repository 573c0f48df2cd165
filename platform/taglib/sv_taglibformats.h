#pragma once

// Which of a file's tags are read, and which are written, per format.
//
// Reading looks at every tag a file carries, in the order the format's own
// tag comes first (MPEG: ID3v2, APE, ID3v1; FLAC: Xiph comment, ID3v2, ID3v1;
// WAV: ID3v2, RIFF INFO); other formats use TagLib's view of the file.
// Writing goes to the format's main tag, to an ID3v1 tag that is already
// there and, for MPEG, to an APE tag that is already there: in that tag only
// the items of the record's fields that it holds already are changed, so the
// additional track information in it stays as it is.
//
// A rewritten comment or lyrics frame of ID3v2 keeps the language and
// description of the frame it replaces. A track number keeps the total
// written after it ("3/12" becomes "5/12"). An ID3v2.3 tag stays 2.3, and
// its text frames with several values are written joined by "/", as v2.3
// readers expect (a v2.3 text read back is one value: "AC/DC" is one artist).
//
// Called with the library's lock held.

#include "platform/taglib/sonvero_taglib_abi.h"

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
    // Applies the fields of the record whose pointers are set to the tags
    // in memory (see above).
    void Apply(const TTaggerData& d);
    // Renders the tags (and pictures) changed in memory into the file's
    // stream.
    bool Save();

private:
    TagLib::PropertyMap Properties() const;
    void SetProperties(const TagLib::PropertyMap& m);
    // False for tags with one artist text (ASF).
    bool SeveralArtists() const;

    TagLib::File* FFile;
};

// Leading decimal digits of a DATE or TRACKNUMBER value ("2004-05-01",
// "3/12"); 0 when there are none.
uintptr_t LeadingNumber(const TagLib::String& s);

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
