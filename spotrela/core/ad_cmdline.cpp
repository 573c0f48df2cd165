#include "spotrela/core/ad_cmdline.h"

#include "Common/database/sv_tagsetup.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_types.h"
#include "spotrela/core/ad_export.h"
#include "spotrela/core/ad_profilerun.h"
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

    TExportRunOptions run;
    run.Remote = c.Remote;
    run.Notify = !c.Remote && !c.SkipEvents;
    run.Report = [](const QString& text, bool) {
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        std::fflush(stderr);
    };
    run.BeforeExports = [] {
        try {
            InitTagEditor(0, true);
        } catch (const Exception& e) {
            // Durations are then measured without the database's cache, and
            // library track lists stay empty.
            ReportHeadless(QStringLiteral("Track database error: ") + e.Message());
        }
        if (const QString problem = TrackDatabaseProblemText(); !problem.isEmpty())
            ReportHeadless(problem);
    };
    const TExportRunResult result = RunExportOverProfiles(run);
    if (AExitCode)
        *AExitCode = result.Ok() ? 0 : 1;
    return true;
}
