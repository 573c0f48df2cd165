#pragma once

// TagLib strings to and from the strings of the library's boundary
// (sonvero_taglib_abi.h).

#include "platform/taglib/sonvero_taglib_abi.h"

#include <tbytevector.h>
#include <tstring.h>

inline TagLib::String FromBStr(const char16_t* s)
{
    const uint32_t n = SvStringByteLen(s) & ~1u;
    if (n == 0)
        return TagLib::String();
    return TagLib::String(TagLib::ByteVector(reinterpret_cast<const char*>(s), n), TagLib::String::UTF16LE);
}

inline SvBStr ToBStr(const TagLib::String& s)
{
    const TagLib::ByteVector v = s.data(TagLib::String::UTF16LE);
    return SvAllocStringByteLen(v.data(), v.size());
}
