#pragma once

// The remote export: the result of one profile's export (its events file,
// the block playlists the events name and, on request, the audio files they
// play) sent to a player on another computer as one HTTP POST.
//
// Body: the byte length of the password's UTF-16LE form as an unsigned
// LEB128 number (seven bits per byte, least significant first), the
// password in UTF-16LE, the 32-bit little-endian value 1, then a zip
// archive (spotrela/core/ad_zip.h) of, in this order: "tmp_clear_events"
// (empty, with the clear flag only), "Events.sdl", the playlists in event
// order (both deflated), and with RemoteExportAudio the audio files in
// sorted order (stored), each under its bare name.
//
// The address: a host name as the URL library accepts it (with "_" or
// letters outside ASCII too; an international name is sent in its ASCII
// "xn--" form) or an IP literal, optionally after "http://" or "https://"
// (TLS, the peer's certificate verified), never a path, a user or a port
// (the port is the setting RemotePort). Redirects are not followed:
// the body holds the password. The body is streamed to the client from
// memory and the archive's temporary file (0600, "Temp/AdsRemoteOut2.zip"
// of Spotrela's data folder), which goes in every case.
//
// Refused before anything is sent: an address or port that does not fit,
// two audio files of equal name (ignoring case) that are different files,
// two playlists of equal name in different folders. Failures give false and
// the reason: for an HTTP error status the reply's text on one line (at most
// 300 characters, control characters shown as escapes, none for a web page)
// and " (<status line>)".
//
// Thread rules: the settings snapshot is taken on the main thread (the
// caller's job); ExportRemote blocks on the calling thread for the whole
// upload, which ends with a time-out error after UploadTimeoutMs (plus the
// time the archive needs at 512 KiB/s), however slowly the server reads or
// answers. The export lock is held while the archive is built from the
// exported files and sent (joined when the caller holds it from the export
// on), so no other export changes the files in between; a slow player
// holds up other exports for at most the upload's time-out.

#include <QByteArray>
#include <QString>
#include <QStringList>

class EHttpProtocolError;
class QFile;
class TSpotrelaIni;

struct TRemoteExportSettings {
    QString Address;
    int Port = 9000;
    QString Password;
    bool ExportAudio = true;
    QString DataDir;    // Spotrela's data folder, with "/"
    QString EventsFile; // GetEventsFileName of the profile
    int UploadTimeoutMs = 60000;
};

// The snapshot of S (main thread).
TRemoteExportSettings RemoteExportSettingsOf(const TSpotrelaIni& S);

// "http://host:port" or "https://host:port"; empty and *AError set when the
// address or the port does not fit.
QString RemoteExportURL(const QString& AAddress, int APort, QString* AError);

// The framed password: length, UTF-16LE, 1.
QByteArray RemotePasswordFrame(const QString& APassword);

// Builds the archive into ADest (open, empty). Raises Exception for a file
// that cannot be read or written; returns false with AWarning set when
// same-name files stop the export.
bool BuildRemoteZip(QFile* ADest, const TRemoteExportSettings& R, bool AClear, QString& AWarning);

// Adds the files a playlist plays (container items one by one) to AList.
void CollectPlaylistFiles(const QString& APlaylist, QStringList& AList);
// The warning about different files of equal name; empty when none.
QString FindSameNameFiles(const QStringList& AList);

// Spotrela's data folder + "Temp/AdsRemoteOut2.zip"; makes the Temp folder.
QString GetRemoteZipFileName(const QString& ADataDir);

// The text of a reply that refused the upload: the reply's own words with
// its status line, or, for a redirection (never followed: the archive
// carries the password), where it points and what to do.
QString RemoteReplyError(const EHttpProtocolError& AError);

// One upload; true when the player answered with success. AError is empty
// then, else the reason.
bool ExportRemote(const TRemoteExportSettings& R, bool AClear, QString& AError);
// The same with the global settings object.
bool ExportRemote(QString& AError, bool AClear);
