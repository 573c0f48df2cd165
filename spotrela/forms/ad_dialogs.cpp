/*
 * Fills the main window's table of dialog callbacks with lambdas that open the real dialogs as
 * children of that window. They capture the window by pointer, so they must not be called after it
 * is gone. Dialogs built here live on the stack and end with their exec().
 */
#include "spotrela/forms/ad_dialogs.h"

#include "Utils/nv_messagebox.h"
#include "spotrela/core/ad_adtrack.h"
#include "spotrela/core/ad_settings.h"
#include "spotrela/forms/frm_adparams.h"
#include "spotrela/forms/frm_adsmain.h"
#include "spotrela/forms/frm_export.h"
#include "spotrela/forms/frm_prelistenblock.h"
#include "spotrela/forms/frm_reports.h"
#include "spotrela/forms/frm_settings.h"

void InstallStandardDialogs(TAdsMainFrm* AFrm)
{
    TAdsMainFrmDialogs& d = AFrm->Dialogs();
    d.EditAd = [AFrm](TAdTrackPar* A, const QString& groups) { return ShowAdParams(A, groups, AFrm); };
    d.BulkEdit = [AFrm] {
        TBulkEditFrm f(AFrm);
        // A cancelled dialog returns before the selection is read, so no ad is touched.
        if (f.exec() != QDialog::Accepted)
            return int(QDialog::Rejected);
        QList<TAdTrackPar*> ads;
        for (int i : AFrm->SelectedAdIndexes(false))
            ads << SpotrelaIni->GetAdTracks()->GetItem(i)->GetValue();
        f.Apply(ads);
        return int(QDialog::Accepted);
    };
    d.Overview = [AFrm](const TBlockWeek& week) {
        TAdsOverviewFrm f(week, AFrm);
        f.exec();
    };
    d.MediaPlan = [AFrm](TAdTrackPar* A) {
        if (!A)
            return;
        TMediaPlanFrm f(A, AFrm);
        f.exec();
    };
    d.Export = [AFrm] {
        TExportFrm f(AFrm, AFrm);
        f.exec();
    };
    d.BlockPrelisten = [AFrm](const QStringList& files) {
        try {
            // An Exception is shown as a message here, as it must not travel on through Qt's event
            // handling.
            ShowBlockPrelisten(files, AFrm);
        } catch (const Exception& e) {
            ShowErrorMessage(e.Message());
        }
    };
    d.Settings = [AFrm](int page) {
        TSettingsFrm f(AFrm);
        // The save callback and the page are set before exec(), which returns after the dialog is
        // closed.
        f.Dialogs().Save = [AFrm] { return AFrm->SaveSettingsDialogChange(); };
        f.SetPage(page);
        return f.exec();
    };
}
