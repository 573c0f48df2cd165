#pragma once

// Shell folder identifiers mapped to the XDG folders of this platform.

#include <QString>

constexpr int CSIDL_PERSONAL = 5;           // documents
constexpr int CSIDL_MYMUSIC = 13;
constexpr int CSIDL_MYVIDEO = 14;
constexpr int CSIDL_DESKTOPDIRECTORY = 16;
constexpr int CSIDL_APPDATA = 26;           // $XDG_DATA_HOME
constexpr int CSIDL_LOCAL_APPDATA = 28;     // $XDG_DATA_HOME as well
constexpr int CSIDL_COMMON_APPDATA = 35;    // /var/lib
constexpr int CSIDL_MYPICTURES = 39;

// The folder for csidl with a trailing '/'; empty for an identifier without
// a folder here. Flag bits above the low byte (create, no-verify) are ignored.
// Reads the environment on every call, so it follows XDG_* changes.
QString SpecialFolderPath(int csidl);
