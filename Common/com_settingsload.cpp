#include "Common/com_settingsfile.h"

// The loader of settings files and its damage policy: restore from the
// backup, the damaged copy, the files kept as they are.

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

using namespace settingsfile_internal;

namespace {

// The whole file, at most kMaxSettingsFileSize bytes, opened as every outside
// file is (no wait on a FIFO, regular files only). Raises EStreamError.
QByteArray ReadWholeFile(const QString& fileName)
{
    bool notRegular = false;
    const int fd = OpenRegularFile(QFile::encodeName(fileName).constData(), O_RDONLY, &notRegular);
    if (fd < 0)
        throw EStreamError(QStringLiteral("Cannot open file \"%1\". %2")
                               .arg(fileName, notRegular ? NotRegularFileText() : AtomicFileErrorText(errno)));
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw EStreamError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, file.errorString()));
    }
    if (file.size() > kMaxSettingsFileSize)
        throw EStreamError(QStringLiteral("File \"%1\" is too large.").arg(fileName));
    bool ok = false;
    const QByteArray data = ReadAtMost(file, kMaxSettingsFileSize, &ok);
    if (!ok)
        throw EStreamError(QStringLiteral("Cannot read file \"%1\". %2").arg(fileName, file.errorString()));
    if (data.size() > kMaxSettingsFileSize)
        throw EStreamError(QStringLiteral("File \"%1\" is too large.").arg(fileName));
    return data;
}

// What a settings file's name holds before a load.
enum class TFileState { Missing, Empty, Filled, Unopenable, NotRegular };

TFileState ProbeFile(const QString& fileName)
{
    bool notRegular = false;
    struct stat st {};
    const int fd = OpenRegularFile(QFile::encodeName(fileName).constData(), O_RDONLY, &notRegular, &st);
    if (fd >= 0) {
        ::close(fd);
        return st.st_size > 0 ? TFileState::Filled : TFileState::Empty;
    }
    if (notRegular)
        return TFileState::NotRegular;
    return errno == ENOENT ? TFileState::Missing : TFileState::Unopenable;
}

// Keeps the bytes of a damaged file before anything replaces it: in
// "<file>.damaged", or the first free "<file>.damaged.N" when that holds
// other bytes. A copy with the same bytes counts as kept, so a file that
// stays damaged is copied once. Empty when no copy could be made.
QString KeepDamagedCopy(const QString& fileName, const QByteArray& bytes)
{
    const QString base = fileName + QStringLiteral(".damaged");
    for (int n = 0; n < 10; ++n) {
        const QString candidate = n == 0 ? base : base + QLatin1Char('.') + QString::number(n);
        QFileInfo info(candidate);
        if (info.exists() || info.isSymLink()) {
            QFile existing(candidate);
            if (info.isFile() && info.size() == bytes.size() && OpenRegularFile(existing, QIODevice::ReadOnly)
                && existing.readAll() == bytes)
                return candidate;
            continue;
        }
        const int err = ReplaceFileContents(candidate, bytes);
        if (err == 0)
            return candidate;
        AppendToProgramLog(QStringLiteral("Cannot keep a copy of the damaged settings file %1 as %2: %3")
                             .arg(fileName, candidate, AtomicFileErrorText(err)));
        return QString();
    }
    AppendToProgramLog(QStringLiteral("Cannot keep a copy of the damaged settings file %1: %2 and nine numbered "
                                    "copies exist already.")
                         .arg(fileName, base));
    return QString();
}

} // namespace

void LoadComponentFromFile(QObject* root, const QString& fileName, QStringList* skipped, qsizetype maxItems)
{
    BinaryToComponent(root, ReadWholeFile(fileName), skipped, maxItems);
}

void LoadComponentFromTextFile(QObject* root, const QString& fileName, QStringList* skipped)
{
    TextToComponent(root, ReadWholeFile(fileName), skipped);
}

namespace {

// The restore of RestoreSettingsFile; the text of a failure that is not
// passed over, empty otherwise.
QString RestoreFromBackup(const QString& fileName)
{
    if (IsPlayersFile(fileName))
        return QString();
    switch (ProbeFile(fileName)) {
    case TFileState::Filled:
    // Something else in the file's place is no settings file to replace:
    // the load takes it for a damaged one.
    case TFileState::NotRegular: return QString();
    default: break;
    }
    const QString backup = fileName + QStringLiteral(".bak");
    if (!QFileInfo::exists(backup))
        return QString();
    const int err = CopyFileAtomically(backup, fileName);
    switch (err) {
    case 0:
    case EIO:
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL:
    case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
    case EOPNOTSUPP:
#endif
        return QString(); // the load goes on with whatever the file is
    default: break;
    }
    return QStringLiteral("Unable to load file %1 (%2). Failed to restore file from backup.")
        .arg(fileName, AtomicFileErrorText(err));
}

// fromBackup: the load read the backup's values instead of the defaults.
void ShowRestoreFailure(const QString& text, bool fromBackup = false)
{
    MyMessageBox(text + (fromBackup ? QStringLiteral(" The settings were read from the backup.")
                                    : QStringLiteral(" Loading default settings.")),
                 QStringLiteral("Error"), MB_ICONERROR);
}

} // namespace

void RestoreSettingsFile(const QString& fileName, bool raiseErrors)
{
    const QString error = RestoreFromBackup(fileName);
    if (error.isEmpty())
        return;
    if (raiseErrors)
        throw EStreamError(error);
    ShowRestoreFailure(error);
}

namespace {

// Own: one of our files, restored on disk. Players: the player's file, read
// from its backup in memory and never written. Peek: one of our files read
// for a look ahead of its real load, which does the restore, the damaged
// copy and the log; the peek writes and logs nothing.
enum class TLoadKind { Own, Players, Peek };

TSettingsReadResult LoadSettings(QObject* instance, const QString& fileName, TRestoreFailure restoreFailure,
                                 TLoadKind kind)
{
    TSettingsReadResult result;
    // The box, unless the caller raises the failure or tells it itself.
    const auto showRestoreFailure = [&](const QString& text, bool fromBackup) {
        if (restoreFailure == TRestoreFailure::Box)
            ShowRestoreFailure(text, fromBackup);
    };
    const bool playersFile = kind == TLoadKind::Players;
    const bool writes = kind == TLoadKind::Own && !IsPlayersFile(fileName);
    // The player writes its files in place: a rename over one, even of its
    // own backup, would take the file from under a write that is under way.
    // A failed restore is told once the load knows what it gives: the box's
    // "Loading default settings." is untrue when the backup is read instead.
    QString restoreError;
    if (writes) {
        restoreError = RestoreFromBackup(fileName);
        if (!restoreError.isEmpty() && restoreFailure == TRestoreFailure::Raise)
            throw EStreamError(restoreError);
        result.RestoreError = restoreError;
    }
    const QString backup = fileName + QStringLiteral(".bak");
    const QFileInfo info(fileName);
    const bool exists = info.exists() || info.isSymLink();
    if (!exists) {
        if (kind != TLoadKind::Peek)
            ForgetKeptFile(fileName);
        // The restore would have copied the backup in place.
        if (writes || !QFileInfo::exists(backup)) {
            if (!restoreError.isEmpty())
                showRestoreFailure(restoreError, false);
            return result;
        }
    }
    result.FileFound = true;

    QByteArray bytes;
    bool damaged = false;
    bool readFailed = false;
    if (!exists) {
        result.ReadErrorText = QStringLiteral("The file is missing.");
    } else {
        try {
            bytes = ReadWholeFile(fileName);
            if (bytes.isEmpty()) {
                // Nothing to keep: the backup's values are the ones a restore
                // would have given.
                result.ReadErrorText = QStringLiteral("The file is empty.");
            } else {
                TextToComponent(instance, bytes);
                if (kind != TLoadKind::Peek)
                    ForgetKeptFile(fileName);
                return result;
            }
        } catch (const EStreamError& e) {
            readFailed = true;
            result.ReadSuccessful = false;
            result.ReadErrorText = e.Message();
        } catch (const EParserError& e) {
            // Nothing was applied: a parser error comes before the first key.
            damaged = true;
            result.Damaged = true;
            result.ReadErrorText = e.Message();
        }
    }

    // The file is kept before a restore replaces it; an unreadable one
    // cannot be copied and is not replaced.
    if (damaged && kind != TLoadKind::Peek)
        result.DamagedCopy = KeepDamagedCopy(fileName, bytes);

    bool backupApplied = false;
    bool restoredOnDisk = false;
    QString backupError;
    if (QFileInfo::exists(backup)) {
        try {
            const QByteArray backupBytes = ReadWholeFile(backup);
            TextToComponent(instance, backupBytes);
            backupApplied = true;
            if (damaged && !result.DamagedCopy.isEmpty() && writes) {
                const int err = ReplaceFileContents(fileName, backupBytes);
                if (err != 0)
                    backupError = AtomicFileErrorText(err);
                else
                    restoredOnDisk = true;
            }
        } catch (const Exception& e) {
            backupError = e.Message();
        }
    }

    if (backupApplied) {
        result.ReadSuccessful = true;
        result.RestoredFromBackup = true;
        if (kind == TLoadKind::Peek)
            return result;
        if (!restoreError.isEmpty()) {
            showRestoreFailure(restoreError, true);
            if (backupError.isEmpty())
                backupError = restoreError;
        }
        ForgetKeptFile(fileName);
        QString text = QStringLiteral("Settings file %1 could not be read (%2); its values were taken from %3.")
                           .arg(fileName, result.ReadErrorText, backup);
        if (!result.DamagedCopy.isEmpty())
            text += QStringLiteral(" The damaged file is kept as %1.").arg(result.DamagedCopy);
        if (playersFile)
            text += QStringLiteral(" The file is the player's and is left as it is.");
        else if (restoredOnDisk)
            text += QStringLiteral(" The file was restored from the backup.");
        else if (!backupError.isEmpty())
            text += QStringLiteral(" The file could not be restored from the backup: %1").arg(backupError);
        AppendToProgramLog(text);
        return result;
    }

    result.FileUnusable = true;
    if (kind == TLoadKind::Peek)
        return result;
    if (!restoreError.isEmpty())
        showRestoreFailure(restoreError, false);
    // What the file holds exists nowhere else: no save may replace it.
    result.KeptAsIs = readFailed || (damaged && result.DamagedCopy.isEmpty());
    if (result.KeptAsIs)
        KeepFileAsIs(fileName, result.ReadErrorText);
    else
        ForgetKeptFile(fileName);
    QString text = QStringLiteral("Settings file %1 could not be read (%2) and has no usable backup")
                       .arg(fileName, result.ReadErrorText);
    if (!backupError.isEmpty())
        text += QStringLiteral(" (%1)").arg(backupError);
    text += QStringLiteral("; the defaults are used.");
    if (!result.DamagedCopy.isEmpty())
        text += QStringLiteral(" The damaged file is kept as %1.").arg(result.DamagedCopy);
    if (result.KeptAsIs)
        text += QStringLiteral(" The file is left as it is and the settings are not saved to it.");
    AppendToProgramLog(text);
    return result;
}

} // namespace

TSettingsReadResult LoadSettingsFile(QObject* instance, const QString& fileName, TRestoreFailure restoreFailure)
{
    return LoadSettings(instance, fileName, restoreFailure, TLoadKind::Own);
}

TSettingsReadResult LoadSettingsFile(QObject* instance, const QString& fileName, bool raiseRestoreErrors)
{
    return LoadSettingsFile(instance, fileName, raiseRestoreErrors ? TRestoreFailure::Raise : TRestoreFailure::Box);
}

TSettingsReadResult PeekSettingsFile(QObject* instance, const QString& fileName)
{
    return LoadSettings(instance, fileName, TRestoreFailure::Result, TLoadKind::Peek);
}

TSettingsReadResult ReadSettingsObject(QObject* instance, const QString& fileName)
{
    return LoadSettingsFile(instance, fileName, false);
}

TSettingsReadResult ReadPlayersSettingsFile(QObject* instance, const QString& fileName)
{
    MarkPlayersFile(fileName);
    return LoadSettings(instance, fileName, TRestoreFailure::Box, TLoadKind::Players);
}

bool TryLoadComponentFromTextFile(QObject* root, const QString& fileName)
{
    try {
        LoadComponentFromTextFile(root, fileName);
        return true;
    } catch (const EStreamError&) {
        return false;
    } catch (const EParserError&) {
        return false;
    }
}
