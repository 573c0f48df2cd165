/*
 * Plays one track at a time in a small tool window, through a decode mixer the window owns and
 * output role 2. ShowPrelisten closes the window before it, fills a new one and shows it; the
 * first showEvent runs Init and Play, and a failure there closes the window by timer. Play builds
 * a new stream for FFN, Step changes FFN through the track enumerator, and PlaybackTick closes the
 * window when playback has ended. Closing by button, key, timer or title bar goes through DoClose
 * to Cleanup, which FClosed keeps to one run. The callbacks and saved mute states are shared by
 * successive windows, and SetPrelistenPlayback must be called before ShowPrelisten.
 */
#include "Common/audio/forms/frm_prelisten.h"

#include "Common/audio/audio_enginebass.h"
#include "Common/audio/audio_main.h"
#include "Common/audio/audio_playback.h"
#include "Common/audio/audio_playlist.h"
#include "Common/audio/audio_scanworker.h"
#include "Common/com_lang.h"
#include "Common/com_playerini.h"
#include "Common/com_profile.h"
#include "Common/com_settings.h"
#include "Common/com_systemini.h"
#include "Common/database/sv_trackinfo.h"
#include "Common/forms/com_formstyle.h"
#include "Common/forms/com_icons.h"
#include "Common/sv_titleformat.h"
#include "Utils/controls/nv_tbar.h"
#include "Utils/nv_dpi.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_utils.h"
#include "platform/winmsg/sv_winmsg.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

using namespace svaudio;

namespace {

// ---- Unit state ----

TPlayback* gPlayback = nullptr;
// The QPointer turns null when the window is destroyed, so CurrentPrelisten cannot return a
// dangling pointer.
QPointer<TPrelistenFrm> gCurrent;
// Where the last window was closed. Unless one coordinate is above 0, showEvent takes them as
// unset and centres the window.
int gLastLeft = 0, gLastTop = 0;
TPrelistenCallbacks gCallbacks;
// The mute states found before muting: -1 unknown, 0 not muted, 1 muted.
int gSavedPlaylistMute = -1;
int gSavedMonitorMute = -1;

const QString kHelpTopic = QStringLiteral("::/setting_up_pfl.htm");

// AIni is set even when the result is null, and may itself be null. The settings of the running
// audio object go before the global ones.
TOutputDevice* PrelistenDevice(const TSystemIni*& AIni)
{
    AIni = Audio ? Audio->SystemIni() : SystemIni;
    if (!AIni || AIni->OutputDevice->Count() <= 2)
        return nullptr;
    return AIni->OutputDevice->GetItem(2);
}

// A role whose method opens nothing (none, or one this system does not
// know) plays on no device.
bool OpensADevice(const TOutputDevice* D)
{
    return D->Method >= 0 && D->Method <= 2;
}

// The pre-listen device is one another role plays on too.
bool PrelistenDeviceShared()
{
    const TSystemIni* ini = nullptr;
    const TOutputDevice* p = PrelistenDevice(ini);
    if (!p || !OpensADevice(p))
        return false;
    // The pre-listen device stays fixed while every other role in use is compared with it.
    const int pIdx = p->DeviceIdx();
    for (int i = 0; i < ini->OutputDevice->Count(); ++i) {
        if (i == 2)
            continue;
        const TOutputDevice* d = ini->OutputDevice->GetItem(i);
        if (d->DevType == odNotUsed || !OpensADevice(d))
            continue;
        if (d->Method == p->Method && d->DeviceIdx() == pIdx)
            return true;
        // One default device can be reached by two methods: index 1 under method 0 and a default
        // device under method 1 count as the same, whichever of the two roles has which.
        const bool dsDefault = (d->Method == 0 && d->DeviceIdx() == 1 && p->Method == 1 && p->IsDefault()) ||
                               (p->Method == 0 && pIdx == 1 && d->Method == 1 && d->IsDefault());
        if (dsDefault)
            return true;
    }
    return false;
}

// The built-in message's "%d" and "%s" filled once each, in place: the text
// comes from the language file and is never used as a format.
QString FillMessage(const QString& AFormat, int ACode, const QString& AText)
{
    QString out;
    bool code = false, text = false;
    // The loop walks AFormat alone, so a "%d" inside the inserted text is not replaced. A second
    // "%d", another letter after the percent sign or a percent sign at the end is copied as it
    // stands. "Error %d: %s" with 2 and "no file" gives "Error 2: no file".
    for (qsizetype i = 0; i < AFormat.size(); ++i) {
        if (AFormat[i] == QLatin1Char('%') && i + 1 < AFormat.size()) {
            const QChar c = AFormat[i + 1];
            if (c == QLatin1Char('d') && !code) {
                out += QString::number(ACode);
                code = true;
                ++i;
                continue;
            }
            if (c == QLatin1Char('s') && !text) {
                out += AText;
                text = true;
                ++i;
                continue;
            }
        }
        out += AFormat[i];
    }
    return out;
}

QString TimeText(qint32 AMs)
{
    if (AMs <= 0)
        return QStringLiteral("––:––");
    // Whole seconds, truncated: 65900 ms gives 65 s and "01:05", 3725000 ms gives 3725 s and
    // "1:02:05".
    const qint32 s = AMs / 1000;
    if (s >= 3600)
        return QString::asprintf("%d:%.2d:%.2d", s / 3600, (s / 60) % 60, s % 60);
    return QString::asprintf("%.2d:%.2d", s / 60, s % 60);
}

TPlayerIni* PlayerSettingsIni()
{
    return PlayerIni;
}

} // namespace

// The pointer is kept but not owned: the object has to outlive its use here or be replaced by null
// first. With null, ShowPrelisten throws and Play returns false.
void SetPrelistenPlayback(TPlayback* APlayback)
{
    gPlayback = APlayback;
}

// The caller owns the result, while this unit keeps a plain pointer to it. AAudio and Profile must
// not be null. Play counts and played marks are switched off, so that a preview does not count as
// playing the track.
std::unique_ptr<TPlayback> CreatePrelistenPlayback(TAudio* AAudio)
{
    auto playback = std::make_unique<TPlayback>(AAudio->MusicMixer(), nullptr, [] { return NowStationTime(); });
    playback->SetPlayerSettings(PlayerIni);
    playback->SetProfileSettings(Profile);
    playback->SetFileTypes(Profile->FileTypes);
    playback->SetInputManager(AAudio);
    playback->SetPlaycountUpdate(false);
    playback->SetMarkAsPlayed(false);
    SetPrelistenPlayback(playback.get());
    return playback;
}

TPlayback* PrelistenPlayback()
{
    return gPlayback;
}

// An empty getter hides its check box in the next ShowPrelisten. MuteClicked and Cleanup read the
// callbacks when they run, so new ones also take effect for a window already open.
void SetPrelistenCallbacks(std::function<bool()> AGetMutePlaylist, std::function<bool()> AGetMuteMonitor,
                           std::function<void()> AToggleMutePlaylist, std::function<void()> AToggleMuteMonitor)
{
    gCallbacks.GetMutePlaylist = std::move(AGetMutePlaylist);
    gCallbacks.GetMuteMonitor = std::move(AGetMuteMonitor);
    gCallbacks.ToggleMutePlaylist = std::move(AToggleMutePlaylist);
    gCallbacks.ToggleMuteMonitor = std::move(AToggleMuteMonitor);
}

TPrelistenFrm* CurrentPrelisten()
{
    return gCurrent.data();
}

quint32 PrelistenSampleFreq()
{
    const TSystemIni* ini = nullptr;
    const TOutputDevice* d = PrelistenDevice(ini);
    return d && d->SampleFreq > 0 ? quint32(d->SampleFreq) : 44100;
}

bool CheckPrelistenOutput()
{
    const TSystemIni* ini = nullptr;
    const TOutputDevice* d = PrelistenDevice(ini);
    // Starts as a failure, so that a missing audio object or fewer than three outputs is reported
    // like a failed start.
    quint32 result = quint32(ERROR_INIT);
    if (Audio) {
        const TSplitterArray outputs = Audio->Outputs();
        if (outputs.size() > 2)
            result = outputs[2].InitResult;
    }
    // PrelistenDeviceShared is true just for methods 0 to 2, so this refuses a shared device under
    // method 2 even when its start succeeded. Methods 0 and 1 may share.
    const bool sharedAsio = d && PrelistenDeviceShared() && d->Method != 0 && d->Method != 1;
    if (result != 0 || sharedAsio) {
        MyMessageBoxWithHelp(LangString(35) + QStringLiteral(" Code: ") + QString::number(result),
                             QStringLiteral("Preview device"), MB_ICONWARNING, GetHelpFileName() + kHelpTopic);
        return false;
    }
    return true;
}

// A device another role plays on stays open, since freeing it here could silence that role.
void FreePrelistenOutput()
{
    if (Audio && !PrelistenDeviceShared())
        Audio->FreeOutput(2);
}

TPrelistenFrm* ShowPrelisten(const QString& AFN, IPrelistenTrackEnum* AEnum)
{
    // Checked before the old window is touched, so a throw leaves that window playing.
    if (!gPlayback)
        throw Exception(QStringLiteral("Playback is not configured."));
    // DoClose cleans up at once, though the window itself is deleted later. The old window thus
    // restores the mutes and gives back output 2 before the new constructor opens that output and
    // the mute states are read again.
    if (TPrelistenFrm* old = gCurrent.data())
        old->DoClose();
    // Without a parent the window belongs to nobody; it deletes itself when closed, so callers
    // must not delete the returned pointer.
    auto* f = new TPrelistenFrm(nullptr);
    gCurrent = f;
    f->FFN = AFN;
    f->FEnum = AEnum;
    for (QWidget* w : {static_cast<QWidget*>(f->Button5), static_cast<QWidget*>(f->Button6),
                       static_cast<QWidget*>(f->CheckBox1), static_cast<QWidget*>(f->nbNext),
                       static_cast<QWidget*>(f->Label4)})
        w->setVisible(AEnum != nullptr);
    f->chMutePlaylist->setVisible(bool(gCallbacks.GetMutePlaylist));
    f->chMuteMonitor->setVisible(bool(gCallbacks.GetMuteMonitor));
    if (AEnum)
        f->SetIndex(AEnum->GetCurrentIndex());

    // Without this permission both boxes stay disabled and unchecked, and the stored settings are
    // left as they are.
    const bool allow = Profile && Profile->AllowPrelistenMutePlaylist;
    struct TBox {
        QCheckBox* Box;
        std::function<bool()>& Get;
        int& Saved;
        bool Setting;
    };
    const TPlayerIni* player = PlayerSettingsIni();
    TBox boxes[] = {
        {f->chMutePlaylist, gCallbacks.GetMutePlaylist, gSavedPlaylistMute, player && player->MutePlaybackOnPrelisten},
        {f->chMuteMonitor, gCallbacks.GetMuteMonitor, gSavedMonitorMute, player && player->MuteMonitorOnPrelisten},
    };
    for (TBox& b : boxes) {
        // Read before anything is muted, so that Cleanup can tell a mute that was there already
        // from one made for the preview.
        if (b.Saved == -1 && b.Get)
            b.Saved = b.Get() ? 1 : 0;
        b.Box->setEnabled(allow);
        const QSignalBlocker block(b.Box);
        b.Box->setChecked(b.Setting && allow);
        // setChecked does not emit clicked, so the mute is applied by this direct call. An
        // unchecked box must not take this way: MuteClicked would store false in the settings and
        // lift a mute that was set before the window opened.
        if (b.Box->isChecked())
            f->MuteClicked(b.Box);
    }
    // Opened from a modal dialog (the tag editor): the window stays usable
    // as one that belongs to the dialog.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        // Asking for the id creates the native window; before that windowHandle() is null and the
        // transient parent could not be set ahead of show().
        f->winId();
        if (f->windowHandle() && modal->windowHandle())
            f->windowHandle()->setTransientParent(modal->windowHandle());
    }
    // The show event is handled inside this call, so Init and Play have run by the return. After a
    // failure the window still exists, as CloseLater waits for the event loop.
    f->show();
    return f;
}

// ---------------------------------------------------------------------------

TPrelistenFrm::TPrelistenFrm(QWidget* parent)
    : TFormEx(parent, Qt::Tool | Qt::WindowStaysOnTopHint), FScan(std::make_unique<TBackgroundScan>())
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("PrelistenFrm"));
    setWindowTitle(QStringLiteral("Monitor"));

    auto label = [this](const char* name, const QString& text) {
        auto* l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    lbTrackTitle = label("lbTrackTitle", QString());
    lbTrackTitle->setTextFormat(Qt::PlainText);
    lbTrackTitle->setMinimumWidth(DPISize(300));
    Label3 = label("Label3", QStringLiteral("00:00"));
    Label3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    pb = new QProgressBar(this);
    pb->setObjectName(QStringLiteral("pb"));
    // The bar counts in thousandths of the track; SeekAt and PlaybackTick compute with the same
    // 1000.
    pb->setRange(0, 1000);
    pb->setTextVisible(false);
    pb->setMaximumHeight(DPISize(14));
    pb->setCursor(Qt::PointingHandCursor);
    // A progress bar has no click signal, so eventFilter catches the mouse press that seeks.
    pb->installEventFilter(this);
    tbVolume = new TTBar(this);
    tbVolume->setObjectName(QStringLiteral("tbVolume"));
    tbVolume->setOrientation(Qt::Horizontal);
    tbVolume->setRange(0, 200);
    tbVolume->setValue(100);
    tbVolume->OnMouseRight = [](TTBar* s) { s->setValue(100); };
    Label1 = label("Label1", QStringLiteral("100"));
    chMutePlaylist = new QCheckBox(QStringLiteral("Mute playlist"), this);
    chMutePlaylist->setObjectName(QStringLiteral("chMutePlaylist"));
    chMuteMonitor = new QCheckBox(QStringLiteral("Mute monitor"), this);
    chMuteMonitor->setObjectName(QStringLiteral("chMuteMonitor"));
    Button6 = new QPushButton(SvIcon(QStringLiteral("Rewind")), QString(), this);
    Button6->setObjectName(QStringLiteral("Button6"));
    Button6->setAccessibleName(QStringLiteral("Rewind"));
    Button5 = new QPushButton(SvIcon(QStringLiteral("Fast Forward")), QString(), this);
    Button5->setObjectName(QStringLiteral("Button5"));
    Button5->setAccessibleName(QStringLiteral("Fast Forward"));
    CheckBox1 = new QCheckBox(QStringLiteral("Next track after:"), this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    nbNext = new QSpinBox(this);
    nbNext->setObjectName(QStringLiteral("nbNext"));
    nbNext->setRange(0, 1000);
    Label4 = label("Label4", QStringLiteral("sec"));
    Button1 = new QPushButton(QStringLiteral("Stop"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setAutoDefault(false);

    auto* top = new QHBoxLayout;
    top->addWidget(lbTrackTitle, 1);
    top->addWidget(Label3);
    auto* volume = new QHBoxLayout;
    volume->addWidget(tbVolume, 1);
    volume->addWidget(Label1);
    auto* mutes = new QHBoxLayout;
    mutes->addWidget(chMutePlaylist);
    mutes->addWidget(chMuteMonitor);
    mutes->addStretch(1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(Button6);
    bottom->addWidget(Button5);
    bottom->addWidget(CheckBox1);
    bottom->addWidget(nbNext);
    bottom->addWidget(Label4);
    bottom->addStretch(1);
    bottom->addWidget(Button1);
    auto* all = new QVBoxLayout(this);
    all->addLayout(top);
    all->addWidget(pb);
    all->addLayout(volume);
    all->addLayout(mutes);
    all->addLayout(bottom);

    tmrPlayback = new QTimer(this);
    tmrPlayback->setInterval(250);
    tmrNextTrack = new QTimer(this);
    tmrClose = new QTimer(this);

    connect(tbVolume, &QSlider::valueChanged, this, &TPrelistenFrm::VolumeChanged);
    connect(Button6, &QPushButton::clicked, this, [this] { Step(-1); });
    connect(Button5, &QPushButton::clicked, this, [this] { Step(1); });
    connect(Button1, &QPushButton::clicked, this, [this] { DoClose(); });
    connect(CheckBox1, &QCheckBox::toggled, this, [this] { ArmNextTrack(); });
    // A new value restarts the wait from now and is stored at once for later windows.
    connect(nbNext, &QSpinBox::valueChanged, this, [this](int v) {
        ArmNextTrack();
        if (Profile)
            Profile->RearNextSec = v;
    });
    // clicked comes from the user, not from setChecked, so setting the box in code does not toggle
    // a mute.
    connect(chMutePlaylist, &QCheckBox::clicked, this, [this] { MuteClicked(chMutePlaylist); });
    connect(chMuteMonitor, &QCheckBox::clicked, this, [this] { MuteClicked(chMuteMonitor); });
    // Message boxes run an event loop of their own, in which timers go on firing. The flags drop
    // ticks that come before Init has succeeded or after closing.
    connect(tmrPlayback, &QTimer::timeout, this, [this] {
        if (FInitDone && !FClosed)
            PlaybackTick();
    });
    connect(tmrNextTrack, &QTimer::timeout, this, [this] {
        if (!FInitDone || FClosed)
            return;
        // Stopped first, since a QTimer repeats by default; Play arms it again for the next track.
        // The click takes the same way as the user's, through Step(1).
        tmrNextTrack->stop();
        Button5->click();
    });
    connect(tmrClose, &QTimer::timeout, this, [this] {
        if (!FInitDone || FClosed)
            return;
        tmrClose->stop();
        DoClose();
    });
    FScan->OnLateResult = [this](const TTrackScanData& AData) { ScanArrived(AData); };

    FMsgWnd = std::make_unique<TMsgWindow>(QStringLiteral("TPrelistenFrm"), [this](UINT m, WPARAM w, LPARAM l) {
        return NetStreamMessage(m, w, l);
    });

    // Create: the window's own decode mixer, played on output role 2.
    SetDevice(0);
    // The decode flag makes the mixer a source the output pulls from, and the nonstop flag keeps
    // it delivering silence while no track is attached, as between two tracks.
    FPlaybackMixer = Mixer_StreamCreate(PrelistenSampleFreq(), 2, STREAM_DECODE | SAMPLE_FLOAT | MIXER_NONSTOP);
    // The error code is fetched at once, because a later library call can overwrite it. Init
    // reports it when the window is shown.
    if (!FPlaybackMixer)
        FMixerErrCode = quint32(ErrorGetCode());
    else if (Audio)
        Audio->InitOutput(2, FPlaybackMixer);
}

// Covers a window deleted without DoClose. Cleanup sets the mixer handle to 0, so the mixer is not
// freed a second time below.
TPrelistenFrm::~TPrelistenFrm()
{
    if (!FClosed) {
        FClosed = true;
        Cleanup();
    }
    FScan.reset();
    FPlayer.reset();
    if (FPlaybackMixer)
        StreamFree(FPlaybackMixer);
}

void TPrelistenFrm::showEvent(QShowEvent* event)
{
    TFormEx::showEvent(event);
    // A window hidden and shown again must not start its track anew.
    if (FShown)
        return;
    FShown = true;
    ApplySecondaryFormStyle(this);
    TranslateComponent(this, GetLangFileName(QStringLiteral("lang_b.ini")), QStringLiteral("Prelisten.Captions"),
                       QStringLiteral("Caption"), false);
    // Taken after the translation, so that the name is the translated caption.
    nbNext->setAccessibleName(CheckBox1->text());
    // The number beside the bar is its value, no name.
    tbVolume->setAccessibleName(LangString(74));
    // The final size is needed before centring, and the translated captions can change it.
    adjustSize();
    if (gLastLeft > 0 || gLastTop > 0) {
        move(gLastLeft, gLastTop);
    } else {
        QWidget* main = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QMainWindow*>(w) && w->isVisible()) {
                main = w;
                break;
            }
        const QRect area = main ? main->frameGeometry() : screen()->availableGeometry();
        // For an area of 1920 x 1080 at 0,0 and a window of 400 x 160 the centres are 959,539 and
        // 199,79, which puts the window at 760,460.
        move(area.center() - rect().center());
    }
    {
        // Without the blocker the loaded value would be written back to the profile and arm the
        // next-track timer before Play.
        const QSignalBlocker block(nbNext);
        nbNext->setValue(Profile ? Profile->RearNextSec : 0);
    }
    if (!Init() || !Play()) {
        // Init leaves the flag false when it fails, and the close timer's handler ignores its
        // ticks until the flag is set.
        FInitDone = true;
        CloseLater();
    }
}

bool TPrelistenFrm::Init()
{
    if (FMixerErrCode != 0) {
        MyMessageBoxWithHelp(QStringLiteral("Init error: ") + BassErrorText(int(FMixerErrCode), false),
                             QStringLiteral("Error"), MB_ICONERROR, GetHelpFileName() + kHelpTopic);
        return false;
    }
    if (!CheckPrelistenOutput())
        return false;
    // Set before Play runs, since the handlers of all three timers depend on it.
    FInitDone = true;
    return true;
}

bool TPrelistenFrm::Play()
{
    tmrPlayback->stop();
    // A late result of the previous track's scan must not be applied to the new player.
    FScan->Cancel();
    TPlaylistEntry T;
    try {
        ReadTrackInfo(FFN, T, toAddInfo, nullptr);
    } catch (const Exception&) {
        // Unreadable track data does not prevent playing: whatever was read so far is dropped and
        // the file name stands in for the title.
        T.Reset();
        T.Filename = FFN;
    }
    if (T.Filename.isEmpty())
        T.Filename = FFN;
    // A label lays out its whole text at every paint: a title of a megabyte
    // would hold the window for seconds each time.
    lbTrackTitle->setText(BoundForDisplay(GetEntryDisplayName(T, QString(), false)));

    // Freed before the new stream is made. Assigning over it would destroy the old player after
    // the new one was built, with both existing for a moment.
    FPlayer.reset();
    TPlayback* playback = gPlayback;
    if (!playback)
        return false;
    FPlayer = playback->StreamManager().NewSimpleStream(FFN, FPlaybackMixer, FMsgWnd->Handle());
    TPlaybackEngine* e = FPlayer.get();
    const bool network = e->Kind() == pkNetworkStream;
    if (e->ErrorCode() == 0 && !network) {
        // The silence scan runs beside the start: a file whose scan takes
        // longer (a long or silent file) starts first and takes its cue
        // marks when the scan ends.
        TTrackScanData data;
        // True means the scan ended within ScanWaitMs and data is filled. Otherwise playback
        // starts without the scan's marks, and the result comes later through OnLateResult to
        // ScanArrived.
        if (FScan->Start(e->ScanTrackJob(T, Profile && Profile->CutSilence), ScanWaitMs, data))
            e->ApplyScanData(data);
    }
    e->Preamp().SetValue(TPreampValues::lvTagLevel, T.Level);
    const TSystemIni* ini = Audio ? Audio->SystemIni() : SystemIni;
    e->SetTimeMark(tmFadeIn, ini ? ini->PrelistenFadeIn : 0);
    e->SetTimeMark(tmFadeOut, ini ? ini->PrelistenFadeOut : 0);

    // A network stream is not started here; NetStreamMessage does that when nsReady arrives.
    if (e->ErrorCode() == 0 && !network) {
        try {
            // Heard at once, not after the silence the output holds ahead.
            if (Audio)
                Audio->StartHeardAtOnce(2, [e] { e->Play(); });
            else
                e->Play();
        } catch (const EAudioException& ex) {
            MyMessageBox(QStringLiteral("Unable to play: ") + ex.Message(), QStringLiteral("Error"), MB_ICONERROR);
            return false;
        }
    }
    if (e->ErrorCode() != 0) {
        const int code = int(e->ErrorCode());
        const int answer = MyMessageBox(FillMessage(LangString(29), code, BassErrorText(code, false)),
                                        QStringLiteral("Error"), MB_ICONERROR | MB_YESNO);
        // postEvent takes ownership of the event, so each main window needs one of its own.
        if (answer == IDYES)
            for (QWidget* w : QApplication::topLevelWidgets())
                if (qobject_cast<QMainWindow*>(w))
                    QApplication::postEvent(w, new QEvent(QEvent::Type(WM_OPEN_SETTINGS)));
        return false;
    }
    {
        // VolumeChanged is called directly below instead of through the signal: setValue emits
        // nothing when the value is unchanged, and the new player would then miss its volume.
        const QSignalBlocker block(tbVolume);
        tbVolume->setValue(Profile ? Profile->RearVolume : 100);
    }
    VolumeChanged(tbVolume->value());
    // For a network stream the timer waits for nsReady. A tick before that would find it not
    // playing and close the window.
    if (!network)
        tmrPlayback->start();
    ArmNextTrack();
    return true;
}

void TPrelistenFrm::ScanArrived(const TTrackScanData& AData)
{
    // The scan can end after the window was closed or the track stopped; its result is then
    // dropped.
    TPlaybackEngine* e = FPlayer.get();
    if (!e || FClosed || e->PlaybackState() != TPlaybackState::psPlay)
        return;
    const qint32 pos = e->GetPlaybackPos();
    e->ApplyScanData(AData);
    // Still in the leading silence the scan found: go to where sound begins.
    const qint32 cue = e->GetTimeMark(tmCueIn);
    // Jumps forwards only: with sound from 3000 ms, a position of 800 moves to 3000, while one of
    // 5000 stays.
    if (cue > pos)
        e->SetPlaybackPos(cue);
}

void TPrelistenFrm::VolumeChanged(int AValue)
{
    Label1->setText(QString::number(AValue));
    // Stored at once, so the next track and the next window start with this volume.
    if (Profile)
        Profile->RearVolume = AValue;
    if (FPlayer)
        FPlayer->Preamp().SetValue(TPreampValues::lvVolume, AValue);
}

void TPrelistenFrm::SeekAt(int AX)
{
    if (!FPlayer)
        return;
    const qint32 len = FPlayer->GetPlaybackLen();
    // A width of at least 1 keeps the divisions below from dividing by zero.
    const int w = std::max(pb->width(), 1);
    if (len == 0)
        return;
    // The click becomes thousandths of the width, then a time: x = 75 of 300 pixels is 250, and
    // with a length of 200000 ms that gives 50000 ms. Doubles keep the product from overflowing 32
    // bits.
    FPlayer->SetPlaybackPos(qint32(std::trunc(double(AX) * 1000.0 / w * len / 1000.0)));
    if (Audio)
        Audio->ResetDeviceBuffer(2);
    pb->setValue(int(double(AX) * 1000.0 / w));
}

bool TPrelistenFrm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == pb && event->type() == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() == Qt::LeftButton) {
            // The x is relative to the bar, since the filter sees the event as the bar would.
            // Returning true ends its handling here.
            SeekAt(int(me->position().x()));
            return true;
        }
    }
    return TFormEx::eventFilter(watched, event);
}

void TPrelistenFrm::Step(int ATag)
{
    int index = FIdx + ATag;
    if (FEnum && FIdx != -1)
        FFN = FEnum->GetTrack(index, ATag < 0);
    else
        FFN.clear();
    // An empty name means there is no track to go to, whether the enumerator returned it or there
    // is no enumerator or index.
    if (FFN.isEmpty()) {
        CloseLater();
        return;
    }
    SetIndex(index);
    if (!Play())
        CloseLater();
}

void TPrelistenFrm::SetIndex(int AIndex)
{
    // FFN must already hold the new track, as the title is made from it. A name that is no
    // existing file, such as a stream address, is shown whole.
    FIdx = AIndex;
    const QFileInfo fi(FFN);
    const QString name = fi.exists() ? fi.fileName() : FFN;
    // The index counts from 0 and the title from 1. Both values go into one arg call, so a "%1"
    // within a file name is not replaced.
    setWindowTitle(QStringLiteral("[%1] %2").arg(QString::number(AIndex + 1), name));
}

// Closing waits 100 ms in the event loop, so that callers such as showEvent inside ShowPrelisten
// can finish first.
void TPrelistenFrm::CloseLater()
{
    tmrClose->stop();
    tmrClose->setInterval(100);
    tmrClose->start();
}

void TPrelistenFrm::ArmNextTrack()
{
    // Any wait under way is dropped, so the seconds count from the latest track start or change of
    // the controls. An unchecked box leaves the timer stopped.
    tmrNextTrack->stop();
    tmrNextTrack->setInterval(nbNext->value() * 1000);
    if (CheckBox1->isChecked())
        tmrNextTrack->start();
}

void TPrelistenFrm::PlaybackTick()
{
    TPlaybackEngine* e = FPlayer.get();
    if (!e)
        return;
    const qint32 pos = e->GetPlaybackPos();
    const qint32 len = e->GetPlaybackLen();
    // A length of 0 would divide by zero, so the bar then stays as it is. 45000 of 180000 ms gives
    // 250 of 1000.
    if (len != 0)
        pb->setValue(int(std::trunc(double(pos) / len * 1000)));
    Label3->setText(TimeText(pos) + QStringLiteral(" / ") + TimeText(len));
    // The close timer is armed once. Restarting it at every 250 ms tick would put off a longer
    // delay for ever.
    if (e->PlaybackState() != TPlaybackState::psPlay && !tmrClose->isActive()) {
        const TSystemIni* ini = nullptr;
        const TOutputDevice* d = PrelistenDevice(ini);
        // Leaves the output time to play what it still buffers. A BufSize of 20 becomes 50 and one
        // of 2000 becomes 500; without a device it is 100.
        tmrClose->setInterval(std::clamp(d ? d->BufSize : 100, 50, 500));
        tmrClose->start();
    }
}

void TPrelistenFrm::MuteClicked(QCheckBox* ABox)
{
    const bool playlist = ABox == chMutePlaylist;
    const std::function<bool()>& get = playlist ? gCallbacks.GetMutePlaylist : gCallbacks.GetMuteMonitor;
    const std::function<void()>& toggle = playlist ? gCallbacks.ToggleMutePlaylist : gCallbacks.ToggleMuteMonitor;
    // The callback can merely flip the state, so it is called just when the box and the actual
    // state differ. Something already muted elsewhere is not unmuted by checking the box.
    if (get && toggle && ABox->isChecked() != get())
        toggle();
    if (TPlayerIni* player = PlayerSettingsIni()) {
        if (playlist)
            player->MutePlaybackOnPrelisten = ABox->isChecked();
        else
            player->MuteMonitorOnPrelisten = ABox->isChecked();
    }
}

qintptr TPrelistenFrm::NetStreamMessage(quint32 AMsg, quintptr AWParam, qintptr)
{
    // Null unless the present player is a network stream, so a message left over from an earlier
    // stream is dropped once a file plays.
    auto* url = dynamic_cast<TPlaybackEngineURL*>(FPlayer.get());
    if (AMsg != WM_NETSTREAM_STATUS || !url || FClosed)
        return 0;
    switch (int(AWParam)) {
    case nsStatus: {
        const QString status = url->NSStatus();
        lbTrackTitle->setText(status.isEmpty() ? FFN : QStringLiteral("[") + status + QStringLiteral("] ") + FFN);
        break;
    }
    // Takes up the start that Play left out. If it fails, the timer still runs, and PlaybackTick
    // closes the window when it finds nothing playing.
    case nsReady:
        try {
            url->Play();
        } catch (const EAudioException& ex) {
            MyMessageBox(QStringLiteral("Unable to play: ") + ex.Message(), QStringLiteral("Error"), MB_ICONERROR);
        }
        tmrPlayback->start();
        break;
    case nsTitle:
        lbTrackTitle->setText(url->NSSongTitle() + QStringLiteral(" (") + url->NSStreamName() + QStringLiteral(")"));
        break;
    case nsError: {
        const int code = url->NSErrCode();
        MyMessageBox(QStringLiteral("Unable to play! Error code %1 (%2).")
                         .arg(QString::number(code), BassErrorText(code, false)),
                     QStringLiteral("Error playing network stream"), MB_ICONERROR);
        // Frees the player, so url must not be used after this.
        DoClose();
        break;
    }
    default:
        break;
    }
    return 0;
}

// Escape in a dialog ends here; going through DoClose makes sure the output and the mutes are
// given back.
void TPrelistenFrm::reject()
{
    DoClose();
}

void TPrelistenFrm::closeEvent(QCloseEvent* event)
{
    // Closed from the title bar, the window has not been cleaned up yet. When DoClose itself
    // called close(), the flag is already set.
    if (!FClosed)
        DoClose();
    event->accept();
}

void TPrelistenFrm::DoClose()
{
    if (FClosed)
        return;
    // Set before Cleanup, so that a callback or event that leads back here finds the window closed
    // and returns.
    FClosed = true;
    Cleanup();
    // Frees the window (WA_DeleteOnClose) once the event loop gets to it.
    if (isVisible())
        close();
    else
        deleteLater();
}

void TPrelistenFrm::Cleanup()
{
    tmrPlayback->stop();
    tmrNextTrack->stop();
    tmrClose->stop();
    // Taken while the window still stands where the user left it.
    gLastLeft = x();
    gLastTop = y();
    struct TBox {
        QCheckBox* Box;
        const std::function<bool()>& Get;
        const std::function<void()>& Toggle;
        int Saved;
    };
    const TBox boxes[] = {
        {chMutePlaylist, gCallbacks.GetMutePlaylist, gCallbacks.ToggleMutePlaylist, gSavedPlaylistMute},
        {chMuteMonitor, gCallbacks.GetMuteMonitor, gCallbacks.ToggleMuteMonitor, gSavedMonitorMute},
    };
    // Lifts a mute just when it is still on, was off before the preview and its box is still
    // checked. A target muted beforehand (1) or in an unknown state (-1) is left alone.
    for (const TBox& b : boxes)
        if (b.Get && b.Toggle && b.Get() && b.Saved == 0 && b.Box->isChecked())
            b.Toggle();
    // A window that is no longer the current one must not clear the pointer to its successor or
    // free the output that one plays on.
    const bool wasCurrent = gCurrent.data() == this;
    if (wasCurrent)
        gCurrent = nullptr;
    // Taken down from source to output: the scan, the player that feeds the mixer, the mixer, and
    // last the output that pulls from it.
    FScan->Cancel();
    FPlayer.reset();
    if (FPlaybackMixer)
        StreamFree(FPlaybackMixer);
    // The destructor frees a handle that is not 0, so it is cleared here.
    FPlaybackMixer = 0;
    if (wasCurrent)
        FreePrelistenOutput();
    // Back to unknown, so that the next ShowPrelisten reads the states afresh. This has to come
    // after the mutes were restored above.
    gSavedPlaylistMute = -1;
    gSavedMonitorMute = -1;
}
