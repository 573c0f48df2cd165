#include "spotrela/forms/frm_export.h"

#include "Common/com_lang.h"
#include "Common/forms/com_formstyle.h"
#include "Utils/controls/nv_accessiblecontrols.h"
#include "Utils/controls/nv_formutils.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_thread.h"
#include "spotrela/core/ad_events.h"
#include "spotrela/core/ad_export.h"
#include "spotrela/core/ad_presets.h"
#include "spotrela/core/ad_profilerun.h"
#include "spotrela/core/ad_remote.h"
#include "spotrela/core/ad_settings.h"
#include "spotrela/forms/ad_activity.h"
#include "spotrela/forms/ad_formtexts.h"
#include "spotrela/forms/frm_adsmain.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The options the dialog sets for every profile.
void CopyExportOptions(const TSpotrelaIni& From, TSpotrelaIni& To)
{
    To.CreateUpdateEvent = From.CreateUpdateEvent;
    To.ExportEvents = From.ExportEvents;
    To.UpdateEventPeriod = From.UpdateEventPeriod;
    To.RemoteAddress = From.RemoteAddress;
    To.RemotePort = From.RemotePort;
    To.RemotePassword = From.RemotePassword;
    To.RemoteExportAudio = From.RemoteExportAudio;
}

// One run over the default profile and every saved profile. Every step that
// touches the current profile or the current settings object runs on the
// main thread; the exports, notifications and uploads run here.
class TExportThrdBase : public TNvThread {
public:
    explicit TExportThrdBase(TExportFrm* AForm) : F(AForm)
    {
        SetFreeOnTerminate(true);
        Profiles = GetPresetList(GetProfileFolder(), ProfileExt);
        FCurProfile = IsDefaultProfile() ? QString() : QFileInfo(GetCurrentSettingsFileName()).completeBaseName();
        FAdSettings = SpotrelaIni;
    }

protected:
    // The default profile current, read into a new object (the main
    // settings of the run); null (reported) when it cannot be read, which
    // ends the run.
    TSpotrelaIni* MakeMainSettings()
    {
        TSpotrelaIni* main = nullptr;
        TProfileForExport read;
        RunInMainThread([&] {
            SetCurrentProfile(QString());
            main = new TSpotrelaIni();
            read = ReadProfileForExport(*main);
            if (read.Usable)
                SpotrelaIni = main;
        });
        return Checked(main, read, QString());
    }

    // A profile's settings made current, with the run's options; null
    // (reported) when the profile is not exported: its file cannot be read,
    // or another profile of the run exported into its work folder.
    TSpotrelaIni* MakeProfileSettings(const QString& AFile, const TSpotrelaIni& AMain)
    {
        TSpotrelaIni* s = nullptr;
        TProfileForExport read;
        const QString name = PresetName(AFile);
        RunInMainThread([&] {
            SetCurrentProfile(name);
            s = new TSpotrelaIni();
            read = ReadProfileForExport(*s);
            if (read.Usable) {
                SpotrelaIni = s;
                CopyExportOptions(AMain, *s);
            }
        });
        return Checked(s, read, name);
    }

    // S when its read made it usable and the work folder is still free;
    // otherwise S is freed and the reason logged and shown.
    TSpotrelaIni* Checked(TSpotrelaIni* S, const TProfileForExport& ARead, const QString& AProfile)
    {
        if (!ARead.Notice.isEmpty())
            WriteExportLogLines({ARead.Notice});
        QString error = ARead.Error;
        if (ARead.Usable && FFolders.Claim(*S, AProfile, &error))
            return S;
        WriteExportLogLines({error});
        MyMessageBox(error, QStringLiteral("Error"), MB_ICONERROR);
        FSkipped = true;
        DropSettings(S);
        return nullptr;
    }

    void DropSettings(TSpotrelaIni* S)
    {
        RunInMainThread([&] {
            delete S;
            SpotrelaIni = FAdSettings;
        });
    }

    void RestoreCurrent()
    {
        SetCurrentProfile(FCurProfile);
        SpotrelaIni = FAdSettings;
    }

    TExportFrm* F;
    QStringList Profiles;
    QString FCurProfile;
    TSpotrelaIni* FAdSettings;
    TRunWorkFolders FFolders;
    // A profile was left out of the run.
    bool FSkipped = false;
};

class TExportThrd : public TExportThrdBase {
public:
    TExportThrd(TExportFrm* AForm, bool ANotify) : TExportThrdBase(AForm), FNotify(ANotify) {}

protected:
    void Execute() override
    {
        int count = 0;
        QStringList folders;
        TSpotrelaIni* main = MakeMainSettings();
        if (main) {
            ExportOne(*main, false, true, count, folders);
            for (const QString& file : Profiles) {
                if (!IsValidProfileName(PresetName(file)))
                    continue;
                if (TSpotrelaIni* s = MakeProfileSettings(file, *main)) {
                    ExportOne(*s, true, false, count, folders);
                    DropSettings(s);
                }
            }
        }
        RunInMainThread([&] {
            delete main;
            RestoreCurrent();
            F->LocalFinished(count, folders);
        });
    }

private:
    void ExportOne(TSpotrelaIni& S, bool ANoUpdateEvent, bool AClear, int& ACount, QStringList& AFolders)
    {
        const int n = ExportAds(S, quintptr(Handle() ? Handle() : 1), ANoUpdateEvent, false);
        if (n < 0)
            return; // reported by the export; a failed export is not announced
        ACount += n;
        const QString events = GetEventsFileName(S);
        AFolders << QFileInfo(events).path() + QLatin1Char('/');
        QString error;
        if (FNotify && !NotifyPlayer(events, AClear, &error))
            MyMessageBox(QStringLiteral("Player notification error: ") + error, QStringLiteral("Error"), MB_ICONERROR);
    }

    bool FNotify;
};

class TRemoteExportThrd : public TExportThrdBase {
public:
    using TExportThrdBase::TExportThrdBase;

protected:
    void Execute() override
    {
        NameThread(QStringLiteral("RemoteExportThrd"));
        TSpotrelaIni* main = MakeMainSettings();
        bool success = main && SendOne(*main, true, true);
        for (const QString& file : main ? Profiles : QStringList()) {
            if (!IsValidProfileName(PresetName(file)))
                continue;
            if (TSpotrelaIni* s = MakeProfileSettings(file, *main)) {
                // After the first failure the profiles are exported, not sent.
                const bool sent = SendOne(*s, false, success);
                success = success && sent;
                DropSettings(s);
            }
        }
        if (FSkipped && Err.isEmpty()) {
            success = false;
            Err = main ? QStringLiteral("a profile was not exported")
                       : QStringLiteral("the settings of the default profile cannot be read");
        }
        RunInMainThread([&] {
            delete main;
            RestoreCurrent();
            F->RemoteFinished(success, Err);
        });
    }

private:
    bool SendOne(TSpotrelaIni& S, bool AClear, bool ASend)
    {
        if (ExportAds(S, quintptr(Handle() ? Handle() : 1), true, true) < 0) {
            if (ASend && Err.isEmpty())
                Err = QStringLiteral("the export failed");
            return !ASend;
        }
        if (!ASend)
            return true;
        TRemoteExportSettings r;
        RunInMainThread([&] { r = RemoteExportSettingsOf(S); });
        QString error;
        if (ExportRemote(r, AClear, error))
            return true;
        Err = error;
        return false;
    }

    QString Err;
};

template <class T>
T* Named(T* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

} // namespace

QString ExportCompletedText(int ACount, const QStringList& AFolders)
{
    QStringList events;
    for (const QString& f : AFolders)
        events << f + QStringLiteral("Events.sdl");
    return QStringLiteral("Operation completed. %1 playlists were saved to %2 folder.\r\n\r\nEvents were saved to %3 file.")
        .arg(QString::number(ACount), AFolders.join(QStringLiteral(", ")), events.join(QStringLiteral(", ")));
}

TExportFrm::TExportFrm(TAdsMainFrm* AMain, QWidget* parent) : QDialog(parent), FMain(AMain)
{
    setObjectName(QStringLiteral("TExportFrm"));
    setWindowTitle(QStringLiteral("Create playlists and events"));
    auto* g = new QGridLayout(this);
    CheckBox1 = Named(new QCheckBox(QStringLiteral("Create playlists and events"), this), "CheckBox1");
    CheckBox1->setChecked(true);
    connect(CheckBox1, &QCheckBox::clicked, CheckBox1, [this] { CheckBox1->setChecked(true); });
    CheckBox2 = Named(new QCheckBox(QStringLiteral("Add events to Sonvero Scheduler"), this), "CheckBox2");
    chCreateUpdateEvent =
        Named(new QCheckBox(QStringLiteral("Create event to automatically update ads"), this), "chCreateUpdateEvent");
    cbUpdatePeriod = Named(new TNvComboBox(this), "cbUpdatePeriod");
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

void TExportFrm::FreeDefSettings()
{
    if (FOwnDefSettings)
        delete DefAdSettings;
    DefAdSettings = nullptr;
    FOwnDefSettings = false;
}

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
    btRemoteExport->setText(Button1->text());
    Button4->setText(Button2->text());
    // The period follows its check box; the remote buttons repeat the
    // local ones' captions.
    cbUpdatePeriod->setAccessibleName(chCreateUpdateEvent->text());
    btRemoteExport->setAccessibleName(btRemoteExport->text() + QLatin1Char(' ') + chRemote->text());
    Button4->setAccessibleName(Button4->text() + QLatin1Char(' ') + chRemote->text());
    cbUpdatePeriod->setCurrentIndex(0);
    if (PlayerWnd == 0) {
        CheckBox2->setEnabled(false);
        chCreateUpdateEvent->setEnabled(false);
    }
    FreeDefSettings();
    if (IsDefaultProfile()) {
        DefAdSettings = SpotrelaIni;
    } else {
        DefAdSettings = new TSpotrelaIni();
        DefAdSettings->Read(GetSettingsFileName());
        FOwnDefSettings = true;
    }
    if (!DefAdSettings)
        return;
    if (CheckBox2->isEnabled())
        CheckBox2->setChecked(DefAdSettings->ExportEvents);
    if (chCreateUpdateEvent->isEnabled())
        chCreateUpdateEvent->setChecked(DefAdSettings->CreateUpdateEvent);
    CheckBox2Click();
    cbUpdatePeriod->setCurrentIndex(DefAdSettings->UpdateEventPeriod == 1440 ? 1 : 0);
    edUpdateEvGroup->setText(DefAdSettings->UpdateEventGroup);
    chRemote->setChecked(DefAdSettings->Remote);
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
    Button1->setEnabled(!remote && !FWorking);
    Button2->setEnabled(!remote && !FWorking);
    if (DefAdSettings)
        DefAdSettings->Remote = remote;
    adjustSize();
}

void TExportFrm::SaveDialogOptions()
{
    if (!DefAdSettings)
        return;
    if (chCreateUpdateEvent->isEnabled())
        DefAdSettings->CreateUpdateEvent = chCreateUpdateEvent->isChecked();
    DefAdSettings->UpdateEventPeriod = cbUpdatePeriod->currentIndex() == 1 ? 1440 : 60;
    DefAdSettings->UpdateEventGroup = edUpdateEvGroup->text();
    DefAdSettings->RemoteAddress = edRemoteAddress->text();
    bool ok = false;
    const int port = edRemotePort->text().toInt(&ok);
    DefAdSettings->RemotePort = ok ? port : 0;
    DefAdSettings->RemotePassword = edRemotePassword->text();
    DefAdSettings->RemoteExportAudio = chRemoteAudio->isChecked();
    DefAdSettings->Save(GetSettingsFileName());
}

void TExportFrm::SetWorking(bool AValue)
{
    FWorking = AValue;
    ActivityIndicator1->SetAnimate(AValue);
    Button1->setEnabled(!AValue && !chRemote->isChecked());
    Button2->setEnabled(!AValue && !chRemote->isChecked());
    chRemote->setEnabled(!AValue);
    if (FMain)
        FMain->SetExportRunning(FWorking || FWorkingRemote);
}

void TExportFrm::SetWorkingRemote(bool AValue)
{
    FWorkingRemote = AValue;
    ActivityIndicator2->SetAnimate(AValue);
    btRemoteExport->setEnabled(!AValue);
    Button4->setEnabled(!AValue);
    if (FMain)
        FMain->SetExportRunning(FWorking || FWorkingRemote);
}

void TExportFrm::RunClick()
{
    if (Working())
        return;
    SaveDialogOptions();
    SetWorking(true);
    TNvThread::StartNew<TExportThrd>(this, CheckBox2->isChecked() && CheckBox2->isEnabled());
}

void TExportFrm::RemoteRunClick()
{
    if (Working())
        return;
    SaveDialogOptions();
    SetWorkingRemote(true);
    TNvThread::StartNew<TRemoteExportThrd>(this);
}

void TExportFrm::LocalFinished(int ACount, const QStringList& AFolders)
{
    SaveDialogOptions();
    SetWorking(false);
    if (!AFolders.isEmpty()) {
        FLastMessage = ExportCompletedText(ACount, AFolders);
        MyMessageBox(FLastMessage, QStringLiteral("Completed"), MB_ICONINFORMATION);
    }
    if (CheckBox2->isEnabled() && SpotrelaIni)
        SpotrelaIni->ExportEvents = CheckBox2->isChecked();
    accept();
    if (FMain)
        FMain->ResetChanged();
}

void TExportFrm::RemoteFinished(bool ASuccess, const QString& AError)
{
    SetWorkingRemote(false);
    if (ASuccess) {
        FLastMessage = QStringLiteral("Ads exported successfully.");
        MyMessageBox(FLastMessage, QStringLiteral("Remote"), MB_ICONINFORMATION);
        accept();
    } else {
        FLastMessage = QStringLiteral("Error exporting ads: ") + AError;
        MyMessageBox(FLastMessage, QStringLiteral("Remote"), MB_ICONERROR);
    }
}

void TExportFrm::closeEvent(QCloseEvent* event)
{
    if (Working()) {
        event->ignore();
        return;
    }
    SaveDialogOptions();
    QDialog::closeEvent(event);
}

void TExportFrm::reject()
{
    // Escape and the Cancel buttons: no closing while a run is on.
    if (Working())
        return;
    SaveDialogOptions();
    QDialog::reject();
}
