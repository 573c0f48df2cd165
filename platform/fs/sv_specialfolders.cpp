/*
 * Turns a numeric folder identifier into a path, taken from Qt's standard locations or a fixed
 * system folder, and makes a non-empty result end with a slash.
 */
#include "platform/fs/sv_specialfolders.h"

#include <QStandardPaths>

QString SpecialFolderPath(int csidl)
{
    QString path;
    // With a flag bit set, 0x8005 & 0xFF is still 5, the documents folder.
    switch (csidl & 0xFF) {
    case CSIDL_APPDATA:
    case CSIDL_LOCAL_APPDATA:
        path = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        break;
    case CSIDL_COMMON_APPDATA:
        path = QStringLiteral("/var/lib");
        break;
    case CSIDL_PERSONAL:
        path = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        break;
    case CSIDL_MYMUSIC:
        path = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
        break;
    case CSIDL_MYVIDEO:
        path = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
        break;
    case CSIDL_MYPICTURES:
        path = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        break;
    case CSIDL_DESKTOPDIRECTORY:
        path = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        break;
    default:
        break;
    }
    // An empty path must stay empty: a slash added to it would name the root folder.
    if (!path.isEmpty() && !path.endsWith('/'))
        path += '/';
    return path;
}
