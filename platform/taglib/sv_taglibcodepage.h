#pragma once

// 8-bit ID3 text in the Windows code page the programs run with: ID3v1
// fields are read and written in it, ISO-8859-1 frames of ID3v2 are read in
// it. Windows-1252 until told otherwise.
//
// Decoding may run on several threads at once; SetTagCodePage runs alone
// (the library's lock held for writing).

#include <cstdint>

// Puts our string handlers into TagLib; once is enough, later calls return.
void InstallCodePageHandlers();
// 0 is the default, 1252. A code page iconv does not know leaves the current
// one in force.
void SetTagCodePage(uint32_t cp);
