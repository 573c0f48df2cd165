#include "spotrela/core/ad_cmdline.h"

#include "Common/database/sv_tagsetup.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_types.h"
#include "spotrela/core/ad_events.h"
#include "spotrela/core/ad_export.h"
#include "spotrela/core/ad_presets.h"
#include "spotrela/core/ad_profilerun.h"
#include "spotrela/core/ad_remote.h"
#include "spotrela/core/ad_settings.h"

#include <cstdio>

namespace {

void ReportHeadless(const QString& text)
{
    WriteExportLogLines({text});
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    std::fflush(stderr);
}

// Any box the headless run would show (a settings file that cannot be
// restored from its backup, a backup copy that fails) becomes a line of the
// export log and of stderr: nobody is there to answer it. Questions get the
// answer that does nothing.
class THeadlessBoxSink : public TMessageBoxSink {
public:
    int Show(const QString& text, const QString& caption, int flags) override
    {
        ReportHeadless(caption.isEmpty() ? text : caption + QStringLiteral(": ") + text);
        switch (flags & MB_TYPEMASK) {
        case MB_OK: return IDOK;
        case MB_YESNO:
        case MB_YESNOCANCEL: return IDNO;
        default: return IDCANCEL;
        }
    }
};

// The current profile's settings file into the global settings object;
// false (reported) when the profile must not be exported.
bool ReadCurrentSettings()
{
    const TProfileForExport read = ReadProfileForExport(*SpotrelaIni);
    if (!read.Usable) {
        ReportHeadless(read.Error);
        return false;
    }
    if (!read.Notice.isEmpty())
        ReportHeadless(read.Notice);
    return true;
}

} // namespace

TCommandLine ParseCommandLine(const QStringList& args)
{
    TCommandLine c;
    const QString a1 = args.value(1);
    if (a1.startsWith(QLatin1String("-player="))) {
        c.PlayerGiven = true;
        bool ok = false;
        const qint32 v = a1.mid(8).toInt(&ok);
        c.Player = ok && v > 0 ? v : 0;
    }
    c.Hidden = args.value(2).compare(QLatin1String("-hidden"), Qt::CaseInsensitive) == 0;
    if (c.Hidden) {
        const QString a3 = args.value(3);
        c.Remote = a3 == QLatin1String("-remote");
        c.SkipEvents = a3.compare(QLatin1String("-skipevents"), Qt::CaseInsensitive) == 0;
    }
    return c;
}

bool RunHeadlessExport(bool AClear, bool ASkip, bool ARemote)
{
    if (!SpotrelaIni)
        return false;
    QString error;
    if (ARemote) {
        if (ExportAds(*SpotrelaIni, 0, true, true, &error) < 0)
            return false;
        if (!ExportRemote(error, AClear)) {
            ReportHeadless(QStringLiteral("Remote export error: ") + error);
            return false;
        }
        return true;
    }
    if (ExportAds(*SpotrelaIni, 0, false, false, &error) < 0)
        return false;
    if (!ASkip && !NotifyPlayer(GetEventsFileName(), AClear, &error)) {
        ReportHeadless(QStringLiteral("Player notification error: ") + error);
        return false;
    }
    return true;
}

bool ProcessCommandLine(const QStringList& args, int* AExitCode)
{
    const TCommandLine c = ParseCommandLine(args);
    if (c.PlayerGiven)
        PlayerWnd = HWND(c.Player);
    if (!c.Hidden)
        return false;

    THeadlessBoxSink sink;
    struct TSinkGuard {
        TMessageBoxSink* Previous;
        ~TSinkGuard() { SetMessageBoxSink(Previous); }
    } guard{SetMessageBoxSink(&sink)};

    // The default profile's settings come first: without them nothing is
    // set up, written or sent.
    SetCurrentProfile(QString());
    if (!ReadCurrentSettings()) {
        if (AExitCode)
            *AExitCode = 1;
        return true;
    }

    bool ok = true;
    try {
        InitTagEditor(0, true);
    } catch (const Exception& e) {
        // Durations are then measured without the database's cache, and
        // library track lists stay empty.
        ReportHeadless(QStringLiteral("Track database error: ") + e.Message());
    }

    TRunWorkFolders folders;
    QString error;
    folders.Claim(*SpotrelaIni, QString(), &error); // the first claim of a run
    ok = RunHeadlessExport(true, c.SkipEvents, c.Remote) && ok;

    for (const QString& file : GetPresetList(GetProfileFolder(), ProfileExt)) {
        const QString name = PresetName(file);
        if (!IsValidProfileName(name)) {
            ReportHeadless(QStringLiteral("Export error: the profile file name is not valid: ") + file);
            ok = false;
            continue;
        }
        SetCurrentProfile(name);
        delete SpotrelaIni;
        SpotrelaIni = new TSpotrelaIni();
        if (!ReadCurrentSettings()) {
            ok = false;
            continue;
        }
        if (!folders.Claim(*SpotrelaIni, name, &error)) {
            ReportHeadless(error);
            ok = false;
            continue;
        }
        SpotrelaIni->CreateUpdateEvent = false;
        ok = RunHeadlessExport(false, c.SkipEvents, c.Remote) && ok;
    }
    if (AExitCode)
        *AExitCode = ok ? 0 : 1;
    return true;
}
