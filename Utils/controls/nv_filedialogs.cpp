/*
 * Builds Qt file dialogs that take icons from file names, hide the open database's files and start
 * in a folder that answers in time. The four dialog functions at the end all go through
 * CreateFileDialog, which prepares the dialog, picks its start folder and connects acceptance to
 * RememberDialogFolder. Remembered folders sit in one map for the whole process, keyed by the
 * caller's key, so they last until the program ends. The folder check can be replaced through
 * SetDialogFolderProbe.
 */
#include "Utils/controls/nv_filedialogs.h"

#include "platform/fs/sv_deadline.h"
#include "platform/fs/sv_livedatabase.h"

#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHash>
#include <QIcon>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSortFilterProxyModel>
#include <QStandardPaths>

#include <atomic>
#include <memory>

namespace {

// Icons and type names from the file name alone. Qt's own provider asks the
// MIME database with the file's contents, which opens every file listed.
class TStatOnlyIconProvider : public QFileIconProvider {
public:
    using QFileIconProvider::icon;

    QIcon icon(const QFileInfo& info) const override
    {
        // Folders are settled first, since a folder named "x.txt" would otherwise get a text
        // file's icon.
        if (info.isDir())
            return icon(Folder);
        // MatchExtension keeps the lookup to the name; the icon then falls back from the type's
        // own to its generic one, and last to the plain file icon.
        const QMimeType type = FMime.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
        QIcon themed = QIcon::fromTheme(type.iconName());
        if (themed.isNull())
            themed = QIcon::fromTheme(type.genericIconName());
        return themed.isNull() ? icon(File) : themed;
    }

    QString type(const QFileInfo& info) const override
    {
        if (info.isDir())
            return QStringLiteral("Folder");
        const QMimeType type = FMime.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
        // Some MIME types have no readable description; their technical name is shown then.
        return type.comment().isEmpty() ? type.name() : type.comment();
    }

private:
    QMimeDatabase FMime;
};

// Used by the model's worker thread for as long as any dialog lives, so it
// lives as long as the program.
QAbstractFileIconProvider* IconProvider()
{
    static TStatOnlyIconProvider* const provider = new TStatOnlyIconProvider;
    return provider;
}

// Leaves the open database's files out of the views and the completer, by
// name only (the listing is the model's, already gathered).
class TDatabaseFilesHidden : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        // Paths can be asked only of a file system model; with any other source every row is kept.
        const auto* model = qobject_cast<const QFileSystemModel*>(sourceModel());
        return !model || !IsLiveDatabaseName(model->filePath(model->index(row, 0, parent)));
    }
};

QHash<QString, QString>& LastFolders()
{
    // Built on first use; returning a reference lets callers write into the same map.
    static QHash<QString, QString> folders;
    return folders;
}

std::function<bool(const QString&)>& FolderProbe()
{
    static std::function<bool(const QString&)> probe;
    return probe;
}

// True when dir is a folder that answers within a second.
bool FolderAnswers(const QString& dir)
{
    // A relative path would depend on the working directory, and an empty one is what an unknown
    // key gives, so both are refused without a probe.
    if (dir.isEmpty() || !QDir::isAbsolutePath(dir))
        return false;
    // The flag is shared and the lambda captures by value, so a probe that outlasts the wait still
    // writes to live memory after this function has returned.
    auto found = std::make_shared<std::atomic<bool>>(false);
    std::function<bool(const QString&)> probe = FolderProbe();
    if (!probe)
        probe = [](const QString& d) { return QFileInfo(d).isDir(); };
    // Both parts count: the probe has to finish within 1000 ms and has to have said yes. An
    // unfinished one counts as no.
    return RunWithDeadline([dir, found, probe] { found->store(probe(dir)); }, 1000) && found->load();
}

QString ExtensionOfFilter(const QString& filter)
{
    // Takes the first pattern only: "Text (*.txt *.log)" gives "txt", and "All (*)" gives an empty
    // string.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("\\*\\.(\\w+)")).match(filter);
    return m.hasMatch() ? m.captured(1) : QString();
}

} // namespace

// Tries the caller's folder, then the one remembered under key, then the music folder. Each is
// probed with its own time limit, so several dead folders add up their waits. The home folder is
// the last resort and is returned unprobed.
QString DialogStartFolder(const QString& key, const QString& preferred)
{
    if (FolderAnswers(preferred))
        return preferred;
    const QString last = LastFolders().value(key);
    if (FolderAnswers(last))
        return last;
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    if (FolderAnswers(music))
        return music;
    return QDir::homePath();
}

void SetDialogFolderProbe(std::function<bool(const QString& dir)> probe)
{
    // An empty function brings back the default check, as FolderAnswers tests for it on each call.
    FolderProbe() = std::move(probe);
}

void RememberDialogFolder(const QString& key, const QString& chosen)
{
    if (chosen.isEmpty())
        return;
    const QFileInfo fi(chosen);
    // A chosen file is reduced to its folder: "/home/a/x.txt" stores "/home/a". A new name typed
    // for saving is no existing folder, so it is treated as a file too.
    LastFolders()[key] = fi.isDir() ? fi.absoluteFilePath() : fi.absolutePath();
}

void PrepareFileDialog(QFileDialog& dlg)
{
    // The icon provider and the proxy model work only in Qt's own dialog; a native one would
    // ignore them.
    dlg.setOption(QFileDialog::DontUseNativeDialog, true);
    dlg.setIconProvider(IconProvider());
    // The check keeps a second call on the same dialog from adding another proxy. The dialog is
    // the proxy's parent and deletes it.
    if (!dynamic_cast<TDatabaseFilesHidden*>(dlg.proxyModel()))
        dlg.setProxyModel(new TDatabaseFilesHidden(&dlg));
}

QFileDialog* CreateFileDialog(QWidget* parent, const QString& key, const QString& preferred)
{
    // Made at the root, which holds no files to speak of: the model starts
    // listing its first folder with Qt's provider before ours is set.
    auto* dlg = new QFileDialog(parent, QString(), QDir::rootPath());
    PrepareFileDialog(*dlg);
    // Set only after PrepareFileDialog, so this folder is listed with the name-only icons and the
    // database filter already in place.
    dlg->setDirectory(DialogStartFolder(key, preferred));
    // With the dialog as context the connection ends with it. A cancelled dialog leaves the
    // remembered folder as it was.
    QObject::connect(dlg, &QDialog::accepted, dlg, [dlg, key] {
        if (!dlg->selectedFiles().isEmpty())
            RememberDialogFolder(key, dlg->selectedFiles().first());
    });
    return dlg;
}

QString QtFileFilter(const QString& AFilter)
{
    const QStringList parts = AFilter.split(QLatin1Char('|'));
    QStringList out;
    // Walks label and pattern pairs: "Audio|*.mp3;*.wav|All|*" becomes "Audio (*.mp3 *.wav);;All
    // (*)". A last part without a partner is dropped.
    for (int i = 0; i + 1 < parts.size(); i += 2)
        out << parts[i] + QStringLiteral(" (") + QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')) +
                   QLatin1Char(')');
    return out.join(QStringLiteral(";;"));
}

QString OpenFileNameDialog(QWidget* parent, const QString& key, const QString& qtFilter, const QString& defaultExt,
                           const QString& preferred)
{
    // The pointer deletes the dialog on return; otherwise it would stay with its parent until that
    // is destroyed.
    std::unique_ptr<QFileDialog> dlg(CreateFileDialog(parent, key, preferred));
    dlg->setFileMode(QFileDialog::ExistingFile);
    dlg->setNameFilter(qtFilter);
    dlg->setDefaultSuffix(defaultExt);
    if (dlg->exec() != QDialog::Accepted || dlg->selectedFiles().isEmpty())
        return QString();
    // An empty string means cancelled, here and in the other functions that return one path.
    return dlg->selectedFiles().first();
}

QStringList OpenFileNamesDialog(QWidget* parent, const QString& key, const QString& qtFilter,
                                const QString& preferred)
{
    std::unique_ptr<QFileDialog> dlg(CreateFileDialog(parent, key, preferred));
    dlg->setFileMode(QFileDialog::ExistingFiles);
    dlg->setNameFilter(qtFilter);
    if (dlg->exec() != QDialog::Accepted)
        return {};
    return dlg->selectedFiles();
}

QString SaveFileNameDialog(QWidget* parent, const QString& key, const QString& qtFilter, const QString& defaultExt,
                           const QString& preferred)
{
    std::unique_ptr<QFileDialog> dlg(CreateFileDialog(parent, key, preferred));
    dlg->setAcceptMode(QFileDialog::AcceptSave);
    dlg->setNameFilter(qtFilter);
    dlg->setDefaultSuffix(defaultExt);
    QFileDialog* d = dlg.get();
    // Keeps the suffix in step with the filter: after choosing "Text (*.txt)", a typed "notes" is
    // saved as "notes.txt". A filter without an extension leaves the previous suffix in force.
    QObject::connect(d, &QFileDialog::filterSelected, d, [d](const QString& chosen) {
        const QString ext = ExtensionOfFilter(chosen);
        if (!ext.isEmpty())
            d->setDefaultSuffix(ext);
    });
    if (dlg->exec() != QDialog::Accepted || dlg->selectedFiles().isEmpty())
        return QString();
    return dlg->selectedFiles().first();
}

QString ExistingFolderDialog(QWidget* parent, const QString& key, const QString& preferred)
{
    std::unique_ptr<QFileDialog> dlg(CreateFileDialog(parent, key, preferred));
    // Makes the dialog accept a folder as the result; RememberDialogFolder then stores that folder
    // itself, not its parent.
    dlg->setFileMode(QFileDialog::Directory);
    dlg->setOption(QFileDialog::ShowDirsOnly, true);
    if (dlg->exec() != QDialog::Accepted || dlg->selectedFiles().isEmpty())
        return QString();
    return dlg->selectedFiles().first();
}
