#pragma once

// The call interface of libsonvero_taglib.so, shared by the library and by
// the binding that loads it at run time (Common/database/sv_taglibbinding.h).
// Plain C++ with C linkage for the exports: no Qt on either side of it.
//
// Strings that cross the boundary (SvBStr) point at UTF-16 text; the 32-bit
// byte length of the text lies in the 4 bytes before it and a 16-bit NUL
// follows it. A string may also carry raw bytes (the picture), in which case
// the byte length may be odd. Both sides allocate and free them with the C
// allocator through the helpers below, so a string made on one side can be
// freed on the other. A null SvBStr is an empty string.
//
// Ownership: the caller allocates and frees the file name and every string it
// passes in. Every string the library returns is allocated by the library and
// freed by the caller. Output variables must hold null before a read: the
// library stores into them without freeing what they held.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

using SvBStr = char16_t*;

// byteLen bytes copied from data (zero-filled when data is null) plus the
// terminating NUL. Null when the memory cannot be had.
inline SvBStr SvAllocStringByteLen(const void* data, uint32_t byteLen)
{
    const size_t total = sizeof(uint32_t) + static_cast<size_t>(byteLen) + sizeof(char16_t);
    auto* block = static_cast<unsigned char*>(std::malloc(total));
    if (!block)
        return nullptr;
    std::memcpy(block, &byteLen, sizeof byteLen);
    unsigned char* text = block + sizeof(uint32_t);
    if (data && byteLen)
        std::memcpy(text, data, byteLen);
    else
        std::memset(text, 0, byteLen);
    text[byteLen] = 0;
    text[byteLen + 1] = 0;
    return reinterpret_cast<SvBStr>(text);
}

// chars UTF-16 code units of text.
inline SvBStr SvAllocString(const char16_t* text, uint32_t chars)
{
    if (chars > UINT32_MAX / 2)
        return nullptr;
    return SvAllocStringByteLen(text, chars * 2u);
}

inline uint32_t SvStringByteLen(const char16_t* s)
{
    if (!s)
        return 0;
    uint32_t len;
    std::memcpy(&len, reinterpret_cast<const unsigned char*>(s) - sizeof(uint32_t), sizeof len);
    return len;
}

inline void SvFreeString(SvBStr s)
{
    if (s)
        std::free(reinterpret_cast<unsigned char*>(s) - sizeof(uint32_t));
}

// The record of ReadTag and WriteTag, 136 bytes. Each text field is the
// address of a caller-owned SvBStr variable, each number field the address of
// a caller-owned unsigned pointer-sized integer.
//
// ReadTag stores into every field whose pointer is not null; the picture only
// when need_picture is set. WriteTag writes every field whose pointer is not
// null (an empty text or a 0 number removes that tag item) and leaves the
// items of null fields as they are; it ignores need_picture and picture_data
// (pictures go through WriteArtwork).
struct TTaggerData {
    int32_t need_picture;  // 0 false, -1 true
    SvBStr* picture_data;  // raw picture bytes
    SvBStr* artist;        // several artists separated by BEL (U+0007)
    SvBStr* album;
    SvBStr* title;
    SvBStr* genre;
    SvBStr* comment;
    uintptr_t* year;
    uintptr_t* tracknumber;
    SvBStr* replaygain_t;  // read only
    SvBStr* replaygain_a;  // read only
    SvBStr* publisher;
    SvBStr* albumartist;
    SvBStr* lyrics;
    SvBStr* composer;
    SvBStr* copyright;
    SvBStr* bpm;
};

static_assert(sizeof(void*) == 8, "the record layout is the 64-bit one");
static_assert(offsetof(TTaggerData, picture_data) == 8);
static_assert(offsetof(TTaggerData, year) == 56);
static_assert(offsetof(TTaggerData, replaygain_t) == 72);
static_assert(offsetof(TTaggerData, bpm) == 128);
static_assert(sizeof(TTaggerData) == 136);

// Results of the library. The binding itself answers -5 for an operation the
// library did not provide.
constexpr int32_t kSvTagOk = 0;
constexpr int32_t kSvTagBadArguments = -1;  // null file name or record
constexpr int32_t kSvTagCannotOpen = -2;    // missing, unreadable, or a format TagLib does not know
constexpr int32_t kSvTagSaveFailed = -3;    // the file could not be written
constexpr int32_t kSvTagUnsupported = -4;   // the format holds no pictures
constexpr int32_t kSvTagNotBound = -5;      // binding only
constexpr int32_t kSvTagInternalError = -6; // TagLib or memory failed

extern "C" {
// fn: the file name (UTF-16). Result 0 on success.
typedef int32_t (*TReadTag)(SvBStr fn, TTaggerData* data);
typedef int32_t (*TWriteTag)(SvBStr fn, TTaggerData* data);
// Replaces the front cover by picture_data's bytes; an empty string removes
// the front cover.
typedef int32_t (*TWriteArtwork)(SvBStr fn, SvBStr picture_data);
// length in milliseconds, bitrate in kbit/s, samplerate in Hz. All four are
// set to 0 first; null pointers are skipped.
typedef int32_t (*TReadProperties)(SvBStr fn, int32_t* length, int32_t* bitrate, int32_t* samplerate,
                                   int32_t* channels);
// The Windows code page that 8-bit ID3 text (ID3v1, ID3v2 ISO-8859-1 frames)
// is read and ID3v1 is written in; 0 restores the default, 1252.
typedef void (*TTagLibSetCodePage)(uint32_t new_cp);
// Besides the five: the state word of the caller's save Cancel
// (platform/fs/sv_savecancel.h) for the writes the calling thread makes
// next; null ends it. A write whose Cancel came before it changed the file
// drops its work and fails with kSvTagSaveFailed, the file as it was.
typedef void (*TTagLibSetSaveCancel)(std::atomic<uint32_t>* state);
}

// The library's file name in the program folder and its export names.
constexpr const char* kSvTagLibFileName = "libsonvero_taglib.so";
constexpr const char* kSvExportReadTag = "ReadTag";
constexpr const char* kSvExportWriteTag = "WriteTag";
constexpr const char* kSvExportWriteArtwork = "WriteArtwork";
constexpr const char* kSvExportReadAudioProperties = "ReadAudioProperties";
constexpr const char* kSvExportSetCodePage = "TagLib_SetTagCodePage";
constexpr const char* kSvExportSetSaveCancel = "TagLib_SetSaveCancel";
