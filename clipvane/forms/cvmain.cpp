#include "clipvane/forms/cvmain.h"

#include "Common/audio/audio_duration.h"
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
#include "Common/database/forms/frm_querylist.h"
#include "Common/database/forms/nv_tagslist.h"
#include "Common/database/sv_taglibbinding.h"
#include "Common/database/sv_trackdb.h"
#include "Common/database/sv_trackinfo.h"
#include "Common/forms/com_formstyle.h"
#include "Common/sv_playlistcmd.h"
#include "Utils/controls/nv_confirmcheckbox.h"
#include "Utils/controls/nv_formutils.h"
#include "Utils/controls/nv_possave.h"
#include "Utils/controls/nv_tbar.h"
#include "Utils/nv_dpi.h"
#include "Utils/nv_messagebox.h"
#include "clipvane/core/cv_detect.h"
#include "clipvane/core/cv_season.h"
#include "clipvane/core/cv_settings.h"
#include "clipvane/core/cv_tracksave.h"
#include "clipvane/forms/audiopaint.h"
#include "clipvane/forms/cv_previewtests.h"
#include "clipvane/forms/cvpointedit.h"
#include "clipvane/forms/nvtrack.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <atomic>
#include <cmath>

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

const QString kTitle = QStringLiteral("Sonvero Clipvane");
const QString kProfileOption = QStringLiteral("--profile=");
const QString kHandleOption = QStringLiteral("--handle=");
constexpr int kMaxProfilePathChars = 500;
// The widest waveform the zoom allows.
constexpr double kMaxWaveformPixels = 32000.0;
constexpr double kMinPixelsPerSecond = 0.01;
constexpr double kZoomFactor = 1.05;
// How long a save waits for readers that are still decoding.
constexpr int kSaveReaderWaitMs = 1000;
constexpr int kPreviewRole = 2;
const QStringList kStyleNames = {QStringLiteral("Amethyst Kamri"), QStringLiteral("Carbon"),
                                 QStringLiteral("Windows10 SlateGray")};

// A posted message of the window's own handle, as a Qt event of the window.
constexpr QEvent::Type kOwnMessageEvent = QEvent::Type(QEvent::User + 0x80);

class TOwnMessageEvent : public QEvent {
public:
    explicit TOwnMessageEvent(UINT msg) : QEvent(kOwnMessageEvent), Msg(msg) {}
    UINT Msg;
};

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

QString RulerTimeText(qint64 ms)
{
    if (ms <= 0)
        return QStringLiteral("\u2013\u2013:\u2013\u2013");
    const qint64 h = ms / 3600000;
    const qint64 m = ms / 60000;
    const qint64 s = ms / 1000;
    const QString mm = QString::number(m - 60 * h).rightJustified(2, QLatin1Char('0'));
    const QString ss = QString::number(s - 60 * m).rightJustified(2, QLatin1Char('0'));
    if (h > 0)
        return QString::number(h) + QLatin1Char(':') + mm + QLatin1Char(':') + ss;
    return mm + QLatin1Char(':') + ss;
}

HWND ParseCallerHandle(const QString& value, qint64* signedValue)
{
    bool ok = false;
    const qint32 n = value.toInt(&ok);
    const qint64 v = ok ? qint64(n) : 0;
    if (signedValue)
        *signedValue = v;
    const qint64 a = v < 0 ? -v : v;
    return a > qint64(MaxWindowHandle) ? 0 : HWND(a);
}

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
    if (preview && preview->Method >= 0 && preview->DeviceIdx() >= 0) {
        const TSplitterArray outs = FAudio->Outputs();
        const quint32 result = size_t(kPreviewRole) < outs.size() ? outs[kPreviewRole].InitResult : 0;
        if (result != 0)
            MyMessageBoxWithHelp(LangString(35) + QStringLiteral(" Code: ") + QString::number(result),
                                 QStringLiteral("Preview device"), MB_ICONWARNING | MB_HELP,
                                 GetHelpFileName() + QStringLiteral("::/setting_up_pfl.htm"));
    }
    LoadBassPlugins(AppDir + QStringLiteral("plugins"), false);
    ApplyStyle(ClipvaneIni ? ClipvaneIni->Style : QString());

    qApp->installEventFilter(this);
    FMsgWindow = std::make_unique<TMsgWindow>(QStringLiteral("TForm2"),
                                              [this](UINT msg, WPARAM w, LPARAM l) { return WindowProc(msg, w, l); });
}

TForm2::~TForm2()
{
    // FormDestroy: the readers first, then what they and the preview use.
    delete FReaders;
    FReaders = nullptr;
    FMsgWindow.reset();
    // The controller's engines play on the preview mixer: they go first.
    FPreview.reset();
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
    setWindowTitle(kTitle);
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
    // A click focuses the waveform for Home and End; the scroll area does
    // not scroll to a focused child.
    AP->setFocusPolicy(Qt::ClickFocus);
    AP->installEventFilter(this);
    pbTimescale = new TTimescale(host, [this](QWidget* w) { PaintTimescale(w); });
    pbTimescale->setObjectName(QStringLiteral("pbTimescale"));
    pbTimescale->setFixedHeight(ScaleByDPI(22));
    ScrollBox1->setWidget(host);
    ScrollBox1->viewport()->installEventFilter(this);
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
    tbVol->installEventFilter(this);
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
        b->setFixedWidth(ScaleByDPI(28));
        b->setFocusPolicy(Qt::NoFocus);
    }
    btnTest = new QPushButton(QStringLiteral("Test"), pnAudio);
    btnTest->setObjectName(QStringLiteral("btnTest"));
    btnTest->setFocusPolicy(Qt::NoFocus);
    btnStop = new QPushButton(QStringLiteral("Stop (F5)"), pnAudio);
    btnStop->setObjectName(QStringLiteral("btnStop"));
    btnStop->setFocusPolicy(Qt::NoFocus);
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
    CheckBox1->OnBeforeChange = [](TNvConfirmCheckBox*, bool& allow) {
        allow = MyMessageBox(LangString(31), QStringLiteral("Delete"), MB_YESNO | MB_ICONWARNING) == IDYES;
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
    bottom->addWidget(CheckBox1);
    bottom->addStretch(1);
    bottom->addWidget(Button21);
    bottom->addWidget(Button20);
    bottom->addSpacing(ScaleByDPI(14) - bottom->spacing());
    bottom->addWidget(Button2);
    bottom->addWidget(Button3);
    bottom->addWidget(Button6);
    bottom->addWidget(Button31);
    root->addLayout(bottom);

    StyleMenu = new QMenu(this);
    StyleMenu->setObjectName(QStringLiteral("StyleMenu"));
    StyleMenu->addAction(SystemStyleName)->setData(SystemStyleName);
    StyleMenu->addSeparator();
    for (const QString& name : kStyleNames)
        StyleMenu->addAction(name)->setData(name);
    for (QAction* a : StyleMenu->actions()) {
        if (!a->isSeparator())
            connect(a, &QAction::triggered, this, [this, a] { ApplyStyle(a->data().toString()); });
    }
    connect(Button6, &QPushButton::clicked, this, [this] {
        CheckStyleMenu(StyleMenu, ClipvaneIni ? ClipvaneIni->Style : QString());
        StyleMenu->popup(Button6->mapToGlobal(QPoint(0, Button6->height())));
    });

    WavePopup = new QMenu(this);
    WavePopup->setObjectName(QStringLiteral("WavePopup"));
    QAction* zoomIn = WavePopup->addAction(QStringLiteral("Zoom In (Ctrl+Plus)"));
    QAction* zoomOut = WavePopup->addAction(QStringLiteral("Zoom Out (Ctrl+-)"));
    QAction* fit = WavePopup->addAction(QStringLiteral("Fit to Width (Ctrl+*)"));
    const auto ctrlHeld = [] { return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier); };
    connect(zoomIn, &QAction::triggered, this, [this, ctrlHeld] { ZoomStep(0, ctrlHeld()); });
    connect(zoomOut, &QAction::triggered, this, [this, ctrlHeld] { ZoomStep(1, ctrlHeld()); });
    connect(fit, &QAction::triggered, this, [this] { FitWaveform(true); });
    connect(btnZoomIn, &QPushButton::clicked, this, [this, ctrlHeld] { ZoomStep(0, ctrlHeld()); });
    connect(btnZoomOut, &QPushButton::clicked, this, [this, ctrlHeld] { ZoomStep(1, ctrlHeld()); });
    AP->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(AP, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { WavePopup->popup(AP->mapToGlobal(at)); });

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
    btnNormalize->setText(btnDetectBPM->text());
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
    if (CurrentProfileFile.isEmpty()) {
        try {
            ReadLastProfileName();
        } catch (const Exception&) {
            // A last-profile file that cannot be restored leaves the default.
        }
    }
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
    if (ClipvaneIni)
        pnVertSplit->setSizes({ClipvaneIni->LeftSize, std::max(width() - ClipvaneIni->LeftSize, MinRightPanelWidth)});
    QCoreApplication::postEvent(this, new TOwnMessageEvent(WM_BUILDCUSTOMFIELDS));
    ReloadListCombo(cbLanguage, GetLanguageListFile());
    ReloadListCombo(cbGenre, GetGenreListFile());
}

void TForm2::ReadCommandLine()
{
    for (int i = 2; i < FArgs.size(); ++i) {
        const QString& a = FArgs[i];
        if (a.startsWith(kProfileOption)) {
            CurrentProfileFile = a.mid(kProfileOption.size()).left(kMaxProfilePathChars);
        } else if (a.startsWith(kHandleOption)) {
            qint64 n = 0;
            const HWND wnd = ParseCallerHandle(a.mid(kHandleOption.size()), &n);
            // The caller's windows are not ours to measure: a positive handle
            // centres this window on the caller's (the primary) monitor.
            if (n > 0)
                CenterFormOnMonitor(this, QGuiApplication::primaryScreen());
            Wnd = wnd;
        }
    }
}

void TForm2::closeEvent(QCloseEvent* event)
{
    StopPreview();
    FAnalysis->StopAll(TTrackAnalysis::StopWaitMs);
    FPosSave->SavePos();
    delete Profile;
    Profile = nullptr;
    FReaders->Stop(-1);
    QWidget::closeEvent(event);
}

void TForm2::ShowHelp()
{
    ShowHtmlHelp(GetHelpFileName() + QStringLiteral("::/clipvane.htm"));
}

// ---- The caller link ----

bool TForm2::FromCaller() const
{
    if (Wnd == 0)
        return false;
    const qint64 sender = MessageSenderProcessId();
    return sender != 0 && sender == WindowProcessId(Wnd);
}

LRESULT TForm2::WindowProc(UINT msg, WPARAM, LPARAM lParam)
{
    switch (msg) {
    case WM_COPYDATA:
        if (FromCaller())
            WMCopyData(lParam);
        return 0;
    case WM_NOMORETRACKS:
        if (FromCaller()) {
            SetNextPrevEnabled(true);
            KeepWaveform();
        }
        return 0;
    default:
        return 0;
    }
}

void TForm2::WMCopyData(LPARAM lParam)
{
    if (CopyDataKind(lParam) != kTrackPacketKind)
        return;
    const QByteArray packet = CopyDataBytes(lParam);
    if (packet.size() != kTrackPacketBytes)
        return;
    SetCurrentFile(TrackPacketPath(packet));
    // Loaded after the caller's send has returned.
    QCoreApplication::postEvent(this, new TOwnMessageEvent(WM_RELOADTRACK));
}

bool TForm2::event(QEvent* event)
{
    if (event->type() == kOwnMessageEvent) {
        switch (static_cast<TOwnMessageEvent*>(event)->Msg) {
        case WM_RELOADTRACK: LoadTrack(FFN); break;
        case WM_REPAINTWAVE: WMRepaintWave(); break;
        case WM_BUILDCUSTOMFIELDS: WMBuildCustomFields(); break;
        default: break;
        }
        return true;
    }
    return QWidget::event(event);
}

void TForm2::SetNextPrevEnabled(bool enabled)
{
    Button20->setEnabled(enabled);
    Button21->setEnabled(enabled);
}

void TForm2::NextPrev(int direction)
{
    // A request is on its way: the keys wait for it as the buttons do.
    if (!Button20->isEnabled())
        return;
    StopPreview();
    SetNextPrevEnabled(false);
    const bool saved = (TagsChanged || ParamsChanged) ? SaveTrack() : true;
    if (saved && Wnd != 0 &&
        PostMessage(Wnd, WM_NEXTPREVREQUEST, WPARAM(qintptr(direction)), LPARAM(Handle())))
        return;
    // Nothing was requested (a failed save, no caller, or a caller that is
    // gone): this track stays, with its waveform.
    SetNextPrevEnabled(true);
    KeepWaveform();
}

void TForm2::KeepWaveform()
{
    if (FWaveformInterrupted)
        StartWaveformRead();
}

bool TForm2::SendPreviewState(int state)
{
    if (Wnd == 0)
        return false;
    LRESULT r = 0;
    return SendMessageTimeout(Wnd, WM_PREVIEW_STATE, WPARAM(state), 0, SMTO_ABORTIFHUNG, kCallerSendTimeoutMs, &r);
}

void TForm2::ApplyVolumeSlider()
{
    const int volume = tbVol->Position() / 10;
    if (ClipvaneIni)
        ClipvaneIni->CVVolume = volume;
    // The preview's DSP reads it on the audio thread.
    std::atomic_ref<int>(PreviewVolume).store(volume, std::memory_order_relaxed);
}

// ---- Loading, the waveform and saving ----

void TForm2::SetCurrentFile(const QString& path)
{
    FFN = path;
    edFilename->setText(path);
    edFilename->setToolTip(path);
    setWindowTitle(kTitle + QStringLiteral(" - [") + QFileInfo(path).fileName() + QLatin1Char(']'));
}

void TForm2::LoadTrack(const QString& fileName)
{
    ++FLoadGeneration;
    FAnalysis->BeginLoad(FLoadGeneration);
    SetCurrentFile(fileName);
    const QWidget* viewport = ScrollBox1->viewport();
    FBusy->move((viewport->width() - FBusy->width()) / 2, (viewport->height() - FBusy->height()) / 2);
    FBusy->show();
    FBusy->raise();
    TagsLoaded = false;
    AP->SetWidthF(ScrollBox1->viewport()->width());
    AP->NeedRepaint();
    AP->repaint();
    AP->setFocus();
    // The request to delete belongs to the track it was made for.
    CheckBox1->setChecked(false);
    QString ext;
    bool extensionKnown = false;
    try {
        TPlaylistEntry entry;
        TTagEditResult r = 0;
        if (!fileName.isEmpty())
            r = ReadTrackInfo(fileName, entry, toAddInfo, nullptr);
        FFileLenMs = (r & trLength) ? entry.Duration : (fileName.isEmpty() ? 0 : GetMediaDuration(fileName, -1));
        ext = QFileInfo(fileName).suffix().toUpper();
        extensionKnown = true;
        edInfo->setText(ext + QLatin1Char(' ') + (fileName.isEmpty() ? QString() : GetAudioPropertiesStr(fileName)));
        for (int i = 0; i < kCuePointCount; ++i) {
            const QSignalBlocker block(PointRows[i].Edit);
            PointRows[i].Edit->setMaximum(PointEditMaximum(i, FFileLenMs, &entry));
        }
        LoadTrackFields(entry);
        FDisableSpinEditChangeEvent = false;
        FPoints.Load(entry, FFileLenMs);
        ShowPoints();
        VIParams = entry.VoiceInsParams;
        FLoaded = entry;
        int lo = 0, hi = 0;
        LevelSliderRange(entry.Level, lo, hi);
        tbLevel->setRange(lo, hi);
        tbLevel->setValue(LevelToSlider(entry.Level));
        lbLevel->setText(QString::number(SliderToLevel(tbLevel->value()), 'f', 1) + QStringLiteral(" dB"));
        SetPreviewLevelDb(SliderToLevel(tbLevel->value()));
        AP->SetLevelChange(PreviewLevelDb);
        cbDisableSong->setChecked(entry.DisableSong);
        cbFiletypeId->setCurrentIndex(-1);
        if (Profile) {
            const TFileTypesArray* types = Profile->GetFileTypes();
            for (int i = 0; i < cbFiletypeId->count(); ++i) {
                if (i + 1 < types->Count() &&
                    types->GetItem(i + 1)->Id.compare(entry.Identifier, Qt::CaseInsensitive) == 0) {
                    cbFiletypeId->setCurrentIndex(i);
                    break;
                }
            }
        }
        const QLabel* added = findChild<QLabel*>(QStringLiteral("lbAdded"));
        const QLabel* played = findChild<QLabel*>(QStringLiteral("lbPlayed"));
        edDates->setText(AddedPlayedText(added ? added->text() : QStringLiteral("Added"), entry.DateAdded,
                                         played ? played->text() : QStringLiteral("Played"), entry.DateLastPlayed));
        if (!(FPoints.Row(cpStart).Checked && FPoints.Row(cpEnd).Checked && FPoints.Row(cpMix).Checked))
            StartPointDetection();
    } catch (const Exception& e) {
        MyMessageBox(e.Message(), QStringLiteral("Error"), MB_ICONERROR);
    } catch (const std::exception& e) {
        MyMessageBox(QString::fromUtf8(e.what()), QStringLiteral("Error"), MB_ICONERROR);
    }
    FDisableSpinEditChangeEvent = false;
    TagsChanged = false;
    ParamsChanged = false;
    FTouched.reset();
    const bool extendedTags = extensionKnown && ExtendedTagsWritable(ext);
    for (QLineEdit* e : {edPublisher, edAlbumArtist, edComposer, edCopyright})
        e->setReadOnly(!extendedTags);
    UpdateTimeLabel();
    tmrStartRead->start();
}

void TForm2::StartWaveformRead()
{
    AP->FileData.clear();
    AP->FileData.shrink_to_fit();
    AP->DataReady = false;
    AP->SetCursorPos(0);
    AP->NeedRepaint();
    AP->repaint();
    FWaveformInterrupted = false;
    FReaders->Start(FFN);
}

void TForm2::WMWaveformReady(quint64 generation)
{
    TWaveformData data;
    if (!FReaders->Take(generation, data))
        return; // a load that another one replaced
    FBusy->hide();
    if (!data.Opened) {
        // Nothing to draw and no length to divide by: an empty view.
        AP->FileLen = 0;
        AP->BytesInSecond = 0;
        AP->MaxFileData = 0;
        AP->NeedRepaint();
        SetNextPrevEnabled(true);
        if (!FFN.isEmpty())
            MyMessageBox(QStringLiteral("The audio of this file cannot be read: ") + FFN, QStringLiteral("Error"),
                         MB_ICONERROR);
        emit WaveformShown();
        return;
    }
    AP->FileData = std::move(data.FileData);
    AP->FileLen = data.FileLen;
    AP->BytesInSecond = data.BytesInSecond;
    AP->MaxFileData = data.MaxFileData;
    FitWaveform(true);
    AP->DataReady = true;
    AP->NeedRepaint();
    AP->repaint();
    SetNextPrevEnabled(true);
    UpdateTimeLabel();
    emit WaveformShown();
}

bool TForm2::SaveTrack()
{
    StopPreview();
    if (FReaders->Stop(kSaveReaderWaitMs))
        FWaveformInterrupted = true;
    bool ok = false;
    try {
        TTrackInfoStore store;
        const TTrackSaveResult r = SaveTrackInfo(store, FFN, CheckBox1->isChecked(), TagsChanged,
                                                 [this](TPlaylistEntry& e) { FillTrackFields(e); });
        ok = r.Ok;
        if (!r.Message.isEmpty())
            ShowErrorMessage(r.Message);
        if (r.Written && !CheckBox1->isChecked()) {
            AddToListFile(GetGenreListFile(), r.Entry.Genre);
            AddToListFile(GetLanguageListFile(), r.Entry.Language);
        }
    } catch (const Exception& e) {
        ShowErrorMessage(e.Message());
    }
    if (!ok)
        KeepWaveform(); // the track stays
    return ok;
}

// ---- Styles ----

void TForm2::ApplyStyle(const QString& name)
{
    QString styleName = SystemStyleName;
    for (const QString& s : kStyleNames) {
        if (s.compare(name, Qt::CaseInsensitive) == 0)
            styleName = name; // kept as written
    }
    QString applied = styleName;
    if (!::ApplyStyle(applied))
        MyMessageBox(QStringLiteral("Unable to load style."), QStringLiteral("Error"), MB_ICONWARNING);
    if (ClipvaneIni)
        ClipvaneIni->Style = styleName;

    const auto is = [&styleName](const char* n) { return styleName.compare(QLatin1String(n), Qt::CaseInsensitive) == 0; };
    TColor splitter = clNone, back = 0, line = 0, cursor = 0;
    if (is("Carbon") || is("Windows10 SlateGray")) {
        splitter = 0x000000, back = 0x1E1E1E, line = 0x646405, cursor = 0xAAAAAA;
    } else if (is("Windows")) {
        splitter = 0xC0C0C0, back = 0xF8F8F8, line = 0x6D7104, cursor = 0x000000;
    } else if (is("Amethyst Kamri")) {
        splitter = GetStyleColor(TStyleElement::ButtonNormal), back = 0xF0E6E6, line = 0x6D7104, cursor = 0x000000;
    }
    if (splitter != clNone) {
        for (QWidget* w : {static_cast<QWidget*>(pnVertSplit), static_cast<QWidget*>(Panel5)}) {
            QPalette p = w->palette();
            p.setColor(QPalette::Window, QColorFromTColor(splitter));
            w->setPalette(p);
        }
        pnVertSplit->setStyleSheet(QStringLiteral("QSplitter::handle { background-color: %1; }")
                                       .arg(QColorFromTColor(splitter).name()));
        AP->ColorBack = back;
        AP->ColorLine = line;
        AP->ColorCursor = cursor;
    }
    tbVol->Color = QColorFromTColor(GetStyleColor(TStyleElement::Window));
    tbVol->update();
}

// ---- Zoom, ruler and layout ----

double TForm2::CalcFitZoom()
{
    PixelsPerSecond = ScrollBox1->viewport()->width() / (double(AP->FileLen) / AP->BytesInSecond);
    return PixelsPerSecond;
}

void TForm2::FitWaveform(bool repaint)
{
    if (AP->FileLen != 0 && AP->BytesInSecond != 0) {
        CalcFitZoom();
        ResizeWaveform(repaint);
    }
}

void TForm2::ResizeWaveform(bool repaint)
{
    if (AP->BytesInSecond == 0)
        return;
    const int w = int(double(AP->FileLen) / AP->BytesInSecond * PixelsPerSecond);
    AP->SetWidthF(w);
    LayoutWaveArea();
    if (repaint) {
        pbTimescale->update();
        AP->NeedRepaint();
    }
}

void TForm2::LayoutWaveArea()
{
    const int clientH = ScrollBox1->viewport()->height();
    const int rulerH = pbTimescale->height();
    const int waveH = std::max(clientH - rulerH, 1);
    if (AP->height() != waveH) {
        AP->resize(AP->width(), waveH);
        AP->NeedRepaint();
    }
    pbTimescale->setGeometry(0, waveH, AP->width(), rulerH);
    ScrollBox1->widget()->resize(AP->width(), waveH + rulerH);
}

void TForm2::ZoomStep(int tag, bool ctrl)
{
    if (AP->FileLen == 0 || AP->BytesInSecond == 0)
        return;
    const double maxZoom = kMaxWaveformPixels / double(AP->FileLen) * AP->BytesInSecond;
    if (tag == 0)
        PixelsPerSecond = ctrl ? maxZoom : PixelsPerSecond * kZoomFactor;
    else
        PixelsPerSecond = ctrl ? CalcFitZoom() : PixelsPerSecond / kZoomFactor;
    PixelsPerSecond = std::clamp(PixelsPerSecond, kMinPixelsPerSecond, std::max(maxZoom, kMinPixelsPerSecond));

    QScrollBar* bar = ScrollBox1->horizontalScrollBar();
    const int client = ScrollBox1->viewport()->width();
    const int c = AP->GetCursorPosPx();
    const int s = bar->value();
    int d = -1;
    double f = 0;
    if (s <= c && c <= s + client) {
        d = c - s;
    } else if (client != AP->width()) {
        f = double(s) / double(client - AP->width());
    }
    ScrollBox1->hide();
    ResizeWaveform(true);
    ScrollBox1->show();
    if (d == -1)
        bar->setValue(int(f * (client - AP->width())));
    else
        bar->setValue(AP->GetCursorPosPx() - d);
}

void TForm2::PaintTimescale(QWidget* target)
{
    QPainter p(target);
    QFont f = font();
    f.setPointSize(7);
    f.setBold(false);
    p.setFont(f);
    const QColor textColor = palette().color(QPalette::WindowText);
    p.setPen(QPen(textColor, 1));
    const QFontMetrics fm(f);
    const int waveW = AP->width();
    if (PixelsPerSecond > 0) {
        const int y = ScaleByDPI(20) - fm.height();
        int lastEnd = -100;
        const double minTickGap = ScaleByDPI(2);
        double x = 0.0;
        qint64 i = 0;
        while (x < waveW) {
            ++i;
            x += PixelsPerSecond;
            const int X = int(x);
            const int tick = i % 10 == 0 ? ScaleByDPI(10) : i % 5 == 0 ? ScaleByDPI(6) : ScaleByDPI(3);
            // Ticks closer than two pixels would merge into a solid band (a
            // long show fitted to the window): those of that rank are left out.
            const int every = i % 10 == 0 ? 10 : i % 5 == 0 ? 5 : 1;
            if (every * PixelsPerSecond >= minTickGap)
                p.drawLine(X, 0, X, tick);
            if (i % 10 == 0 && x > lastEnd + ScaleByDPI(5)) {
                const QString text = RulerTimeText(qint64(x * 1000 / PixelsPerSecond) + 1);
                lastEnd = X + fm.horizontalAdvance(text);
                if (lastEnd < waveW)
                    p.drawText(X, y + fm.ascent(), text);
            }
        }
    }
    if (AP->BytesInSecond != 0 && AP->FileLen != 0 && PixelsPerSecond > 0) {
        QFont bold = f;
        bold.setPointSize(8);
        bold.setBold(true);
        p.setFont(bold);
        const QFontMetrics bm(bold);
        const int X = int(double(AP->width()) * double(AP->CursorPos()) / double(AP->FileLen));
        const qint64 ms = qint64(X * 1000 / PixelsPerSecond + 1);
        const QString text = QLatin1Char(' ') + RulerTimeText(ms) + QLatin1Char(' ');
        p.setPen(QPen(QColor(0, 0, 0x80), ScaleByDPI(2)));
        p.drawLine(X, 0, X, ScaleByDPI(20));
        const int tw = bm.horizontalAdvance(text);
        int tx = X + ScaleByDPI(2);
        if (tx + tw > AP->width())
            tx = X - tw - ScaleByDPI(2);
        const QRect box(tx, ScaleByDPI(20) - bm.height(), tw, bm.height());
        p.fillRect(box, Qt::white);
        p.setPen(Qt::black);
        p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, text);
    }
}

void TForm2::EnsureRightPanelWidth()
{
    if (Panel3->width() > MinRightPanelWidth)
        return;
    const int left = width() - pnVertSplit->handleWidth() - MinRightPanelWidth;
    pnVertSplit->setSizes({std::max(left, ScrollBox2->minimumWidth()), MinRightPanelWidth});
}

void TForm2::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (width() < ScrollBox2->width() + pnVertSplit->handleWidth() + Panel3->width() - ScaleByDPI(2))
        pnVertSplit->setSizes({ScaleByDPI(219), width() - ScaleByDPI(219) - pnVertSplit->handleWidth()});
    EnsureRightPanelWidth();
    FitWaveform(false);
    QCoreApplication::postEvent(this, new TOwnMessageEvent(WM_REPAINTWAVE));
}

void TForm2::WMRepaintWave()
{
    LayoutWaveArea();
    FitWaveform(false);
    pbTimescale->update();
    AP->NeedRepaint();
}

bool TForm2::eventFilter(QObject* watched, QEvent* event)
{
    // The window's keys come first, whichever of its controls has the focus.
    if (event->type() == QEvent::KeyPress && watched != this && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this && PreviewKey(static_cast<QKeyEvent*>(event), watched))
        return true;
    if (watched == ScrollBox1->viewport() && event->type() == QEvent::Resize) {
        LayoutWaveArea();
    } else if ((watched == AP || watched == ScrollBox1->viewport()) && event->type() == QEvent::Wheel) {
        // Over the waveform only (the ruler and the empty part scroll).
        const auto* wheel = static_cast<QWheelEvent*>(event);
        if (!AP->rect().contains(AP->mapFromGlobal(wheel->globalPosition().toPoint())))
            return QWidget::eventFilter(watched, event);
        const int delta = wheel->angleDelta().y();
        if (delta != 0) {
            const bool ctrl = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
            ZoomStep(delta > 0 ? 0 : 1, ctrl);
        }
        return true;
    } else if (watched == AP &&
               (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        pbTimescale->update(); // the cursor time follows a click
        // The waveform moves its cursor first; the preview follows it.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            const bool doubleClick = event->type() == QEvent::MouseButtonDblClick;
            QMetaObject::invokeMethod(this, [this, doubleClick] { WaveformPressed(doubleClick); },
                                      Qt::QueuedConnection);
        }
    } else if (watched == tbVol) {
        const auto placeHint = [this] {
            lbVolHint->setText(QString::number(int(std::nearbyint(tbVol->Position() / 10.0))));
            const int W = lbVolHint->width();
            const QPoint at = tbVol->mapTo(this, QPoint(0, 0));
            const int mouseX = tbVol->mapFromGlobal(QCursor::pos()).x();
            const int x = std::min(std::max(mouseX, W / 2), tbVol->width() - W / 2) + at.x() - int(std::nearbyint(W / 2.0)) - 1;
            lbVolHint->move(x, at.y() - lbVolHint->height());
        };
        if (event->type() == QEvent::MouseButtonPress) {
            placeHint();
            lbVolHint->show();
            lbVolHint->raise();
        } else if (event->type() == QEvent::MouseMove && lbVolHint->isVisible()) {
            placeHint();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton)
                tbVol->SetPosition(1000);
            lbVolHint->hide();
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool TForm2::PreviewKey(QKeyEvent* event, QObject* target)
{
    if (PointKey(event, target))
        return true;
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
    switch (event->key()) {
    case Qt::Key_PageDown: NextPrev(1); return true;
    case Qt::Key_PageUp: NextPrev(-1); return true;
    case Qt::Key_F1: ShowHelp(); return true;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        if (ctrl)
            ZoomStep(0, true);
        return ctrl;
    case Qt::Key_Minus:
        if (ctrl)
            ZoomStep(1, true);
        return ctrl;
    case Qt::Key_Asterisk:
        if (ctrl)
            FitWaveform(true);
        return ctrl;
    default: return false;
    }
}

void TForm2::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape: close(); return;
    case Qt::Key_Return:
    case Qt::Key_Enter: Button2->click(); return;
    default: break;
    }
    if (!PreviewKey(event, this))
        QWidget::keyPressEvent(event);
}
