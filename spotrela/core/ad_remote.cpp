/*
 * Packs the events file, the playlists it names and, if asked, their audio into one zip and posts
 * it behind a framed password. ExportRemote checks the address first; then, under the export lock,
 * it creates the temporary archive, has BuildRemoteZip fill it and streams password and file
 * through TRemoteBody. Files travel under their bare names, so two different files with one name
 * stop the upload before anything is sent. Exceptions from these steps and refusals by the player
 * end up as text in AError.
 */
#include "spotrela/core/ad_remote.h"

#include "Common/audio/audio_http.h"
#include "Common/audio/sv_container.h"
#include "Common/database/sv_m3u.h"
#include "Common/sv_entrykinds.h"
#include "Utils/nv_inifile.h"
#include "Utils/nv_uitext.h"
#include "Utils/nv_utils.h"
#include "platform/fs/sv_datafolder.h"
#include "platform/http/sv_httpclient.h"
#include "spotrela/core/ad_events.h"
#include "spotrela/core/ad_exportfiles.h"
#include "spotrela/core/ad_settings.h"
#include "spotrela/core/ad_zip.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <memory>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kSameNameWarning = QStringLiteral(
    "There are audio tracks with same file name but located in different folders. Remote audio export will not "
    "work properly in such case. Please consider renaming the files. ");
const QString kSamePlaylistError = QStringLiteral(
    "There are playlists with same file name but located in different folders. Remote export will not work "
    "properly in such case. Please change the file name template. ");

// The reply is not used; an error reply's text is kept short.
constexpr qint64 kMaxReplySize = 1024 * 1024;
// Of a reply's text, what an error message shows.
constexpr qsizetype kShownReplyChars = 300;
// The slowest line an upload is given time for, beyond its fixed time-out.
constexpr qint64 kSlowestUploadBytesPerSecond = 512 * 1024;

// Works on the text alone: a relative path is taken from the current directory and ".." is folded,
// but links are not followed.
QString FullPath(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool IsIPv4(const QString& s)
{
    static const QRegularExpression re(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
    const QRegularExpressionMatch m = re.match(s);
    if (!m.hasMatch())
        return false;
    for (int i = 1; i <= 4; ++i) {
        if (m.captured(i).toInt() > 255)
            return false;
    }
    return true;
}

// A host name as the URL library takes it (letters of any script, "_"
// too), in its ASCII form (international names as "xn--" labels); empty
// when it is none. Nothing that would make a user, a port, a path or a
// second header of it gets through.
QString HostNameOf(const QString& s)
{
    // These characters are refused before QUrl sees the text, so none of them can be read as a
    // separator between parts of a URL.
    for (QChar c : s) {
        if (c.isSpace() || c.category() == QChar::Other_Control || QStringLiteral(":/\\@?#[]%").contains(c))
            return QString();
    }
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(s, QUrl::StrictMode);
    const QString ace = url.host(QUrl::FullyEncoded);
    if (!url.isValid() || ace.isEmpty() || ace.size() > 253)
        return QString();
    // "a..b" and a name with a dot at the end both give an empty label and are refused.
    const QStringList labels = ace.split(QLatin1Char('.'));
    for (const QString& label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-')) ||
            label.endsWith(QLatin1Char('-')))
            return QString();
    }
    // A name whose last label is a number is a mistyped IPv4 address.
    bool numeric = true;
    // "player.7" is refused and "player7.lan" passes. The last label is not empty here, so numeric
    // can stay true only through real digits.
    for (QChar c : labels.last())
        numeric = numeric && c.isDigit();
    return numeric ? QString() : ace;
}

// Sorts case-insensitively, then by the exact text, so the order does not
// depend on the order found.
bool AudioLess(const QString& a, const QString& b)
{
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
}

// The archive's temporary file: made anew with mode 0600, removed with the
// object.
class TTempZip {
public:
    explicit TTempZip(const QString& name) : FName(name)
    {
        const QByteArray native = QFile::encodeName(name);
        ::unlink(native.constData());
        // O_EXCL refuses a name that exists, which is why a leftover is unlinked first; if that
        // did not work, the open fails instead of writing into a foreign file or through a link.
        // Mode 0600 keeps other users from reading the archive.
        const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            throw Exception(QStringLiteral("Cannot create ") + name + QStringLiteral(": ") +
                            QString::fromLocal8Bit(std::strerror(errno)));
        // FFile closes the descriptor only once its open has succeeded. The destructor does not
        // run when the constructor throws, so both the descriptor and the file are cleared up
        // here.
        if (!FFile.open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            ::unlink(native.constData());
            throw Exception(QStringLiteral("Cannot create ") + name);
        }
    }
    ~TTempZip()
    {
        FFile.close();
        // Removed by name, because a QFile opened from a descriptor has no file name of its own.
        QFile::remove(FName);
    }
    QFile* File() { return &FFile; }

private:
    QString FName;
    QFile FFile;
};

// The request body: the framed password from memory, then the archive file.
// Opened unbuffered, so the position the client sees is the one read from.
class TRemoteBody : public QIODevice {
public:
    // The archive file is not owned and must outlive the body.
    TRemoteBody(QByteArray head, QFile* zip) : FHead(std::move(head)), FZip(zip) {}

    bool isSequential() const override { return false; }
    qint64 size() const override { return FHead.size() + FZip->size(); }

    // Three positions move together: the base class's, FPos and the file's. With a head of 10
    // bytes, seek(4) puts the file at 0 and seek(25) puts it at 15.
    bool seek(qint64 pos) override
    {
        if (pos < 0 || pos > size() || !QIODevice::seek(pos))
            return false;
        FPos = pos;
        return FZip->seek(std::max<qint64>(0, pos - FHead.size()));
    }

protected:
    // One call may span both parts: with a head of 10 bytes, a read of 16 from the start copies 10
    // from memory and asks the file for 6. The file is read from where it stands, so it must be at
    // its start when the head runs out.
    qint64 readData(char* data, qint64 maxSize) override
    {
        qint64 done = 0;
        if (FPos < FHead.size()) {
            done = std::min<qint64>(maxSize, FHead.size() - FPos);
            std::memcpy(data, FHead.constData() + FPos, size_t(done));
            FPos += done;
            if (done == maxSize)
                return done;
        }
        const qint64 n = FZip->read(data + done, maxSize - done);
        // Bytes already copied from the head are handed over before a read error of the file is
        // reported.
        if (n < 0)
            return done > 0 ? done : -1;
        FPos += n;
        return done + n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray FHead;
    QFile* FZip;
    qint64 FPos = 0;
};

} // namespace

// Takes plain copies, so the upload needs neither S nor the thread that owns it.
TRemoteExportSettings RemoteExportSettingsOf(const TSpotrelaIni& S)
{
    TRemoteExportSettings r;
    r.Address = S.RemoteAddress;
    r.Port = S.RemotePort;
    r.Password = S.RemotePassword;
    r.ExportAudio = S.RemoteExportAudio;
    r.DataDir = SpotrelaDir;
    r.EventsFile = GetEventsFileName(S);
    return r;
}

QString RemoteExportURL(const QString& AAddress, int APort, QString* AError)
{
    QString host = AAddress.trimmed();
    QString scheme = QStringLiteral("http");
    if (host.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        scheme = QStringLiteral("https");
        host = host.mid(8);
    } else if (host.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)) {
        host = host.mid(7);
    }
    if (host.endsWith(QLatin1Char('/')))
        host.chop(1);

    // IPv4 is tried first, since HostNameOf refuses names that end in a number; IPv6 comes last,
    // since its colons are refused there as well.
    QString urlHost = IsIPv4(host) ? host : HostNameOf(host);
    if (urlHost.isEmpty()) {
        QString inner = host;
        if (inner.startsWith(QLatin1Char('[')) && inner.endsWith(QLatin1Char(']')))
            inner = inner.mid(1, inner.size() - 2);
        QHostAddress a;
        // Brackets are optional on input and added on output: "::1" and "[::1]" both give "[::1]".
        // The protocol test keeps out IPv4 spellings that IsIPv4 has refused but setAddress may
        // accept.
        if (!inner.contains(QLatin1Char('%')) && a.setAddress(inner) &&
            a.protocol() == QAbstractSocket::IPv6Protocol)
            urlHost = QLatin1Char('[') + a.toString() + QLatin1Char(']');
    }
    if (urlHost.isEmpty()) {
        if (AError)
            *AError = QStringLiteral("Invalid remote address \"") + AAddress +
                      QStringLiteral("\": enter a host name or an IP address, optionally with \"https://\" in "
                                     "front, without a path, a user name or a port.");
        return QString();
    }
    if (APort < 1 || APort > 65535) {
        if (AError)
            *AError = QStringLiteral("Invalid remote port ") + QString::number(APort) + QLatin1Char('.');
        return QString();
    }
    return scheme + QStringLiteral("://") + urlHost + QLatin1Char(':') + QString::number(APort);
}

// The length comes first, counted in bytes of UTF-16 and written seven bits at a time, lowest
// group first, with the high bit set while more follow. Three characters give 6, the single byte
// 0x06; a hundred give 200, the bytes 0xC8 0x01.
QByteArray RemotePasswordFrame(const QString& APassword)
{
    QByteArray out;
    quint32 len = quint32(APassword.size()) * 2;
    do {
        quint8 b = quint8(len & 0x7F);
        len >>= 7;
        if (len != 0)
            b |= 0x80;
        out.append(char(b));
    } while (len != 0);
    for (QChar c : APassword) {
        // Low byte first, whatever the byte order of the machine.
        out.append(char(c.unicode() & 0xFF));
        out.append(char(c.unicode() >> 8));
    }
    // The size is passed because the text contains zero bytes, at which a plain append would stop.
    out.append("\x01\x00\x00\x00", 4);
    return out;
}

// Appends without clearing AList, so the caller can gather several playlists in one list.
// Duplicates stay in; BuildRemoteZip removes them.
void CollectPlaylistFiles(const QString& APlaylist, QStringList& AList)
{
    TPlaylistEntryArr entries;
    LoadM3UPlaylistFile(APlaylist, entries);
    for (const TPlaylistEntry& e : entries) {
        if (IsContainerEntry(e.Filename)) {
            for (QString item : SplitContainerItems(e.Filename)) {
                // Items within a container entry can be relative to the playlist, so they are made
                // absolute here; other entries are taken as the loader returns them.
                if (IsRelativePlaylistPath(item))
                    MakeAbsolutePlaylistPath(item, APlaylist);
                AList.append(item);
            }
        } else {
            AList.append(e.Filename);
        }
    }
}

QString FindSameNameFiles(const QStringList& AList)
{
    // Different files whose bare names the remote player cannot tell apart.
    QStringList full;
    QHash<QString, QList<int>> byName;
    for (int i = 0; i < AList.size(); ++i) {
        full.append(FullPath(AList[i]));
        // Grouping by case-folded bare name means that only files that could clash are compared
        // with each other.
        byName[QFileInfo(full[i]).fileName().toCaseFolded()].append(i);
    }
    QStringList report;
    for (int i = 0; i < full.size(); ++i) {
        for (int j : byName.value(QFileInfo(full[i]).fileName().toCaseFolded())) {
            // j > i reports each pair once, and two spellings of the same file are no clash. Three
            // different files with one name give three pairs, that is six lines.
            if (j > i && !SameFileName(full[i], full[j]))
                report << full[i] << full[j];
        }
    }
    if (report.isEmpty())
        return QString();
    QString text = kSameNameWarning + QStringLiteral("\r\n");
    for (const QString& p : report)
        text += p + QStringLiteral("\r\n");
    return text;
}

// ADataDir must end with "/", since "Temp" is simply appended. The name is fixed, so two exports
// at once would use the same file; the export lock prevents that.
QString GetRemoteZipFileName(const QString& ADataDir)
{
    MakeFolderPath(ADataDir + QStringLiteral("Temp"));
    return ADataDir + QStringLiteral("Temp/AdsRemoteOut2.zip");
}

// False with AWarning means a name clash; unreadable files throw. In both cases ADest may already
// hold entries but is not finished, so the caller must discard it.
bool BuildRemoteZip(QFile* ADest, const TRemoteExportSettings& R, bool AClear, QString& AWarning)
{
    AWarning.clear();
    TZipWriter zip(ADest);
    QSet<QString> names; // case-folded entry names

    auto readWhole = [](const QString& file) {
        QString error;
        const std::unique_ptr<QFile> f = OpenRegularFileForRead(file, &error);
        if (!f)
            throw Exception(error);
        const QByteArray data = f->readAll();
        // readAll returns what it got even after an error, so the error state has to be asked for
        // separately.
        if (f->error() != QFileDevice::NoError)
            throw Exception(QStringLiteral("Cannot read ") + file + QStringLiteral(": ") + f->errorString());
        return data;
    };

    // The clear flag travels as an empty entry ahead of the events file.
    if (AClear) {
        zip.AddDeflated(QStringLiteral("tmp_clear_events"), QByteArray());
        names.insert(QStringLiteral("tmp_clear_events"));
    }
    zip.AddDeflated(QStringLiteral("Events.sdl"), readWhole(R.EventsFile));
    names.insert(QStringLiteral("events.sdl"));

    const TMemIniFile events(R.EventsFile);
    QStringList playlists;
    QStringList audio;
    for (const QString& section : events.ReadSections()) {
        const QString fn = events.ReadString(section, QStringLiteral("FileName"), QString());
        // This value is no path to a playlist, so nothing is packed for it.
        if (fn == QLatin1String("adsupdate"))
            continue;
        if (R.ExportAudio)
            CollectPlaylistFiles(fn, audio);
        playlists.append(fn);
    }

    // Events may name one playlist twice (a template without the day); two
    // different playlists under one name would overwrite each other there.
    QHash<QString, QString> playlistByName;
    QStringList clashes;
    QStringList uniquePlaylists;
    // The first path under a name is kept; the same file named again is ignored, and a different
    // file is a clash. "/a/1.m3u" and "/b/1.M3U" clash, as the key ignores case.
    for (const QString& p : playlists) {
        const QString full = FullPath(p);
        const QString key = QFileInfo(full).fileName().toCaseFolded();
        const auto it = playlistByName.constFind(key);
        if (it == playlistByName.constEnd()) {
            playlistByName.insert(key, full);
            uniquePlaylists.append(p);
        } else if (!SameFileName(*it, full)) {
            clashes << *it << full;
        }
    }
    if (!clashes.isEmpty()) {
        AWarning = kSamePlaylistError + QStringLiteral("\r\n");
        for (const QString& c : clashes)
            AWarning += c + QStringLiteral("\r\n");
        return false;
    }

    QStringList audioList;
    if (R.ExportAudio) {
        QSet<QString> seen;
        for (const QString& a : audio) {
            const QString full = FullPath(a);
            // An audio file used by several playlists is packed once.
            if (!seen.contains(FileNameKey(full))) {
                seen.insert(FileNameKey(full));
                audioList.append(full);
            }
        }
        // Fixes the order of the entries and of the warning, whatever order the events name the
        // files in.
        std::sort(audioList.begin(), audioList.end(), AudioLess);
        // Names that name no file (streams, commands) play no part in the
        // warning.
        QStringList existing;
        for (const QString& a : audioList) {
            if (QFileInfo(a).isFile())
                existing.append(a);
        }
        AWarning = FindSameNameFiles(existing);
        if (!AWarning.isEmpty())
            return false;
        audioList = existing;
    }

    for (const QString& p : uniquePlaylists) {
        const QString name = QFileInfo(p).fileName();
        // A playlist that cannot be read throws and ends the export, unlike an audio file, which
        // is merely left out further down.
        zip.AddDeflated(name, readWhole(p));
        names.insert(name.toCaseFolded());
    }
    for (const QString& a : audioList) {
        const QString name = QFileInfo(a).fileName();
        // An audio file named like the events file, a playlist or the clear entry is left out, so
        // it cannot replace one of them.
        if (names.contains(name.toCaseFolded()))
            continue;
        QString error;
        const std::unique_ptr<QFile> f = OpenRegularFileForRead(a, &error);
        if (!f)
            continue; // gone meanwhile: left out like any missing file
        // Read from the open file rather than through readWhole, which would hold a whole audio
        // file in memory.
        zip.AddStored(name, f.get());
        names.insert(name.toCaseFolded());
    }
    zip.Finish();
    return true;
}

// True only after the post went through; otherwise AError tells why. The address is checked before
// the lock is taken and any file is touched.
bool ExportRemote(const TRemoteExportSettings& R, bool AClear, QString& AError)
{
    AError.clear();
    const QString url = RemoteExportURL(R.Address, R.Port, &AError);
    if (url.isEmpty())
        return false;
    try {
        // One section from the files to the upload: no other export changes
        // them, or the archive's temporary file, before the player has them.
        TExportLockScope lock;
        // Declared after the lock and before the body: the locals are destroyed in reverse order,
        // so the body goes first and the archive is deleted while the lock is still held.
        TTempZip zip(GetRemoteZipFileName(R.DataDir));
        QString warning;
        if (!BuildRemoteZip(zip.File(), R, AClear, warning)) {
            AError = warning;
            return false;
        }
        // Writing has left the position at the end, and TRemoteBody reads on from where the file
        // stands.
        if (!zip.File()->seek(0))
            throw Exception(QStringLiteral("Cannot read the archive"));
        TRemoteBody body(RemotePasswordFrame(R.Password), zip.File());
        body.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        const std::unique_ptr<THttpClient> client = CreateHTTPClient();
        // A redirection thus ends as an error, which RemoteReplyError explains to the user.
        client->SetFollowRedirects(false);
        client->SetMaxBodySize(kMaxReplySize);
        // A server that reads or answers a byte at a time must not keep the
        // export waiting without end; a large archive gets the time it needs
        // on a slow line.
        client->SetTotalTimeout(int(std::min<qint64>(THttpClient::kMaxTimeoutMs,
                                                      qint64(std::max(R.UploadTimeoutMs, 1)) +
                                                          body.size() * 1000 / kSlowestUploadBytesPerSecond)));
        // The time limit set above grows with the body: 100 MiB at 512 KiB per second adds 200000
        // ms to UploadTimeoutMs, up to kMaxTimeoutMs.
        client->Post(url, &body);
        return true;
    } catch (const EHttpProtocolError& e) {
        // Caught ahead of the general types, because only this one carries the player's reply.
        AError = RemoteReplyError(e);
    } catch (const Exception& e) {
        AError = e.Message();
    } catch (const std::exception& e) {
        AError = QString::fromUtf8(e.what());
    }
    return false;
}

QString RemoteReplyError(const EHttpProtocolError& AError)
{
    if (AError.ErrorCode() >= 300 && AError.ErrorCode() < 400) {
        QByteArray location;
        for (const auto& h : AError.ResponseHeaders())
            if (h.first.compare("Location", Qt::CaseInsensitive) == 0)
                location = h.second.trimmed();
        // The archive carries the password: it goes to the address given
        // and no other.
        return QStringLiteral("The remote player's address answers with a redirection to %1 (%2); the ads are "
                              "sent only to the address in the settings. Enter the address the player is reached "
                              "at.")
            .arg(location.isEmpty() ? QStringLiteral("another address")
                                    : VisibleControlChars(QString::fromUtf8(location.left(kShownReplyChars))),
                 AError.Message());
    }
    // The player's own words, on one line; a web page (a proxy's or a web
    // server's error page) says nothing as markup.
    QString body = QString::fromUtf8(AError.ErrorMessage()).simplified();
    // Without usable words from the player, the message rests on the exception's own text.
    if (body.isEmpty() || body.startsWith(QLatin1Char('<')))
        return QStringLiteral("The remote player refused the ads (%1).").arg(AError.Message());
    if (body.size() > kShownReplyChars)
        body = body.left(kShownReplyChars).trimmed() + QStringLiteral("...");
    // simplified has folded line breaks and tabs; other control characters in the reply are made
    // visible here.
    return VisibleControlChars(body) + QStringLiteral(" (") + AError.Message() + QLatin1Char(')');
}

bool ExportRemote(QString& AError, bool AClear)
{
    // There may be no current settings object, and the line below dereferences the pointer.
    if (!SpotrelaIni) {
        AError = QStringLiteral("No settings");
        return false;
    }
    return ExportRemote(RemoteExportSettingsOf(*SpotrelaIni), AClear, AError);
}
