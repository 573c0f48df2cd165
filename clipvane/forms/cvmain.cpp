// Clipvane's main window itself: its creation with the preview's audio
// set-up, its controls, its show and close. The other parts of the window
// class live beside it: cvmain_menus (menus, buttons, keys and styles),
// cvmain_callerlink (the caller and the command line), cvmain_track
// (loading and saving the track and its waveform), cvmain_view (zoom, time
// ruler and layout), cvmain_points (the cue-point rows), cvmain_tagpanel
// (the tags and other values) and cvmain_preview (the preview tests and the
// measurements).

#include "clipvane/forms/cvmain.h"

#include "Common/audio/audio_main.h"
#include "Common/audio/audio_playback.h"
#include "Common/audio/audio_playlist.h"
#include "Common/com_lang.h"
#include "Common/com_paths.h"
#include "Common/com_playerini.h"
#include "Common/com_profile.h"
#include "Common/com_settings.h"
#include "Common/com_styles.h"
#include "Common/com_systemini.h"
#include "Common/database/forms/nv_tagslist.h"
#include "Common/database/sv_trackdb.h"
#include "Common/forms/com_formstyle.h"
#include "Common/sv_playlistcmd.h"
#include "Utils/controls/nv_accessiblecontrols.h"
#include "Utils/controls/nv_confirmcheckbox.h"
#include "Utils/controls/nv_formutils.h"
#include "Utils/controls/nv_possave.h"
#include "Utils/controls/nv_wheelfocus.h"
#include "Utils/nv_dpi.h"
#include "Utils/nv_messagebox.h"
#include "clipvane/core/cv_detect.h"
#include "clipvane/core/cv_settings.h"
#include "clipvane/forms/audiopaint.h"
#include "clipvane/core/cv_previewtests.h"
#include "clipvane/forms/cvpointedit.h"
#include "clipvane/forms/nvtrack.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <functional>

bool TagsChanged = false;
bool ParamsChanged = false;
bool TagsLoaded = false;
int PreviewVolume = 100;
double PreviewLevelDb = 0.0;

void SetPreviewLevelDb(double value)
{
    std::atomic_ref<double>(PreviewLevelDb).store(value, std::memory_order_relaxed);
}
double PixelsPerSecond = 5.0;
int MinRightPanelWidth = 470;

namespace {

constexpr int kPreviewRole = 2;
// How long closing the window waits for readers that are still decoding.
constexpr int kCloseReaderWaitMs = 1000;

// The time ruler: paints through its window.
class TTimescale : public QWidget {
public:
    TTimescale(QWidget* parent, std::function<void(QWidget*)> paint) : QWidget(parent), FPaint(std::move(paint)) {}

protected:
    void paintEvent(QPaintEvent*) override { FPaint(this); }

private:
    std::function<void(QWidget*)> FPaint;
};

} // namespace

TForm2::TForm2(const QStringList& args, QWidget* parent) : QWidget(parent), FArgs(args)
{
    setObjectName(QStringLiteral("Form2"));
    BuildWindow();

    // FormCreate.
    LoadLangStrings();
    if (PlayerIni)
        PlayerIni->SmoothSeek = false;
    FDisableSpinEditChangeEvent = true;
    FAudio = std::make_unique<TAudio>(SystemIni, [](const QString& text) { ReportPlaybackError(text); });
    TOutputDevice* preview = nullptr;
    if (SystemIni && SystemIni->OutputDevice->Count() > kPreviewRole)
        preview = SystemIni->OutputDevice->GetItem(kPreviewRole);
    FBufSize = preview ? preview->BufSize : 0;
    svaudio::SetConfig(svaudio::CONFIG_FLOATDSP, 1);
    svaudio::SetDevice(0);
    const quint32 freq = preview && preview->SampleFreq > 0 ? quint32(preview->SampleFreq) : 44100;
    FPreviewMixer = svaudio::Mixer_StreamCreate(freq, 2, svaudio::STREAM_DECODE | svaudio::SAMPLE_FLOAT);
    FAudio->InitOutput(kPreviewRole, FPreviewMixer);
    FPlayback = std::make_unique<TPlayback>(FPreviewMixer, nullptr, [] { return NowStationTime(); });
    FPlayback->SetPlayerSettings(PlayerIni);
    // A preview is no airplay: it counts no play and marks nothing played.
    FPlayback->SetPlaycountUpdate(false);
    FPlayback->SetMarkAsPlayed(false);
    CreatePreviewAndAnalysis();
    if (TPreviewTests::PreviewDeviceReady()) {
        const TSplitterArray outs = FAudio->Outputs();
        const quint32 result = size_t(kPreviewRole) < outs.size() ? outs[kPreviewRole].InitResult : 0;
        // Shown by the event loop: a box in the constructor would run before
        // it, where the end of the session cannot reach the program.
        if (result != 0)
            QMetaObject::invokeMethod(
                this,
                [result] {
                    MyMessageBoxWithHelp(LangString(35) + QStringLiteral(" Code: ") + QString::number(result),
                                         QStringLiteral("Preview device"), MB_ICONWARNING | MB_HELP,
                                         GetHelpFileName() + QStringLiteral("::/setting_up_pfl.htm"));
                },
                Qt::QueuedConnection);
    }
    LoadBassPlugins(AppDir + QStringLiteral("plugins"), false);
    ApplyStyle(ClipvaneIni ? ClipvaneIni->Style : QString());

    // One filter for every object of the program: the window's keys, the
    // wheel and the waveform's and volume's mouse (a filter of an object of
    // its own as well would see each of its events twice).
    qApp->installEventFilter(this);
    FMsgWindow = std::make_unique<TMsgWindow>(QStringLiteral("TForm2"),
                                              [this](UINT msg, WPARAM w, LPARAM l) { return WindowProc(msg, w, l); });
}

TForm2::~TForm2()
{
    // FormDestroy: the readers first, then what they and the preview use.
    FReaders->Stop(kCloseReaderWaitMs);
    delete FReaders;
    FReaders = nullptr;
    FMsgWindow.reset();
    // The controller's engines play on the preview mixer: they go first.
    FPreview.reset();
    // The last state the preview told goes out before the program ends.
    FPreviewState.reset();
    FPlayback.reset();
    if (FPreviewMixer)
        svaudio::StreamFree(FPreviewMixer);
    FPreviewMixer = 0;
    FAudio.reset();
}

HWND TForm2::Handle() const
{
    return FMsgWindow ? FMsgWindow->Handle() : 0;
}

quint64 TForm2::WaveformGeneration() const
{
    return FReaders->Generation();
}

void TForm2::BuildWindow()
{
    setWindowTitle(QString::fromLatin1(kWindowTitle));
    setMinimumSize(724, 513);
    resize(980, 600);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 4);
    root->setSpacing(0);

    pnVertSplit = new QSplitter(Qt::Horizontal, this);
    pnVertSplit->setObjectName(QStringLiteral("pnVertSplit"));
    pnVertSplit->setHandleWidth(5);
    pnVertSplit->setChildrenCollapsible(false);
    root->addWidget(pnVertSplit, 1);

    ScrollBox2 = new QScrollArea(pnVertSplit);
    ScrollBox2->setObjectName(QStringLiteral("ScrollBox2"));
    ScrollBox2->setMinimumWidth(130);
    ScrollBox2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollBox2->setWidgetResizable(true);
    // The fields inside take the focus, not the panel around them.
    ScrollBox2->setFocusPolicy(Qt::NoFocus);
    auto* panel2 = new QWidget;
    panel2->setObjectName(QStringLiteral("Panel2"));
    BuildTagPanel(panel2);
    ScrollBox2->setWidget(panel2);

    Panel3 = new QWidget(pnVertSplit);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    auto* right = new QVBoxLayout(Panel3);
    right->setContentsMargins(6, 6, 6, 0);
    edFilename = new QLineEdit(Panel3);
    edFilename->setObjectName(QStringLiteral("edFilename"));
    edFilename->setReadOnly(true);
    edInfo = new QLineEdit(Panel3);
    edInfo->setObjectName(QStringLiteral("edInfo"));
    edInfo->setReadOnly(true);
    edFilename->setAccessibleName(QStringLiteral("File"));
    edInfo->setAccessibleName(QStringLiteral("File information"));
    right->addWidget(edFilename);
    right->addWidget(edInfo);

    auto* pnAudio = new QWidget(Panel3);
    pnAudio->setObjectName(QStringLiteral("pnAudio"));
    auto* audio = new QVBoxLayout(pnAudio);
    audio->setContentsMargins(0, 0, 0, 0);
    ScrollBox1 = new QScrollArea(pnAudio);
    ScrollBox1->setObjectName(QStringLiteral("ScrollBox1"));
    ScrollBox1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    ScrollBox1->setWidgetResizable(false);
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    ScrollBox1->setFocusPolicy(Qt::NoFocus); // the waveform inside takes it
    ScrollBox1->setMinimumHeight(160);
    auto* host = new QWidget;
    host->setObjectName(QStringLiteral("WaveHost"));
    AP = new TAudioPaint(host);
    AP->setObjectName(QStringLiteral("AP"));
    AP->ColorBack = TColor(0xF2F2F2);
    AP->ColorLine = TColor(0x6D7104);
    AP->ColorCursor = clBlack;
    AP->ShowIntro = false;
    AP->SetShowZeroLevel(true);
    AP->ColorHighLevel = TColor(230);
    AP->AllowLabelDrag = true;
    // A click or Tab focuses the waveform for Home, End and Space; a click
    // does not scroll the box to it.
    AP->setFocusPolicy(Qt::StrongFocus);
    AP->setAccessibleName(QStringLiteral("Waveform"));
    pbTimescale = new TTimescale(host, [this](QWidget* w) { PaintTimescale(w); });
    pbTimescale->setObjectName(QStringLiteral("pbTimescale"));
    pbTimescale->setFixedHeight(ScaleByDPI(22));
    ScrollBox1->setWidget(host);
    // Runs while a track loads, until its waveform is shown.
    FBusy = new QProgressBar(ScrollBox1->viewport());
    FBusy->setObjectName(QStringLiteral("BusyAnimation"));
    FBusy->setRange(0, 0);
    FBusy->setTextVisible(false);
    FBusy->setFixedSize(ScaleByDPI(120), ScaleByDPI(12));
    FBusy->hide();
    audio->addWidget(ScrollBox1, 1);

    auto* controls = new QHBoxLayout;
    lbTime = new QLabel(pnAudio);
    lbTime->setObjectName(QStringLiteral("lbTime"));
    lbTime->setMinimumWidth(ScaleByDPI(90));
    tbVol = new TNvTrack(pnAudio);
    tbVol->setObjectName(QStringLiteral("tbVol"));
    tbVol->setFixedSize(ScaleByDPI(120), ScaleByDPI(18));
    tbVol->SetPosition(TNvTrack::MaxPosition);
    tbVol->setToolTip(QStringLiteral("Preview volume"));
    tbVol->setAccessibleName(tbVol->toolTip());
    lbVolHint = new QLabel(this);
    lbVolHint->setObjectName(QStringLiteral("lbVolHint"));
    lbVolHint->setFrameShape(QFrame::Box);
    lbVolHint->setAlignment(Qt::AlignCenter);
    lbVolHint->setAutoFillBackground(true);
    lbVolHint->setFixedWidth(ScaleByDPI(30));
    lbVolHint->hide();
    btnZoomIn = new QPushButton(QStringLiteral("+"), pnAudio);
    btnZoomIn->setObjectName(QStringLiteral("btnZoomIn"));
    btnZoomIn->setToolTip(QStringLiteral("Zoom In (Ctrl+Plus)"));
    btnZoomOut = new QPushButton(QStringLiteral("-"), pnAudio);
    btnZoomOut->setObjectName(QStringLiteral("btnZoomOut"));
    btnZoomOut->setToolTip(QStringLiteral("Zoom Out (Ctrl+-)"));
    for (QPushButton* b : {btnZoomIn, btnZoomOut}) {
        b->setAccessibleName(b->toolTip());
        b->setFixedWidth(ScaleByDPI(28));
        b->setFocusPolicy(Qt::NoFocus);
    }
    btnTest = new QPushButton(QStringLiteral("Test"), pnAudio);
    btnTest->setObjectName(QStringLiteral("btnTest"));
    btnStop = new QPushButton(QStringLiteral("Stop (F5)"), pnAudio);
    btnStop->setObjectName(QStringLiteral("btnStop"));
    // Reached with Tab, but a click leaves the focus on the waveform (for
    // Space), as the point rows' buttons do.
    for (QPushButton* b : {btnTest, btnStop})
        b->setFocusPolicy(Qt::TabFocus);
    connect(btnTest, &QPushButton::clicked, this, [this] { PlayPoint(-1); });
    connect(btnStop, &QPushButton::clicked, this, [this] {
        StopPreview();
        UpdateTimeLabel();
    });
    controls->addWidget(btnTest);
    controls->addWidget(btnStop);
    controls->addSpacing(ScaleByDPI(8));
    controls->addWidget(lbTime);
    controls->addStretch(1);
    controls->addWidget(tbVol);
    controls->addSpacing(ScaleByDPI(12));
    controls->addWidget(btnZoomOut);
    controls->addWidget(btnZoomIn);
    audio->addLayout(controls);
    right->addWidget(pnAudio, 1);

    // The point rows come below the waveform.
    auto* pointsAndValues = new QWidget(Panel3);
    auto* pv = new QHBoxLayout(pointsAndValues);
    pv->setContentsMargins(0, 0, 0, 0);
    auto* pnl1 = new QWidget(pointsAndValues);
    pnl1->setObjectName(QStringLiteral("pnl1"));
    BuildPointRows(pnl1);
    auto* values = new QWidget(pointsAndValues);
    values->setObjectName(QStringLiteral("pnValues"));
    BuildTrackValues(values);
    pv->addWidget(pnl1, 1);
    pv->addWidget(values);
    right->addWidget(pointsAndValues);
    edDates = new QLineEdit(Panel3);
    edDates->setObjectName(QStringLiteral("edDates"));
    edDates->setReadOnly(true);
    edDates->setFrame(false);
    edDates->setAccessibleName(QStringLiteral("Added and played"));
    right->addWidget(edDates);
    pnVertSplit->setStretchFactor(1, 1);

    Panel5 = new QFrame(this);
    Panel5->setObjectName(QStringLiteral("Panel5"));
    Panel5->setFixedHeight(5);
    Panel5->setAutoFillBackground(true);
    root->addWidget(Panel5);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(8, 4, 8, 0);
    CheckBox1 = new TNvConfirmCheckBox(QStringLiteral("Delete additional info from file"), this);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->OnBeforeChange = [this](TNvConfirmCheckBox*, bool& allow) {
        const quint64 asked = FLoadGeneration;
        allow = MyMessageBox(LangString(31), QStringLiteral("Delete"), MB_YESNO | MB_ICONWARNING) == IDYES &&
                asked == FLoadGeneration;
    };
    connect(CheckBox1, &QCheckBox::clicked, this, [this] { Changed(TTrackControl::DeleteAddInfo); });
    Button21 = new QPushButton(QStringLiteral("Prev"), this);
    Button21->setObjectName(QStringLiteral("Button21"));
    Button20 = new QPushButton(QStringLiteral("Next"), this);
    Button20->setObjectName(QStringLiteral("Button20"));
    Button2 = new QPushButton(QStringLiteral("OK"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setDefault(true);
    Button3 = new QPushButton(QStringLiteral("Cancel"), this);
    Button3->setObjectName(QStringLiteral("Button3"));
    Button6 = new QPushButton(QStringLiteral("Style"), this);
    Button6->setObjectName(QStringLiteral("Button6"));
    Button31 = new QPushButton(QStringLiteral("?"), this);
    Button31->setObjectName(QStringLiteral("Button31"));
    Button31->setFixedWidth(ScaleByDPI(28));
    Button31->setAccessibleName(QStringLiteral("Help"));
    lbStatus = new QLabel(this);
    lbStatus->setObjectName(QStringLiteral("lbStatus"));
    // The status line's text, translated with the window.
    auto* waiting = new QLabel(QStringLiteral("Waiting for the next track: no edits until it arrives."), this);
    waiting->setObjectName(QStringLiteral("lbWaitingForTrack"));
    waiting->hide();
    bottom->addWidget(CheckBox1);
    bottom->addSpacing(ScaleByDPI(12));
    bottom->addWidget(lbStatus);
    bottom->addStretch(1);
    bottom->addWidget(Button21);
    bottom->addWidget(Button20);
    bottom->addSpacing(ScaleByDPI(14) - bottom->spacing());
    bottom->addWidget(Button2);
    bottom->addWidget(Button3);
    bottom->addWidget(Button6);
    bottom->addWidget(Button31);
    root->addLayout(bottom);

    BuildMenus();
    // The lists, number boxes and sliders take the wheel only when they have
    // the focus (over the tag panel it scrolls the panel, ControlWheel).
    WheelChangesOnlyFocused(this);

    connect(Button2, &QPushButton::clicked, this, [this] {
        if (SaveTrack())
            close();
    });
    connect(Button3, &QPushButton::clicked, this, &QWidget::close);
    connect(Button20, &QPushButton::clicked, this, [this] { NextPrev(1); });
    connect(Button21, &QPushButton::clicked, this, [this] { NextPrev(-1); });
    connect(Button31, &QPushButton::clicked, this, [this] { ShowHelp(); });
    connect(tbVol, &TNvTrack::PosChange, this, &TForm2::ApplyVolumeSlider);
    connect(pnVertSplit, &QSplitter::splitterMoved, this, [this] {
        EnsureRightPanelWidth();
        if (ClipvaneIni)
            ClipvaneIni->LeftSize = ScrollBox2->width();
    });

    tmrStartRead = new QTimer(this);
    tmrStartRead->setInterval(5);
    connect(tmrStartRead, &QTimer::timeout, this, [this] {
        if (!isVisible())
            return;
        tmrStartRead->stop();
        StartWaveformRead();
    });

    FNextPrevTimer = new QTimer(this);
    FNextPrevTimer->setSingleShot(true);
    FNextPrevTimer->setInterval(kNextPrevAnswerMs);
    connect(FNextPrevTimer, &QTimer::timeout, this, [this] {
        SetNextPrevEnabled(true);
        UpdateEditsHeld();
        KeepWaveform();
    });

    FHandOverRetry = new QTimer(this);
    FHandOverRetry->setSingleShot(true);
    FHandOverRetry->setInterval(50);
    connect(FHandOverRetry, &QTimer::timeout, this, [this] { LoadHandedOverTrack(); });
    FTrackEditors = {ScrollBox2->widget(), pnl1, values, CheckBox1};

    FReaders = new TWaveformReaders;
    connect(FReaders, &TWaveformReaders::Ready, this, [this](quint64 g) { WMWaveformReady(g); });

    FPosSave = new TNvPosSave(this);
    FPosSave->setObjectName(QStringLiteral("NvPosSave1"));
    FPosSave->SetKey(QStringLiteral("Clipvane"));
}

// ---- Show and close ----

void TForm2::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!FShown) {
        FShown = true;
        FormShow();
    }
}

void TForm2::FormShow()
{
    TranslateForm(this, QStringLiteral("Clipvane"), false);
    MinRightPanelWidth = ScaleByDPI(470);
    Panel3->setMinimumWidth(MinRightPanelWidth);
    FillGenderList();
    tbVol->LoadImages();
    tbVol->SetPosition((ClipvaneIni ? ClipvaneIni->CVVolume : 100) * 10);
    for (int i = 1; i < kCuePointCount; ++i)
        PointRows[i].SetButton->setText(PointRows[0].SetButton->text());
    NamePointRows();
    btnNormalize->setText(btnDetectBPM->text());
    NameValueButtons();
    NameEditableComboLines(this);
    // Each pop-up menu is spoken by the control it opens from.
    NameMenuAfter(StyleMenu, Button6);
    NameMenuAfter(WavePopup, AP);
    NameMenuAfter(VoiceInsertPopup, btnVoiceInsert);
    NameMenuAfter(NormalizePopup, btnNormalizeMenu);
    QString stopCaption = btnStop->text();
    const qsizetype f5 = stopCaption.indexOf(QStringLiteral("(F5)"));
    if (f5 >= 0)
        btnStop->setText(stopCaption.replace(f5, 4, QStringLiteral("(F12)")));
    try {
        TagsList1->SetTagsFN(GetTagsListFile());
    } catch (const Exception& e) {
        ShowErrorMessage(e.Message());
    }
    const QString dbError = LastDatabaseError();
    if (!dbError.isEmpty())
        MyMessageBox(QStringLiteral("Database error: ") + dbError, QStringLiteral("Database"), MB_ICONERROR);
    FPosSave->SetIniFileName(UsrDir + QStringLiteral("windowpos.ini"));
    FPosSave->RestorePos();
    CenterFormIfOffScreen(this);
    ReadCommandLine();
    if (CurrentProfileFile.isEmpty())
        ReadLastProfileName();
    delete Profile;
    Profile = new TProfileStd;
    Profile->Read(CurrentProfileFile);
    FillFileTypeList();
    if (Wnd < 1) {
        Button20->hide();
        Button21->hide();
    }
    Button21->setText(Button21->text() + QStringLiteral(" (PgUp)"));
    Button20->setText(Button20->text() + QStringLiteral(" (PgDn)"));
    const int w = std::max(Button21->fontMetrics().horizontalAdvance(Button21->text()),
                           Button20->fontMetrics().horizontalAdvance(Button20->text())) +
                  ScaleByDPI(20);
    Button20->setFixedWidth(w);
    Button21->setFixedWidth(w);
    for (int i = 0; i < kCuePointCount; ++i) {
        const TCuePointInfo& info = CuePointInfo(i);
        auto* label = new TAPLabel;
        label->Caption = CuePointLabelCaption(i);
        label->YPos = ScaleByDPI(info.LabelYPos);
        label->BackColor = info.LabelColor;
        label->Pos = -1;
        AP->Labels.append(label);
    }
    LoadTrack(FArgs.size() > 1 ? FArgs[1] : QString());
    for (int i : {int(cpStart), int(cpEnd)}) {
        QFont f = PointRows[i].Check->font();
        f.setBold(true);
        PointRows[i].Check->setFont(f);
    }
    InitFormFont(this);
    KeepRightPanelWhole();
    if (ClipvaneIni)
        pnVertSplit->setSizes({ClipvaneIni->LeftSize, std::max(width() - ClipvaneIni->LeftSize, MinRightPanelWidth)});
    PostOwnMessage(WM_BUILDCUSTOMFIELDS);
    ReloadListCombo(cbLanguage, GetLanguageListFile());
    ReloadListCombo(cbGenre, GetGenreListFile());
}

void TForm2::closeEvent(QCloseEvent* event)
{
    if (FSaving) {
        // The save is cancelled (or told that it goes on); the window goes
        // when it returns.
        FCloseWhileSaving = true;
        event->ignore();
        return;
    }
    StopPreview();
    // The session's settings go first: once SIGTERM has come, the process is
    // ended 5 s later, whatever a reader stuck on a share that does not
    // answer still holds below.
    FPosSave->SavePos();
    // Nothing below needs the window on the screen, and a measurement or a
    // reader on a share that does not answer may hold the close a while.
    hide();
    if (ClipvaneIni)
        ClipvaneIni->Save(UsrDir);
    FAnalysis->StopAll(TTrackAnalysis::StopWaitMs);
    delete Profile;
    Profile = nullptr;
    // Readers stop after their current block; one that does not within the
    // limit (a file that does not answer) is not waited for.
    FReaders->Stop(kCloseReaderWaitMs);
    QWidget::closeEvent(event);
}

void TForm2::ShowHelp()
{
    ShowHtmlHelp(GetHelpFileName() + QStringLiteral("::/clipvane.htm"));
}

void TForm2::ApplyVolumeSlider()
{
    const int volume = tbVol->Position() / 10;
    if (ClipvaneIni)
        ClipvaneIni->CVVolume = volume;
    // The preview's DSP reads it on the audio thread.
    std::atomic_ref<int>(PreviewVolume).store(volume, std::memory_order_relaxed);
}
