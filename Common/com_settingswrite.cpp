#include "Common/com_settingsfile.h"

// The writer of settings files: the checked replace, the backup, and the
// refusals of files kept as they are and of the player's files.

#include "Common/com_settingsfile_internal.h"

#include "platform/fs/sv_atomicfile.h"
#include "platform/fs/sv_fdio.h"
#include "platform/fs/sv_readall.h"
#include "platform/fs/sv_regularfile.h"

#include "Common/com_secrets.h"
#include "Common/com_settings.h"
#include "Common/com_streamtypes.h"
#include "Utils/nv_ansi.h"
#include "Utils/nv_messagebox.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QObject>
#include <QStringDecoder>
#include <QVariant>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace settingsfile_internal {

// Files whose settings could not be read nor kept anywhere else: saves to
// them are refused for the rest of the run, so defaults never replace what
// they hold. Loads run on the main thread, saves also on writer threads.
struct TKeptFile {
    QString Reason;
    bool Told = false;
};
std::mutex GKeptLock;
QHash<QString, TKeptFile> GKeptFiles; // under GKeptLock, by absolute path

QString KeptKey(const QString& fileName)
{
    return QFileInfo(fileName).absoluteFilePath();
}

void KeepFileAsIs(const QString& fileName, const QString& reason)
{
    std::lock_guard lock(GKeptLock);
    TKeptFile& kept = GKeptFiles[KeptKey(fileName)];
    kept.Reason = reason;
}

void ForgetKeptFile(const QString& fileName)
{
    std::lock_guard lock(GKeptLock);
    GKeptFiles.remove(KeptKey(fileName));
}

// The refusal of a save to a kept file, empty when the file may be written.
// *firstTime (when given) tells whether this run has not said it before,
// and from now on it has.
QString SaveRefusal(const QString& fileName, bool* firstTime)
{
    std::lock_guard lock(GKeptLock);
    const auto it = GKeptFiles.find(KeptKey(fileName));
    if (it == GKeptFiles.end())
        return QString();
    if (firstTime) {
        *firstTime = !it->Told;
        it->Told = true;
    }
    return QStringLiteral("The settings cannot be saved to %1, which could not be read (%2); the file is left as it "
                          "is, so that the settings it holds are not replaced by defaults")
        .arg(fileName, it->Reason);
}

// The files read as the player's this run, by absolute path.
std::mutex GPlayersLock;
QSet<QString> GPlayersFiles; // under GPlayersLock

void MarkPlayersFile(const QString& fileName)
{
    std::lock_guard lock(GPlayersLock);
    GPlayersFiles.insert(KeptKey(fileName));
}

} // namespace settingsfile_internal

using namespace settingsfile_internal;

bool IsPlayersFileClass(const QMetaObject* metaObject)
{
    if (!metaObject)
        return false;
    const int index = metaObject->indexOfClassInfo("fileOwner");
    return index >= 0 && qstrcmp(metaObject->classInfo(index).value(), "player") == 0;
}

bool IsPlayersFile(const QString& fileName)
{
    std::lock_guard lock(GPlayersLock);
    return GPlayersFiles.contains(KeptKey(fileName));
}

QString PlayersFileRefusal(const QObject* instance, const QString& fileName)
{
    if (!IsPlayersFile(fileName) && !(instance && IsPlayersFileClass(instance->metaObject())))
        return QString();
    return QStringLiteral("The player's settings are never written by this program (%1)").arg(fileName);
}

namespace {

// Raises EStreamError; the old file stays as it was.
void WriteTextFile(const QByteArray& text, const QString& fileName)
{
    const QString players = PlayersFileRefusal(nullptr, fileName);
    if (!players.isEmpty())
        throw EStreamError(players);
    // What the reader would refuse is not written: the file it replaces
    // could still be read.
    if (text.size() > kMaxSettingsFileSize)
        throw EStreamError(QStringLiteral("The settings are too large for the file \"%1\" (%2 MB; a settings file "
                                          "holds at most %3 MB). Remove ads or block marks that are no longer needed.")
                               .arg(fileName, QString::number(double(text.size()) / 1e6, 'f', 1),
                                    QString::number(kMaxSettingsFileSize / 1000000)));
    TAtomicFileWriter file(fileName);
    if (!file.Open())
        throw EStreamError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, file.ErrorString()));
    if (!file.Write(text) || !file.Commit())
        throw EStreamError(QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, file.ErrorString()));
}

} // namespace

void SaveComponentToTextFile(const QObject* instance, const QString& fileName)
{
    const QString players = PlayersFileRefusal(instance, fileName);
    if (!players.isEmpty())
        throw EStreamError(players);
    const QString refusal = SaveRefusal(fileName, nullptr);
    if (!refusal.isEmpty())
        throw EStreamError(refusal);
    // The text is complete before the file is touched: a failing secret or
    // a full disk leave the old file as it was.
    WriteTextFile(ComponentToText(instance), fileName);
}

void BackupSettingsFile(const QString& fileName)
{
    const QString backup = fileName + QStringLiteral(".bak");
    const QString players = PlayersFileRefusal(nullptr, fileName);
    if (!players.isEmpty()) {
        MyMessageBox(players, QString(), MB_ICONERROR);
        return;
    }
    const int err = CopyFileAtomically(fileName, backup);
    if (err != 0)
        MyMessageBox(QStringLiteral("Copy failed: %1 (%2)").arg(backup, AtomicFileErrorText(err)), QString(), MB_ICONERROR);
}

QString TakeSettingsSaveRefusal(const QString& fileName)
{
    bool firstTime = false;
    return SaveRefusal(fileName, &firstTime);
}

QString WriteSettingsText(const QByteArray& text, const QString& fileName, bool backup)
{
    bool firstRefusal = false;
    const QString refusal = SaveRefusal(fileName, &firstRefusal);
    if (!refusal.isEmpty())
        return firstRefusal ? refusal : QString();
    try {
        WriteTextFile(text, fileName);
        if (backup)
            BackupSettingsFile(fileName);
        return QString();
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

bool SaveSettingsObject(const QObject* instance, const QString& fileName,
                        const std::function<QString(const QString& error)>& errorText, bool backup)
{
    QString error = PlayersFileRefusal(instance, fileName);
    try {
        if (error.isEmpty())
            error = WriteSettingsText(ComponentToText(instance), fileName, backup);
    } catch (const Exception& e) {
        error = e.Message();
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    }
    if (error.isEmpty())
        return true;
    MyMessageBox(errorText ? errorText(error) : error, QStringLiteral("Error"), MB_ICONERROR);
    return false;
}
