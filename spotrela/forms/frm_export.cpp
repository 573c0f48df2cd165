/*
 * Runs the export of playlists and events over the profiles from a dialog, either locally or to a
 * remote address, and reports the outcome. The options come from the default profile's settings
 * when the dialog is first shown and are written back before a run and on closing. Each run goes
 * to a worker thread that shares a cancel flag with the dialog, queues its progress to the main
 * thread and delivers its result there. A new run is refused while another is working, and closing
 * the window during a run only asks it to stop, because the worker still has to report back to the
 * window.
 */
#include "spotrela/forms/frm_export.h"

#include "Common/com_lang.h"
#include "Common/forms/com_formstyle.h"
#include "Utils/controls/nv_accessiblecontrols.h"
#include "Utils/controls/nv_formutils.h"
#include "Utils/controls/nv_quitonsignal.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_thread.h"
#include "spotrela/core/ad_profilerun.h"
#include "spotrela/core/ad_settings.h"
#include "spotrela/forms/ad_activity.h"
#include "spotrela/forms/ad_formtexts.h"
#include "spotrela/forms/frm_adsmain.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// The run over every profile on a worker thread; the window shows its
// progress and result.
class TExportThrd : public TNvThread {
public:
    // The thread frees itself when it ends, so the dialog keeps no pointer to it. The options are
    // copied, which lets the caller's local object go out of scope at once.
    TExportThrd(TExportFrm* AForm, const TExportRunOptions& AOptions) : F(AForm), O(AOptions)
    {
        SetFreeOnTerminate(true);
        // Progress is queued and may arrive after the dialog is gone. The QPointer turns null when
        // the dialog is destroyed, and it is tested in the main thread, where that happens.
        const QPointer<TExportFrm> form(AForm);
        O.Progress = [form](const QString& label) {
            QueueInMainThread([form, label] {
                if (form)
                    form->ShowProgress(label);
            });
        };
    }

protected:
    void Execute() override
    {
        if (O.Remote)
            NameThread(QStringLiteral("RemoteExportThrd"));
        // The owner is never 0: when there is no handle, 1 takes its place.
        O.Owner = quintptr(Handle() ? Handle() : 1);
        const TExportRunResult result = RunExportOverProfiles(O);
        // The lambda refers to a result on this thread's stack, so the call has to wait until it
        // has run. It also uses the plain form pointer, which relies on closeEvent and reject
        // keeping the dialog open during a run.
        RunInMainThread([&] {
            if (O.Remote)
                F->RemoteFinished(result);
            else
                F->LocalFinished(result);
        });
    }

private:
    TExportFrm* F;
    TExportRunOptions O;
};

} // namespace

QString ExportCompletedText(int ACount, const QStringList& AFolders)
{
    QStringList events;
    for (const QString& f : AFolders)
        events << f + QStringLiteral("Events.sdl");
    const bool several = AFolders.size() > 1;
    // All values go into a single arg call, which replaces the markers in one pass, so a "%1"
    // within a folder name is not taken for a marker.
    return QStringLiteral("Operation completed. %1 playlists were saved to %2 %3.\r\n\r\nEvents were saved to %4 %5.")
        .arg(QString::number(ACount), AFolders.join(QStringLiteral(", ")),
             several ? QStringLiteral("folders") : QStringLiteral("folder"), events.join(QStringLiteral(", ")),
             several ? QStringLiteral("files") : QStringLiteral("file"));
}

// Picks the text and icon by folders first, then errors, then notices. No folder at all means
// failure; folders together with errors mean a partial export, shown as a warning. Without
// folders, errors or notices the text is empty, and LocalFinished then shows no box.
TExportResultBox ExportResultBox(const TExportRunResult& R)
{
    const QString problems = R.Errors.join(QStringLiteral("\r\n"));
    // What the run left out or took from a backup is said as well.
    const QString notices =
        R.Notices.isEmpty() ? QString() : QStringLiteral("\r\n\r\n") + R.Notices.join(QStringLiteral("\r\n"));
    if (R.Folders.isEmpty())
        return {problems + notices, QStringLiteral("Error"), MB_ICONERROR};
    const QString done = ExportCompletedText(R.Playlists, R.Folders);
    if (R.Errors.isEmpty()) {
        if (R.Notices.isEmpty())
            return {done, QStringLiteral("Completed"), MB_ICONINFORMATION};
        return {R.Notices.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n\r\n") + done,
                QStringLiteral("Completed"), MB_ICONWARNING};
    }
    return {QStringLiteral("Not every profile was exported; the player keeps the previous playlists and events of "
                           "those:\r\n") +
                problems + notices + QStringLiteral("\r\n\r\n") + done +
                QStringLiteral("\r\n\r\nNot every profile was exported."),
            QStringLiteral("Completed"), MB_ICONWARNING};
}

TExportFrm::TExportFrm(TAdsMainFrm* AMain, QWidget* parent) : QDialog(parent), FMain(AMain)
{
    setObjectName(QStringLiteral("TExportFrm"));
    setWindowTitle(QStringLiteral("Create playlists and events"));
    auto* g = new QGridLayout(this);
    CheckBox1 = Named(new QCheckBox(QStringLiteral("Create playlists and events"), this), "CheckBox1");
    CheckBox1->setChecked(true);
    // This box cannot be unticked: a click sets the tick again. As setChecked does not emit
    // clicked, the handler does not call itself.
    connect(CheckBox1, &QCheckBox::clicked, CheckBox1, [this] { CheckBox1->setChecked(true); });
    CheckBox2 = Named(new QCheckBox(QStringLiteral("Add events to Sonvero Scheduler"), this), "CheckBox2");
    chCreateUpdateEvent =
        Named(new QCheckBox(QStringLiteral("Create event to automatically update ads"), this), "chCreateUpdateEvent");
    cbUpdatePeriod = Named(new TNvComboBox(this), "cbUpdatePeriod");
    // The order matters: index 0 is saved as 60 and index 1 as 1440, so new entries need matching
    // changes in FormShow and SaveDialogOptions.
    cbUpdatePeriod->addItems({QStringLiteral("Every hour"), QStringLiteral("Every day")});
    Label4 = Named(new QLabel(QStringLiteral("Group"), this), "Label4");
    edUpdateEvGroup = Named(new QLineEdit(this), "edUpdateEvGroup");
    Label4->setBuddy(edUpdateEvGroup);
    Button1 = Named(new QPushButton(QStringLiteral("Run"), this), "Button1");
    Button2 = Named(new QPushButton(QStringLiteral("Cancel"), this), "Button2");
    ActivityIndicator1 = new TActivityIndicator(this);
    g->addWidget(CheckBox1, 0, 0, 1, 4);
    g->addWidget(CheckBox2, 1, 0, 1, 4);
    g->addWidget(chCreateUpdateEvent, 2, 0, 1, 4);
    g->addWidget(cbUpdatePeriod, 3, 0);
    g->addWidget(Label4, 3, 1);
    g->addWidget(edUpdateEvGroup, 3, 2, 1, 2);
    g->addWidget(ActivityIndicator1, 4, 0);
    g->addWidget(Button1, 4, 2);
    g->addWidget(Button2, 4, 3);
    chRemote = Named(new QCheckBox(QStringLiteral("Remote"), this), "chRemote");
    g->addWidget(chRemote, 5, 0, 1, 4);
    // This label and the two for port and password have no member of their own. chRemoteClick
    // finds them by object name to hide them, so the names must stay the same in both places.
    auto* lAddress = Named(new QLabel(QStringLiteral("Sonvero API address"), this), "Label1");
    g->addWidget(lAddress, 6, 0);
    edRemoteAddress = Named(new QLineEdit(this), "edRemoteAddress");
    lAddress->setBuddy(edRemoteAddress);
    g->addWidget(edRemoteAddress, 6, 1, 1, 3);
    auto* lPort = Named(new QLabel(QStringLiteral("Port"), this), "Label2");
    g->addWidget(lPort, 7, 0);
    edRemotePort = Named(new QLineEdit(QStringLiteral("9000"), this), "edRemotePort");
    lPort->setBuddy(edRemotePort);
    g->addWidget(edRemotePort, 7, 1);
    auto* lPassword = Named(new QLabel(QStringLiteral("Password"), this), "Label3");
    g->addWidget(lPassword, 8, 0);
    edRemotePassword = Named(new QLineEdit(this), "edRemotePassword");
    lPassword->setBuddy(edRemotePassword);
    edRemotePassword->setEchoMode(QLineEdit::Password);
    g->addWidget(edRemotePassword, 8, 1, 1, 3);
    chRemotePlaylists = Named(new QCheckBox(QStringLiteral("Export playlists and events"), this), "chRemotePlaylists");
    chRemotePlaylists->setChecked(true);
    // Ticked and disabled, this box only shows that playlists and events are part of a remote
    // export; no option is read from it.
    chRemotePlaylists->setEnabled(false);
    chRemoteAudio = Named(new QCheckBox(QStringLiteral("Export audio tracks"), this), "chRemoteAudio");
    g->addWidget(chRemotePlaylists, 9, 0, 1, 4);
    g->addWidget(chRemoteAudio, 10, 0, 1, 4);
    ActivityIndicator2 = new TActivityIndicator(this);
    btRemoteExport = Named(new QPushButton(QStringLiteral("Run"), this), "btRemoteExport");
    Button4 = Named(new QPushButton(QStringLiteral("Cancel"), this), "Button4");
    g->addWidget(ActivityIndicator2, 11, 0);
    g->addWidget(btRemoteExport, 11, 2);
    g->addWidget(Button4, 11, 3);

    // The handlers hang on clicked, which setChecked does not emit. Code that sets these boxes has
    // to call the handlers itself, as FormShow does.
    connect(CheckBox2, &QCheckBox::clicked, this, &TExportFrm::CheckBox2Click);
    connect(chCreateUpdateEvent, &QCheckBox::clicked, this, &TExportFrm::chCreateUpdateEventClick);
    connect(chRemote, &QCheckBox::clicked, this, &TExportFrm::chRemoteClick);
    connect(Button1, &QPushButton::clicked, this, &TExportFrm::RunClick);
    connect(btRemoteExport, &QPushButton::clicked, this, &TExportFrm::RemoteRunClick);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    connect(Button4, &QPushButton::clicked, this, &QDialog::reject);
}

TExportFrm::~TExportFrm()
{
    FreeDefSettings();
}

// Only an object made by FormShow is deleted. With the default profile open the pointer is the
// main window's SpotrelaIni, which must survive this dialog.
void TExportFrm::FreeDefSettings()
{
    if (FOwnDefSettings)
        delete DefAdSettings;
    DefAdSettings = nullptr;
    FOwnDefSettings = false;
}

// The form is filled only on the first show; showing the same dialog again keeps what its fields
// hold.
void TExportFrm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!FShown) {
        FShown = true;
        FormShow();
    }
}

void TExportFrm::FormShow()
{
    TranslateForm(this, QStringLiteral("Ads.Export.Captions"), false);
    NameFieldsByTheirLabels(this);
    InitFormFont(this);
    // The captions are copied after TranslateForm, so the remote buttons repeat the translated
    // texts.
    btRemoteExport->setText(Button1->text());
    Button4->setText(Button2->text());
    // The period has no label of its own; the remote buttons repeat the
    // local ones' captions.
    cbUpdatePeriod->setAccessibleName(QStringLiteral("Update period"));
    btRemoteExport->setAccessibleName(btRemoteExport->text() + QLatin1Char(' ') + chRemote->text());
    Button4->setAccessibleName(Button4->text() + QLatin1Char(' ') + chRemote->text());
    // The two periods are the hidden labels' texts, translated like the
    // captions.
    QString hourly = QStringLiteral("Every hour");
    QString daily = QStringLiteral("Every day");
    ReadHiddenTexts(QStringLiteral("Ads.Export.Captions"), {{"period0", &hourly}, {"period1", &daily}});
    cbUpdatePeriod->setItemText(0, hourly);
    cbUpdatePeriod->setItemText(1, daily);
    cbUpdatePeriod->setCurrentIndex(0);
    // Without a player window neither event option can be used. Being disabled, the boxes are also
    // skipped when the settings are loaded below.
    if (PlayerWnd == 0) {
        CheckBox2->setEnabled(false);
        chCreateUpdateEvent->setEnabled(false);
    }
    FreeDefSettings();
    FDefSettingsError.clear();
    if (IsDefaultProfile()) {
        // The dialog edits the open settings object directly here, so a changed option is seen by
        // the main window at once.
        DefAdSettings = SpotrelaIni;
        // The window shows defaults for a file it could not read: the
        // options are not saved over it, and the run stops at it, as the
        // run itself says.
        if (FMain && FMain->CurrentSettingsUnread()) {
            // The probe is read only to learn whether the file is usable and why not; its values
            // are thrown away and the window's settings stay untouched.
            TSpotrelaIni probe;
            const TProfileForExport read = ReadProfileForExport(probe, QString());
            if (!read.Usable) {
                FDefSettingsError = read.Error;
                MyMessageBox(FDefSettingsError, QStringLiteral("Error"), MB_ICONERROR);
            }
        }
    } else {
        // The default profile's file, read as every export reads it: when
        // its values cannot be applied the options are not saved over it
        // and the run stops at that profile.
        DefAdSettings = new TSpotrelaIni();
        FOwnDefSettings = true;
        const TProfileForExport read = ReadProfileForExport(*DefAdSettings, QString());
        if (!read.Usable) {
            FDefSettingsError = read.Error;
            MyMessageBox(FDefSettingsError, QStringLiteral("Error"), MB_ICONERROR);
        }
    }
    // With the default profile open but no settings object there is nothing to load, and the
    // controls keep their initial state.
    if (!DefAdSettings)
        return;
    if (CheckBox2->isEnabled())
        CheckBox2->setChecked(DefAdSettings->ExportEvents);
    if (chCreateUpdateEvent->isEnabled())
        chCreateUpdateEvent->setChecked(DefAdSettings->CreateUpdateEvent);
    // Called by hand after both ticks are set, since the enabled state of the dependent controls
    // is worked out from them.
    CheckBox2Click();
    // Only 1440 selects the daily entry. Any other value shows as hourly, so a stored 30 would be
    // saved as 60.
    cbUpdatePeriod->setCurrentIndex(DefAdSettings->UpdateEventPeriod == 1440 ? 1 : 0);
    edUpdateEvGroup->setText(DefAdSettings->UpdateEventGroup);
    chRemote->setChecked(DefAdSettings->Remote);
    // Has to follow setChecked, because it copies the tick back into the settings and shows or
    // hides the remote fields by it.
    chRemoteClick();
    edRemoteAddress->setText(DefAdSettings->RemoteAddress);
    edRemotePort->setText(QString::number(DefAdSettings->RemotePort));
    edRemotePassword->setText(DefAdSettings->RemotePassword);
    chRemoteAudio->setChecked(DefAdSettings->RemoteExportAudio);
}

void TExportFrm::CheckBox2Click()
{
    chCreateUpdateEvent->setEnabled(CheckBox2->isChecked() && CheckBox2->isEnabled());
    chCreateUpdateEventClick();
}

// The period and group are open only when both boxes are ticked and enabled. A box can be ticked
// yet disabled, so testing the tick alone would not do.
void TExportFrm::chCreateUpdateEventClick()
{
    const bool on = chCreateUpdateEvent->isChecked() && chCreateUpdateEvent->isEnabled() && CheckBox2->isChecked() &&
                    CheckBox2->isEnabled();
    SetControlsEnabled({cbUpdatePeriod, Label4, edUpdateEvGroup}, on);
}

void TExportFrm::chRemoteClick()
{
    const bool remote = chRemote->isChecked();
    // The remote part shows only while "Remote" is ticked.
    for (QWidget* w : std::initializer_list<QWidget*>{edRemoteAddress, edRemotePort, edRemotePassword, chRemotePlaylists,
                                                      chRemoteAudio, btRemoteExport, Button4, ActivityIndicator2,
                                                      findChild<QLabel*>(QStringLiteral("Label1")),
                                                      findChild<QLabel*>(QStringLiteral("Label2")),
                                                      findChild<QLabel*>(QStringLiteral("Label3"))})
        if (w)
            w->setVisible(remote);
    // While the remote part is shown the local buttons are off, which leaves one active pair of
    // Run and Cancel. A cancel already requested keeps Cancel off as well.
    Button1->setEnabled(!remote && !FWorking);
    Button2->setEnabled(!remote && !FCancelRequested);
    // The choice goes into the settings object straight away; SaveDialogOptions does not copy it
    // and simply writes it out with the rest.
    if (DefAdSettings)
        DefAdSettings->Remote = remote;
    adjustSize();
}

// Does nothing when the default profile could not be read: the fields then hold substitutes, and
// saving them would overwrite the file.
void TExportFrm::SaveDialogOptions()
{
    if (!DefAdSettings || !FDefSettingsError.isEmpty())
        return;
    // While the box is disabled the stored value is kept, since the user could not have changed
    // it.
    if (chCreateUpdateEvent->isEnabled())
        DefAdSettings->CreateUpdateEvent = chCreateUpdateEvent->isChecked();
    DefAdSettings->UpdateEventPeriod = cbUpdatePeriod->currentIndex() == 1 ? 1440 : 60;
    DefAdSettings->UpdateEventGroup = edUpdateEvGroup->text();
    DefAdSettings->RemoteAddress = edRemoteAddress->text();
    bool ok = false;
    const int port = edRemotePort->text().toInt(&ok);
    // Text that is not a whole number is stored as port 0: "9000" gives 9000, "abc" gives 0.
    DefAdSettings->RemotePort = ok ? port : 0;
    DefAdSettings->RemotePassword = edRemotePassword->text();
    DefAdSettings->RemoteExportAudio = chRemoteAudio->isChecked();
    DefAdSettings->Save(GetSettingsFileName());
}

// FWorking and FCancelRequested must be up to date before the buttons are set, which is why
// LocalFinished clears the cancel request first. The Remote box is locked during a local run so
// that the button pairs cannot change places.
void TExportFrm::SetWorking(bool AValue)
{
    FWorking = AValue;
    ActivityIndicator1->SetAnimate(AValue);
    Button1->setEnabled(!AValue && !chRemote->isChecked());
    // During a run Cancel cancels it.
    Button2->setEnabled(!chRemote->isChecked() && !FCancelRequested);
    chRemote->setEnabled(!AValue);
    if (FMain)
        FMain->SetExportRunning(FWorking || FWorkingRemote);
}

void TExportFrm::SetWorkingRemote(bool AValue)
{
    FWorkingRemote = AValue;
    ActivityIndicator2->SetAnimate(AValue);
    btRemoteExport->setEnabled(!AValue);
    Button4->setEnabled(!FCancelRequested);
    // Local and remote work are reported to the main window as one state, so it hears that the
    // export is over only when neither is running.
    if (FMain)
        FMain->SetExportRunning(FWorking || FWorkingRemote);
}

void TExportFrm::RunClick()
{
    if (Working())
        return;
    // The options are saved before the thread starts, because an export reads the default profile
    // from its file and would otherwise miss what was just entered.
    SaveDialogOptions();
    SetWorking(true);
    TExportRunOptions o;
    o.Notify = CheckBox2->isChecked() && CheckBox2->isEnabled();
    o.DefaultOptionsForAll = true;
    o.Cancelled = NewCancelFlag();
    TNvThread::StartNew<TExportThrd>(this, o);
}

void TExportFrm::RemoteRunClick()
{
    if (Working())
        return;
    SaveDialogOptions();
    SetWorkingRemote(true);
    TExportRunOptions o;
    o.Remote = true;
    o.DefaultOptionsForAll = true;
    // A remote run differs from a local one in this setting: after a failed transfer it does not
    // go on sending.
    o.StopSendingAfterFailure = true;
    o.Cancelled = NewCancelFlag();
    TNvThread::StartNew<TExportThrd>(this, o);
}

// Both indicators get the text, whichever run is active. The label "Morning" gives "Exporting
// Morning", and an empty label clears it once a run has ended.
void TExportFrm::ShowProgress(const QString& ALabel)
{
    const QString text = ALabel.isEmpty() ? QString() : QStringLiteral("Exporting ") + ALabel;
    for (TActivityIndicator* a : {ActivityIndicator1, ActivityIndicator2}) {
        a->setToolTip(text);
        a->setAccessibleDescription(text);
    }
}

// Every run gets a new flag, so a cancel meant for one run cannot stop the next. The returned
// function shares ownership of the flag and may outlive the dialog; the flag is atomic because the
// worker reads it while the main thread sets it.
std::function<bool()> TExportFrm::NewCancelFlag()
{
    FCancelRequested = false;
    FCancel = std::make_shared<std::atomic_bool>(false);
    return [flag = FCancel] { return flag->load(); };
}

// Only asks the run to stop. The window stays in its working state until the result arrives in
// LocalFinished or RemoteFinished, and repeated requests are ignored.
void TExportFrm::CancelRun()
{
    if (!Working() || FCancelRequested)
        return;
    FCancelRequested = true;
    if (FCancel)
        FCancel->store(true);
    Button2->setEnabled(false);
    Button4->setEnabled(false);
    for (TActivityIndicator* a : {ActivityIndicator1, ActivityIndicator2}) {
        a->setToolTip(QStringLiteral("Cancelling the export"));
        a->setAccessibleDescription(a->toolTip());
    }
}

// Returns true when the program is about to end, in which case the caller must return at once
// without showing a box or touching the dialog further.
bool TExportFrm::EndRunForQuit()
{
    if (!FQuitWhenStopped)
        return false;
    // Nobody is there to read a result: the export log has it. The program
    // ends as the signal asked, now that nothing runs.
    done(QDialog::Rejected);
    // The zero timer fires from the event loop, after the finishing handler has returned, so the
    // quit does not start in the middle of it.
    QTimer::singleShot(0, qApp, [] { ResumeQuitOnTerminateSignal(); });
    return true;
}

void TExportFrm::LocalFinished(const TExportRunResult& AResult)
{
    // Saved again at the end, because the fields stay editable during the run and may have changed
    // since RunClick.
    SaveDialogOptions();
    FCancelRequested = false;
    SetWorking(false);
    ShowProgress(QString());
    const TExportResultBox box = ExportResultBox(AResult);
    // The text is kept before the check for quitting, so it is set even when no box appears.
    FLastMessage = box.Text;
    if (EndRunForQuit())
        return;
    if (!box.Text.isEmpty())
        MyMessageBox(box.Text, box.Caption, box.Flags);
    if (CheckBox2->isEnabled() && SpotrelaIni)
        SpotrelaIni->ExportEvents = CheckBox2->isChecked();
    // A local run closes the dialog whatever its result, unlike a failed remote one.
    accept();
    if (FMain)
        FMain->ResetChanged();
}

// Success closes the dialog. After a failure it stays open with its fields intact, so that the
// address or password can be corrected and the run started again.
void TExportFrm::RemoteFinished(const TExportRunResult& AResult)
{
    FCancelRequested = false;
    SetWorkingRemote(false);
    ShowProgress(QString());
    if (EndRunForQuit())
        return;
    if (AResult.Ok()) {
        FLastMessage = QStringLiteral("Ads exported successfully.");
        MyMessageBox(FLastMessage, QStringLiteral("Remote"), MB_ICONINFORMATION);
        accept();
        return;
    }
    // The reason a profile was not sent first, then what else went wrong.
    QStringList others = AResult.Errors;
    // The send error can be in the list bare or with its prefix, and both forms are taken out so
    // it is shown once. With the send error "timeout" and the errors "Remote export error:
    // timeout" and "X", the box shows "Error exporting ads: timeout" followed by "X".
    others.removeAll(AResult.SendError);
    others.removeAll(QStringLiteral("Remote export error: ") + AResult.SendError);
    FLastMessage = QStringLiteral("Error exporting ads: ") + AResult.SendError;
    if (!others.isEmpty())
        FLastMessage += QStringLiteral("\r\n\r\n") + others.join(QStringLiteral("\r\n"));
    MyMessageBox(FLastMessage, QStringLiteral("Remote"), MB_ICONERROR);
}

void TExportFrm::closeEvent(QCloseEvent* event)
{
    if (Working()) {
        // The dialog closes once the run has stopped; on the end of the
        // session, so does the program.
        if (ClosingOnTerminateSignal())
            FQuitWhenStopped = true;
        CancelRun();
        // The event is refused so that the window still exists when the worker delivers its
        // result.
        event->ignore();
        return;
    }
    SaveDialogOptions();
    QDialog::closeEvent(event);
}

void TExportFrm::reject()
{
    // Escape and the Cancel buttons: a run is cancelled first.
    if (Working()) {
        // The first press asks the run to stop and further ones do nothing until it has ended.
        // Only then does this method save the options and close the dialog.
        CancelRun();
        return;
    }
    SaveDialogOptions();
    QDialog::reject();
}
