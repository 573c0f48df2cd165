// The cue points, the track's values and the dialogs of Clipvane's main
// window, end to end: tracks with tags and additional information written
// through the store, the window's clicks, keys and drags, a save, and the
// file read back through the store.

#include "clipvane/forms/cvmain.h"

#include "tests/clipvane/cv_testenv.h"
#include "tests/support/sv_cutshortsave.h"
#include "tests/support/sv_smalltmpfs.h"
#include "tests/support/sv_playersfiles.h"

#include "Common/com_profile.h"
#include "Common/com_settings.h"
#include "Common/com_systemini.h"
#include "Common/database/forms/frm_querylist.h"
#include "Common/forms/com_formstyle.h"
#include "Common/database/sv_tagsetup.h"
#include "Common/database/sv_trackinfo.h"
#include "Common/sv_playerlink.h"
#include "Utils/controls/nv_accessiblecontrols.h"
#include "Utils/controls/nv_confirmcheckbox.h"
#include "Utils/controls/nv_formutils.h"
#include "Utils/controls/nv_tbar.h"
#include "Utils/nv_dpi.h"
#include "Utils/nv_thread.h"
#include "clipvane/core/cv_season.h"
#include "clipvane/core/cv_settings.h"
#include "clipvane/core/cv_tracksave.h"
#include "clipvane/core/trackreadthrd.h"
#include "clipvane/forms/audiopaint.h"
#include "clipvane/forms/cv_normalize.h"
#include "clipvane/forms/cvpointedit.h"

#include <QLocale>
#include "clipvane/forms/frm_editvi.h"
#include "clipvane/forms/frmdates.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <sys/mount.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {

using svtest::PumpEventsUntil;
using svtest::ReadFileBytes;
using svtest::RunProgram;
using svtest::WriteFileBytes;

// The path is fixed when the tests are built. The voice insert test puts it between single quotes
// in a shell script that takes the recorder's place.
const QString kStandInPlayer = QStringLiteral(SONVERO_STAGE_DIR "/sonvero_standin_player");

// The window without a preview device: no box about it at start.
void NoPreviewDevice()
{
    SystemIni->GetOutputDevice()->GetItem(2)->Method = -1;
}

// A 200 s track: a tone that ends 3 s before the end.
bool MakeTrack(const QString& path)
{
    // The suffix picks the codec, and anything but mp3 and flac becomes 16-bit PCM. The factor
    // lt(t,197) is 1 up to 197 s and 0 after it, which leaves the last 3 s silent.
    const QString ext = QFileInfo(path).suffix();
    QStringList codec;
    if (ext == QLatin1String("mp3"))
        codec = {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("64k")};
    else if (ext == QLatin1String("flac"))
        codec = {QStringLiteral("-c:a"), QStringLiteral("flac")};
    else
        codec = {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")};
    int rc = -1;
    RunProgram(QStringLiteral("ffmpeg"),
               QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                           QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("aevalsrc=exprs='0.5*sin(2*PI*440*t)*lt(t,197)':s=22050:d=200")} +
                   codec + QStringList{path},
               &rc);
    return rc == 0;
}

// Sends one mouse event at half the widget's height, handled before the call returns. As in Qt's
// own events, button is the one that changed and buttons are those held afterwards: a press has
// the left button in both, a release only in the first, and a move during a drag only in the
// second.
void SendMouse(QWidget* w, QEvent::Type type, int x, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    const QPointF local(x, w->height() / 2);
    QMouseEvent e(type, local, w->mapToGlobal(local), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// One run of the points test: the file's suffix, where its additional information is kept, and
// whether its tags can hold the extended fields.
struct TFormatCase {
    const char* Ext;
    TAddInfoStorageType Storage;
    bool ExtendedTags; // Publisher, Album Artist, Composer, Copyright writable
};

// Runs the same session once for each format. UseStorage has to come before the track is written
// and opened, since it restarts the tag editor with the storage of that case.
class PointsWindowTest : public cvtest::ClipvaneTest, public ::testing::WithParamInterface<TFormatCase> {
protected:
    void TearDown() override
    {
        if (Frm) {
            Frm->close();
            Frm.reset();
        }
        cvtest::ClipvaneTest::TearDown();
    }

    void UseStorage(TAddInfoStorageType storage)
    {
        DoneTagEdit();
        SystemIni->AdditionalInfoStorage = storage;
        InitTagEditor(0, false);
    }

    void Open(const QString& file)
    {
        NoPreviewDevice();
        Frm = std::make_unique<TForm2>(QStringList{AppFolder() + QStringLiteral("clipvane"), file});
        QSignalSpy shown(Frm.get(), &TForm2::WaveformShown);
        Frm->resize(1100, 700);
        Frm->show();
        // QApplication::focusWidget is null while no window of the program is active, and Key
        // sends to that widget, so the window has to be active before any key is sent.
        Frm->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(Frm.get()));
        ASSERT_TRUE(PumpEventsUntil([&] { return shown.count() >= 1; }, 30000));
        ASSERT_TRUE(Frm->AP->DataReady);
    }

    // Clicks the waveform at x; the cursor's position in ms.
    qint64 ClickAt(int x)
    {
        // The pointer is moved to x before the click, as it would be with a real mouse. The cursor
        // position is in bytes, so it is divided by the bytes per second and cut down to whole
        // milliseconds: at 88200 bytes a second, byte 1000000 is 11337.87 ms and gives 11337.
        SendMouse(Frm->AP, QEvent::MouseMove, x, Qt::NoButton, Qt::NoButton);
        QTest::mouseClick(Frm->AP, Qt::LeftButton, Qt::NoModifier, QPoint(x, Frm->AP->height() / 2));
        return qint64(std::floor(double(Frm->AP->CursorPos()) / Frm->AP->BytesInSecond * 1000.0));
    }

    void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        // Keys go to the focused widget, as from a keyboard, so the test also covers which widget
        // takes or passes on a point key. Without a focus the window itself gets them.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : Frm.get(), key, mods);
    }

    std::unique_ptr<TForm2> Frm;
};

// One session covers each way to set a point: a click with a key, typing, dragging and clearing.
// The expected positions are taken from the window as it goes, because pixels do not fall on round
// times, and are compared with what the store reads back after OK.
TEST_P(PointsWindowTest, PointsSetByClickKeysEditsAndDragComeBackFromTheFile)
{
    const TFormatCase c = GetParam();
    UseStorage(c.Storage);
    const QString file = Path(QStringLiteral("track.") + QLatin1String(c.Ext));
    ASSERT_TRUE(MakeTrack(file));
    {
        TPlaylistEntry e;
        // The entry is read first, so the write below changes only the fields set here and returns
        // the rest as they were.
        ASSERT_TRUE(ReadTrackInfo(file, e, toAddInfo, nullptr) & trTag);
        e.Title = QStringLiteral("Stored title");
        e.Intro = 0;        // set at 0.00
        e.CueOut = 0;       // not set
        e.HookOut = 250000; // beyond the track: written back as it is
        e.Level = 45.0;     // beyond the slider's 30 dB
        e.Rating = 7;
        e.Gender = 9;                        // no such item: kept
        e.Identifier = QStringLiteral("ZZ"); // no such file type: kept
        e.TagsList = QStringLiteral("NotInTheList");
        e.DateAdded = QStringLiteral("2024-05-01 10:00:00");
        ASSERT_EQ(WriteTrackInfo(file, e, toAddInfo) & (trTag | trAdd), trTag | trAdd);
    }
    ASSERT_NO_FATAL_FAILURE(Open(file));
    const qint64 len = Frm->FileLenMs();
    // The encoded formats need not be exactly 200 s long, so a tenth of a second is allowed and
    // later checks use the measured length.
    ASSERT_NEAR(double(len), 200000.0, 100.0);
    EXPECT_EQ(Frm->Edit1->text(), QStringLiteral("Stored title"));
    EXPECT_EQ(Frm->ComboBox2->currentIndex(), 7);
    EXPECT_EQ(Frm->ComboBox3->currentIndex(), -1);
    EXPECT_EQ(Frm->cbFiletypeId->currentIndex(), -1);
    // Zero means different things: Intro at 0 is a real position and is ticked, while End at 0
    // counts as not set.
    EXPECT_TRUE(Frm->PointChecked(cpIntro));
    EXPECT_FALSE(Frm->PointChecked(cpEnd));
    EXPECT_TRUE(Frm->PointChecked(cpHookOut));
    EXPECT_EQ(Frm->PointMs(cpHookOut), 250000);
    EXPECT_EQ(Frm->tbLevel->value(), 450);
    EXPECT_EQ(Frm->lbLevel->text(), QStringLiteral("45.0 dB"));
    EXPECT_TRUE(Frm->edDates->text().startsWith(QStringLiteral("Added: ")));
    for (QLineEdit* e : {Frm->edPublisher, Frm->edAlbumArtist, Frm->edComposer, Frm->edCopyright})
        EXPECT_EQ(e->isReadOnly(), !c.ExtendedTags) << qPrintable(e->objectName());
    EXPECT_FALSE(Frm->edTrackNum->isReadOnly());
    // Filling the controls during a load must not count as an edit, or closing an untouched track
    // would look like a change.
    EXPECT_FALSE(TagsChanged || ParamsChanged);

    // Start at a click with F2, Mix Start at another with Alt+F8.
    Frm->AP->setFocus();
    const int w = Frm->AP->width();
    const qint64 startMs = ClickAt(w / 40);
    Key(Qt::Key_F2);
    EXPECT_TRUE(Frm->PointChecked(cpStart));
    EXPECT_EQ(Frm->PointMs(cpStart), startMs);
    EXPECT_EQ(Frm->AP->Labels[cpStart]->Pos, startMs);
    EXPECT_TRUE(ParamsChanged);
    EXPECT_FALSE(TagsChanged);
    const qint64 mixStartMs = ClickAt(w / 2);
    // F8 serves two points and the modifier decides: with Alt it sets Mix Start, without it Fade
    // Out. The check that Fade Out is still unset shows that the Alt press did not also count as
    // the plain key.
    Key(Qt::Key_F8, Qt::AltModifier);
    EXPECT_EQ(Frm->PointMs(cpMixStart), mixStartMs);
    EXPECT_FALSE(Frm->PointChecked(cpFadeOut));
    // Fade Out (counted from the end) with F8 at a third.
    const qint64 fadeOutMs = ClickAt(w * 9 / 10);
    Key(Qt::Key_F8);
    EXPECT_EQ(Frm->PointMs(cpFadeOut), fadeOutMs);
    EXPECT_NEAR(Frm->PointValue(cpFadeOut), double(len - fadeOutMs) / 1000.0, 1e-9);
    // Shift+F8 focuses the Fade Out edit; Shift+F10 does nothing.
    Key(Qt::Key_F8, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), Frm->PointRows[cpFadeOut].Edit);
    Key(Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), Frm->PointRows[cpFadeOut].Edit);
    EXPECT_FALSE(Frm->PointChecked(cpHookIn));

    // Mix typed as 8.50 s before the end.
    Frm->PointRows[cpMix].Edit->setFocus();
    Frm->PointRows[cpMix].Edit->selectAll();
    // Typing alone ticks the row, without a click on its check box. The label goes to the length
    // less 8500 ms, which is 191500 ms in a track of exactly 200 s.
    QTest::keyClicks(Frm->PointRows[cpMix].Edit, QStringLiteral("8.50"));
    EXPECT_TRUE(Frm->PointChecked(cpMix));
    EXPECT_EQ(Frm->AP->Labels[cpMix]->Pos, len - 8500);

    // The Start label dragged to the right.
    Frm->AP->setFocus();
    // The drag begins on the pixel where the label is drawn, with a plain move first so the
    // waveform sees the pointer there before the press. The left button stays in buttons during
    // the move; without it the move would be mere hovering.
    const int fromX = Frm->AP->MsToPixel(startMs);
    const int toX = fromX + w / 20;
    SendMouse(Frm->AP, QEvent::MouseMove, fromX, Qt::NoButton, Qt::NoButton);
    SendMouse(Frm->AP, QEvent::MouseButtonPress, fromX, Qt::LeftButton, Qt::LeftButton);
    SendMouse(Frm->AP, QEvent::MouseMove, toX, Qt::NoButton, Qt::LeftButton);
    SendMouse(Frm->AP, QEvent::MouseButtonRelease, toX, Qt::LeftButton, Qt::NoButton);
    // The new position is read from the label and checked against the pixel's time, because one
    // pixel covers many milliseconds and the distance dragged is not a round time.
    const qint64 draggedMs = Frm->AP->Labels[cpStart]->Pos;
    EXPECT_EQ(draggedMs, Frm->AP->PixelToMs(toX));
    EXPECT_EQ(Frm->PointMs(cpStart), draggedMs);
    EXPECT_DOUBLE_EQ(Frm->PointValue(cpStart), double(draggedMs) / 1000.0);

    // Home and End move the cursor of the focused waveform.
    ClickAt(w / 3);
    EXPECT_EQ(QApplication::focusWidget(), Frm->AP);
    Key(Qt::Key_End);
    EXPECT_EQ(Frm->AP->CursorPos(), Frm->AP->FileLen);
    Key(Qt::Key_Home);
    EXPECT_EQ(Frm->AP->CursorPos(), 0);

    // Intro cleared: stored -1.
    Frm->PointRows[cpIntro].Check->click();
    EXPECT_EQ(Frm->AP->Labels[cpIntro]->Pos, -1);

    if (const char* dir = getenv("CV_SCREENSHOT_DIR"))
        Frm->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/clipvane_points_") + QLatin1String(c.Ext) +
                         QStringLiteral(".png"));

    Frm->Button2->click(); // OK saves and closes
    ASSERT_TRUE(Sink.Boxes.isEmpty()) << qPrintable(Sink.Boxes.first().Text);
    EXPECT_FALSE(Frm->isVisible());

    // The stored form differs from point to point. Mix and Fade Out are kept as distances from the
    // end, so 8500 comes back as typed, while Start and Mix Start are positions from the
    // beginning. End went in as 0 and comes back as -1, the value for a point that is not set.
    TPlaylistEntry back;
    ASSERT_EQ(ReadTrackInfo(file, back, toAddInfo, nullptr) & (trTag | trAdd), trTag | trAdd);
    EXPECT_EQ(back.CueIn, draggedMs);
    EXPECT_EQ(back.MixPoint, 8500);
    EXPECT_EQ(back.MixStart, mixStartMs);
    EXPECT_EQ(back.FadeOut, len - fadeOutMs);
    EXPECT_EQ(back.Intro, -1);
    EXPECT_EQ(back.CueOut, -1);
    EXPECT_EQ(back.HookOut, 250000);
    EXPECT_EQ(back.HookIn, -1);
    EXPECT_DOUBLE_EQ(back.Level, 45.0);
    EXPECT_EQ(back.Rating, 7);
    EXPECT_EQ(back.Gender, 9);
    EXPECT_EQ(back.Identifier, QStringLiteral("ZZ"));
    EXPECT_EQ(back.TagsList, QStringLiteral("NotInTheList"));

    // Python's mutagen reads the tag directly, so an error made alike by this program's writer and
    // reader would still show. A missing key prints as a dash, which keeps the six columns in
    // place.
    if (c.Storage == aiAPE) {
        // An independent reader of the file's APE tag sees the same points.
        int rc = -1;
        const QByteArray ape =
            RunProgram(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral("-c"),
                        QStringLiteral("import sys\nfrom mutagen.apev2 import APEv2\nt = APEv2(sys.argv[1])\n"
                                       "print(' '.join(str(t.get(k, '-')) for k in "
                                       "('CueIn', 'MixPoint', 'MixStart', 'FadeOut', 'Intro', 'HookOut')))"),
                        file},
                       &rc);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(ape.trimmed(), QByteArray::number(draggedMs) + " 8500 " + QByteArray::number(mixStartMs) + ' ' +
                                     QByteArray::number(len - fadeOutMs) + " -1 250000");
    }
    EXPECT_EQ(back.Title, QStringLiteral("Stored title"));
}

// The three cases pair each format with a different storage: the database for wav, an APE tag for
// mp3 and aiFile for flac. Only the wav case expects the extended tag edits to be read-only. The
// suffix also names the test.
INSTANTIATE_TEST_SUITE_P(Formats, PointsWindowTest,
                         ::testing::Values(TFormatCase{"wav", aiSQLite, false}, TFormatCase{"mp3", aiAPE, true},
                                           TFormatCase{"flac", aiFile, true}),
                         [](const auto& info) { return std::string(info.param.Ext); });

// Window tests on a 20 s tone, which loads faster than the long track above. Most of them follow
// one pattern: write values through the store, open the track, edit, call SaveTrack and read the
// file back.
class TrackValuesWindowTest : public cvtest::ClipvaneTest {
protected:
    void TearDown() override
    {
        if (Frm) {
            Frm->close();
            Frm.reset();
        }
        cvtest::ClipvaneTest::TearDown();
    }

    // EXPECT is used because a fatal assertion cannot stand in a function that returns a value. If
    // the file cannot be made, the test goes on and Open then fails.
    QString Track(const QString& name)
    {
        const QString path = Path(name);
        EXPECT_TRUE(cvtest::MakeFloatWav(path, QStringLiteral("'0.5*sin(2*PI*220*t)'"), 8000, 20.0));
        return path;
    }

    // The window is not activated here, since these tests send their keys to a named widget or to
    // the window and do not rely on the focus.
    void Open(const QString& file)
    {
        NoPreviewDevice();
        Frm = std::make_unique<TForm2>(QStringList{AppFolder() + QStringLiteral("clipvane"), file});
        QSignalSpy shown(Frm.get(), &TForm2::WaveformShown);
        Frm->show();
        ASSERT_TRUE(PumpEventsUntil([&] { return shown.count() >= 1; }, 20000));
    }

    std::unique_ptr<TForm2> Frm;
};

// A point of a long show reads as the short ones do, without a group
// separator, also where the language writes one, and the text reads back.
TEST(PointEditTest, ALongPointShowsNoGroupSeparator)
{
    // The default locale belongs to the whole process, so it is saved and put back for the tests
    // that follow. The edit is created after the change because a widget without a parent takes
    // the default locale when it is made. US English would write 14,401.00.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    {
        TPointEdit edit;
        edit.setRange(0.0, 20000.0);
        edit.setValue(14401.0);
        EXPECT_EQ(edit.text(), QStringLiteral("14401.00"));
        EXPECT_DOUBLE_EQ(edit.valueFromText(QStringLiteral("12000.50")), 12000.5);
    }
    QLocale::setDefault(saved);
}

TEST_F(TrackValuesWindowTest, TagEditsWriteTagsAndOtherEditsOnlyTheAdditionalInformation)
{
    const QString file = Track(QStringLiteral("a.wav"));
    // The list is written before the window opens. Its empty line is not a name, so two fields are
    // expected, at index 0 and 1.
    WriteFileBytes(UsrDir + QStringLiteral("customfields.lst"), "One\n\nTwo\n");
    ASSERT_NO_FATAL_FAILURE(Open(file));
    // The custom fields are not necessarily there when the waveform is shown, so the test waits
    // for their number.
    ASSERT_TRUE(PumpEventsUntil([&] { return Frm->CustomFieldCount() == 2; }));
    // isVisibleTo asks whether the field would be shown within the window, whatever the state of
    // the window itself.
    EXPECT_TRUE(Frm->edCF[1]->isVisibleTo(Frm.get()));
    EXPECT_FALSE(Frm->edCF[2]->isVisibleTo(Frm.get()));

    QTest::keyClicks(Frm->Edit6, QStringLiteral("12"));
    EXPECT_TRUE(ParamsChanged);
    EXPECT_FALSE(TagsChanged);
    QTest::keyClicks(Frm->edCF[1], QStringLiteral("second"));
    // A language that is not in the list is stored with the track and also added to the language
    // list file when the track is saved.
    Frm->cbLanguage->setEditText(QStringLiteral("Elvish"));
    ASSERT_TRUE(Frm->SaveTrack());
    TPlaylistEntry back;
    ReadTrackInfo(file, back, toAddInfo, nullptr);
    EXPECT_EQ(back.PlayCount, 12);
    EXPECT_EQ(back.SVField[1], QStringLiteral("second"));
    EXPECT_EQ(back.Language, QStringLiteral("Elvish"));
    EXPECT_TRUE(back.Title.isEmpty());
    EXPECT_EQ(ReadListFile(GetLanguageListFile()), QStringLiteral("Elvish\n"));

    // The title is a tag: now the tags are written too.
    Frm->LoadTrack(file);
    // Loading resets both change flags, so the next edit is judged alone. TagsChanged makes the
    // save write the tags too, and the play count of 12 from the first save must survive that.
    EXPECT_FALSE(TagsChanged || ParamsChanged);
    QTest::keyClicks(Frm->Edit1, QStringLiteral("New title"));
    EXPECT_TRUE(TagsChanged);
    ASSERT_TRUE(Frm->SaveTrack());
    ReadTrackInfo(file, back, toAddInfo, nullptr);
    EXPECT_EQ(back.Title, QStringLiteral("New title"));
    EXPECT_EQ(back.PlayCount, 12);
    EXPECT_TRUE(Sink.Boxes.isEmpty());
}

TEST_F(TrackValuesWindowTest, EveryPointKeySetsItsPointAtTheCursor)
{
    ASSERT_NO_FATAL_FAILURE(Open(Track(QStringLiteral("a.wav"))));
    const struct {
        Qt::Key Key;
        Qt::KeyboardModifiers Mods;
        int Point;
    } keys[] = {{Qt::Key_F2, Qt::NoModifier, cpStart},   {Qt::Key_F3, Qt::AltModifier, cpIntro},
                {Qt::Key_F4, Qt::NoModifier, cpOutro},   {Qt::Key_F5, Qt::NoModifier, cpEnd},
                {Qt::Key_F6, Qt::NoModifier, cpFadeIn},  {Qt::Key_F7, Qt::NoModifier, cpMix},
                {Qt::Key_F8, Qt::NoModifier, cpFadeOut}, {Qt::Key_F9, Qt::NoModifier, cpHookIn},
                {Qt::Key_F10, Qt::NoModifier, cpHookOut}, {Qt::Key_F11, Qt::NoModifier, cpVoiceIns},
                {Qt::Key_F8, Qt::AltModifier, cpMixStart}};
    // The position is advanced before it is used, so the first key acts at 2/20 of the file and
    // the eleventh at 12/20: 2 s and 12 s of this track. Each point gets a place of its own, and a
    // key that set the wrong point would be noticed.
    qint64 bytes = Frm->AP->FileLen / 20;
    for (const auto& k : keys) {
        bytes += Frm->AP->FileLen / 20;
        Frm->AP->SetCursorPos(bytes);
        const qint64 ms = bytes * 1000 / Frm->AP->BytesInSecond;
        // Ctrl with a point key sets nothing.
        QTest::keyClick(Frm.get(), k.Key, k.Mods | Qt::ControlModifier);
        EXPECT_FALSE(Frm->PointChecked(k.Point)) << k.Point;
        QTest::keyClick(Frm.get(), k.Key, k.Mods);
        EXPECT_TRUE(Frm->PointChecked(k.Point)) << k.Point;
        EXPECT_EQ(Frm->PointMs(k.Point), ms) << k.Point;
        EXPECT_EQ(Frm->PointRows[k.Point].SetButton->toolTip(), QLatin1String(CuePointInfo(k.Point).SetKeyText));
    }
}

TEST_F(TrackValuesWindowTest, CustomFieldsAreTheFirstFiveNamesAndRaiseTheMinimumHeight)
{
    // The line holding only a space does not count, so the first five names are a to e and the
    // last label, index 4, is e. The names f and g find no field.
    WriteFileBytes(UsrDir + QStringLiteral("customfields.lst"), "a\nb\n \nc\nd\ne\nf\ng\n");
    ASSERT_NO_FATAL_FAILURE(Open(Track(QStringLiteral("a.wav"))));
    ASSERT_TRUE(PumpEventsUntil([&] { return Frm->CustomFieldCount() == 5; }));
    EXPECT_EQ(Frm->lbCF[4]->text(), QStringLiteral("e"));
    EXPECT_GT(Frm->pnCF->height(), 0);
    EXPECT_EQ(Frm->minimumHeight(), ScaleByDPI(542) + Frm->pnCF->height());
}

TEST_F(TrackValuesWindowTest, WithoutCustomFieldsThePanelHasNoHeight)
{
    ASSERT_NO_FATAL_FAILURE(Open(Track(QStringLiteral("a.wav"))));
    // The wait is on the height, because a count of 0 cannot tell an empty list from one that has
    // not been read yet.
    ASSERT_TRUE(PumpEventsUntil([&] { return Frm->minimumHeight() == ScaleByDPI(542); }));
    EXPECT_EQ(Frm->CustomFieldCount(), 0);
    EXPECT_EQ(Frm->pnCF->height(), 0);
}

TEST_F(TrackValuesWindowTest, NormalizeAsksFirstUnlessToldNotTo)
{
    ASSERT_NO_FATAL_FAILURE(Open(Track(QStringLiteral("a.wav"))));
    ClipvaneIni->NormalizeNoAsk = false;
    // The click below does not return until the dialog is closed. The timer is therefore started
    // first and fires inside the dialog's own event loop, where it cancels it.
    QTimer::singleShot(0, [] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            d->reject();
    });
    Frm->btnNormalize->click();
    EXPECT_TRUE(Frm->btnNormalize->isEnabled()); // cancelled: nothing measures

    ClipvaneIni->NormalizeNoAsk = true;
    Frm->btnNormalize->click();
    EXPECT_FALSE(Frm->btnNormalize->isEnabled()); // measuring at once
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The result is handed over directly, without waiting for the measurement. The second argument
    // is the error code; with anything but 0 the loudness is not used, here shown by the slider
    // staying at 0.
    Frm->LoudnessReady(0, 1); // a failed measurement: level kept, the track changed
    EXPECT_TRUE(Frm->btnNormalize->isEnabled());
    EXPECT_EQ(Frm->tbLevel->value(), 0);
    EXPECT_TRUE(ParamsChanged);
}

// A Normalize that fails leaves the level as the file holds it: the save
// writes neither the slider's rounding of it nor over a level another
// program wrote meanwhile.
TEST_F(TrackValuesWindowTest, AFailedNormalizeLeavesTheStoredLevel)
{
    const QString file = Track(QStringLiteral("a.wav"));
    TPlaylistEntry e;
    ReadTrackInfo(file, e, toAddInfo, nullptr);
    e.Level = 3.45;
    ASSERT_TRUE(WriteTrackInfo(file, e, toAddInfoOnly) & trAdd);
    ASSERT_NO_FATAL_FAILURE(Open(file));
    SystemIni->NormalizeType = 2; // no such mode: the measurement fails at once
    ClipvaneIni->NormalizeNoAsk = true;
    Frm->btnNormalize->click();
    ASSERT_TRUE(PumpEventsUntil([&] { return Frm->btnNormalize->isEnabled(); }, 20000));
    EXPECT_TRUE(ParamsChanged);
    ASSERT_TRUE(Frm->SaveTrack());
    TPlaylistEntry back;
    ReadTrackInfo(file, back, toAddInfo, nullptr);
    EXPECT_DOUBLE_EQ(back.Level, 3.45);

    // The track is not loaded again, so the window still holds 3.45 while the store has -1.25. The
    // second save must write neither its old value nor the slider's.
    back.Level = -1.25; // another program's
    ASSERT_TRUE(WriteTrackInfo(file, back, toAddInfoOnly) & trAdd);
    Frm->btnNormalize->click();
    ASSERT_TRUE(PumpEventsUntil([&] { return Frm->btnNormalize->isEnabled(); }, 20000));
    ASSERT_TRUE(Frm->SaveTrack());
    ReadTrackInfo(file, back, toAddInfo, nullptr);
    EXPECT_DOUBLE_EQ(back.Level, -1.25);
}

// Item 0, the general type, takes that type's colours where they are set;
// a type's text colour that does not read on its item's background (a dark
// style's list, a dark background of its own) gives way to the list's text.
TEST_F(TrackValuesWindowTest, FileTypeItemsTakeTheirTypesColoursWhereTheyRead)
{
    const QString profileFile = Path(QStringLiteral("colours.profile"));
    const TColor listBack = TColor(0x1E1E1E), listText = TColor(0xE6E6E6);
    {
        // The profile is made in code and written to a file that the window then gets through
        // --profile. The general type is number 1 in the profile and item 0 in the list, so an
        // item's type is always one number higher.
        TProfileStd p;
        p.Read(profileFile);
        ASSERT_GT(p.GetFileTypes()->Count(), 9);
        p.PlaylistBg = listBack;
        p.MainFont.Color = listText;
        p.GetFileTypes()->GetItem(1)->BackColor = TColor(0x203040);
        p.GetFileTypes()->GetItem(1)->Color = TColor(0xE0F0FF);
        p.GetFileTypes()->GetItem(2)->BackColor = TColor(0x102030); // "Commercial", dark red text
        svtest::WritePlayersFile(&p, profileFile, false);
    }
    NoPreviewDevice();
    Frm = std::make_unique<TForm2>(QStringList{AppFolder() + QStringLiteral("clipvane"), Track(QStringLiteral("a.wav")),
                                               QStringLiteral("--profile=") + profileFile});
    QSignalSpy shown(Frm.get(), &TForm2::WaveformShown);
    Frm->show();
    ASSERT_TRUE(PumpEventsUntil([&] { return shown.count() >= 1; }, 20000));
    // Reads the colours as the list's items carry them; the cases compare both with the profile's
    // values converted to QColor.
    const auto colour = [&](int item, int role) { return Frm->cbFiletypeId->itemData(item, role).value<QColor>(); };
    EXPECT_TRUE(Frm->cbFiletypeId->itemText(0).isEmpty());
    const struct {
        int Item;
        TColor Back;
        TColor Text;
    } cases[] = {
        {0, TColor(0x203040), TColor(0xE0F0FF)},
        {1, TColor(0x102030), listText},
        {2, listBack, listText},                      // "Station ID", navy text
        {8, TColor(0xDDEEFF), clBlack},               // "Comment", its own light background
        {4, listBack, listText},                      // "Network Stream", no colour of its own
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Frm->cbFiletypeId->itemText(c.Item).toStdString());
        EXPECT_EQ(colour(c.Item, Qt::BackgroundRole), QColorFromTColor(c.Back));
        EXPECT_EQ(colour(c.Item, Qt::ForegroundRole), QColorFromTColor(c.Text));
    }
}

TEST_F(TrackValuesWindowTest, FileTypeItemsStandForTheProfilesTypesFromTheSecond)
{
    const QString file = Track(QStringLiteral("a.wav"));
    ASSERT_NO_FATAL_FAILURE(Open(file));
    ASSERT_TRUE(Profile);
    const TFileTypesArray* types = Profile->GetFileTypes();
    ASSERT_GT(types->Count(), 3);
    // The list leaves out the profile's type 0, which makes it one shorter than the profile. Item
    // 2 is therefore type 3, and that type's Id is what a save stores.
    EXPECT_EQ(Frm->cbFiletypeId->count(), types->Count() - 1); // the general type, then 2.. on
    EXPECT_TRUE(Frm->cbFiletypeId->itemText(0).isEmpty());
    EXPECT_EQ(Frm->cbFiletypeId->itemText(2), types->GetItem(3)->Name);

    Frm->cbFiletypeId->setCurrentIndex(2);
    // Setting the index from code does not emit activated, which Qt keeps for a choice made by the
    // user, so the test emits it to have the change counted.
    emit Frm->cbFiletypeId->activated(2);
    EXPECT_TRUE(ParamsChanged);
    ASSERT_TRUE(Frm->SaveTrack());
    TPlaylistEntry back;
    ReadTrackInfo(file, back, toAddInfo, nullptr);
    EXPECT_EQ(back.Identifier, types->GetItem(3)->Id);

    // Loaded without regard to case; item 0 stores no identifier.
    back.Identifier = types->GetItem(3)->Id.toLower();
    WriteTrackInfo(file, back, toAddInfoOnly);
    Frm->LoadTrack(file);
    EXPECT_EQ(Frm->cbFiletypeId->currentIndex(), 2);
    Frm->cbFiletypeId->setCurrentIndex(0);
    emit Frm->cbFiletypeId->activated(0);
    ASSERT_TRUE(Frm->SaveTrack());
    ReadTrackInfo(file, back, toAddInfo, nullptr);
    EXPECT_TRUE(back.Identifier.isEmpty());
}

TEST_F(TrackValuesWindowTest, DeletingTheAdditionalInformationAsksAndHoldsForOneTrackOnly)
{
    const QString first = Track(QStringLiteral("first.wav"));
    const QString second = Track(QStringLiteral("second.wav"));
    // Both tracks get the same Start, so a deletion that reached the second one would show as -1
    // in place of 1500.
    for (const QString& f : {first, second}) {
        TPlaylistEntry e;
        ReadTrackInfo(f, e, toAddInfo, nullptr);
        e.CueIn = 1500;
        WriteTrackInfo(f, e, toAddInfo);
    }
    ASSERT_NO_FATAL_FAILURE(Open(first));
    EXPECT_EQ(Frm->PointMs(cpStart), 1500);

    // The same click is made twice with different answers. After No the box must be unticked again
    // and nothing is due for deletion; after Yes the tick stays and the save removes the
    // additional information.
    Sink.Replies = {IDNO};
    QTest::mouseClick(Frm->CheckBox1, Qt::LeftButton);
    EXPECT_FALSE(Frm->CheckBox1->isChecked());
    ASSERT_EQ(Sink.Boxes.size(), 1);
    EXPECT_EQ(Sink.Boxes[0].Caption, QStringLiteral("Delete"));
    EXPECT_EQ(Sink.Boxes[0].Flags, MB_YESNO | MB_ICONWARNING);
    Sink.Replies = {IDYES};
    QTest::mouseClick(Frm->CheckBox1, Qt::LeftButton);
    EXPECT_TRUE(Frm->CheckBox1->isChecked());
    EXPECT_TRUE(ParamsChanged);
    ASSERT_TRUE(Frm->SaveTrack());
    TPlaylistEntry back;
    ReadTrackInfo(first, back, toAddInfo, nullptr);
    EXPECT_EQ(back.CueIn, -1);

    // The next track is not deleted by the same tick.
    Frm->LoadTrack(second);
    EXPECT_FALSE(Frm->CheckBox1->isChecked());
    EXPECT_EQ(Frm->PointMs(cpStart), 1500);
    // The flag is set by hand so that the save has something to write. An unchanged track would
    // not show whether the tick of the first one still had an effect.
    ParamsChanged = true;
    ASSERT_TRUE(Frm->SaveTrack());
    ReadTrackInfo(second, back, toAddInfo, nullptr);
    EXPECT_EQ(back.CueIn, 1500);
}

// A save writes back only what was changed in the window: the texts the
// controls cannot keep as they are stay byte for byte, and a play counted
// while the track was open stays counted.
TEST_F(TrackValuesWindowTest, ASaveWritesBackOnlyTheFieldsThatWereChanged)
{
    const QString file = Track(QStringLiteral("a.wav"));
    WriteFileBytes(UsrDir + QStringLiteral("customfields.lst"), "One\nTwo\n");
    // The CR LF and the no-break space are the parts a text control tends to change:
    // QPlainTextEdit gives back plain line feeds and ordinary spaces. If an untouched field were
    // written from its control, the comparison would fail.
    const QString comment = QStringLiteral("first line\r\nsecond\u00a0line");
    {
        TPlaylistEntry e;
        ReadTrackInfo(file, e, toAddInfo, nullptr);
        e.Comment = comment;
        e.Album = QStringLiteral("Album\u00a0Name");
        e.BPM = QStringLiteral("120.5");
        e.PlayCount = 5;
        e.SVField[0] = QStringLiteral("one");
        e.SVField[1] = QStringLiteral("two");
        ASSERT_EQ(WriteTrackInfo(file, e, toAddInfo) & (trTag | trAdd), trTag | trAdd);
    }
    ASSERT_NO_FATAL_FAILURE(Open(file));
    ASSERT_TRUE(PumpEventsUntil([&] { return Frm->CustomFieldCount() == 2; }));
    EXPECT_EQ(Frm->Edit6->text(), QStringLiteral("5"));

    // While the track is open the player counts a play and the library
    // changes the rating, level, file type and a point.
    {
        TPlaylistEntry e;
        ReadTrackInfo(file, e, toAddInfo, nullptr);
        e.PlayCount = 6;
        e.Rating = 3;
        e.Level = -4.25;
        e.Identifier = QStringLiteral("JINGLE");
        e.Outro = 12345;
        ASSERT_TRUE(WriteTrackInfo(file, e, toAddInfoOnly) & trAdd);
    }
    QTest::keyClicks(Frm->Edit1, QStringLiteral("New title"));
    // The typed character goes after the text already there, so two becomes two!, while the first
    // field is untouched and must come back as one.
    QTest::keyClicks(Frm->edCF[1], QStringLiteral("!"));
    ASSERT_TRUE(TagsChanged);
    ASSERT_TRUE(Frm->SaveTrack());

    TPlaylistEntry back;
    ReadTrackInfo(file, back, toAddInfo, nullptr);
    EXPECT_EQ(back.Title, QStringLiteral("New title"));
    EXPECT_EQ(back.Comment, comment);
    EXPECT_EQ(back.Album, QStringLiteral("Album\u00a0Name"));
    EXPECT_EQ(back.BPM, QStringLiteral("120.5"));
    EXPECT_EQ(back.PlayCount, 6);
    EXPECT_EQ(back.Rating, 3);
    EXPECT_DOUBLE_EQ(back.Level, -4.25);
    EXPECT_EQ(back.Identifier, QStringLiteral("JINGLE"));
    EXPECT_EQ(back.Outro, 12345);
    EXPECT_EQ(back.SVField[0], QStringLiteral("one"));
    EXPECT_EQ(back.SVField[1], QStringLiteral("two!"));

    // A count the user typed is the count.
    Frm->LoadTrack(file);
    Frm->Edit6->selectAll();
    QTest::keyClicks(Frm->Edit6, QStringLiteral("9"));
    ASSERT_TRUE(Frm->SaveTrack());
    ReadTrackInfo(file, back, toAddInfo, nullptr);
    EXPECT_EQ(back.PlayCount, 9);
}

// A comment the user edits is written as the user left it: its CR LF breaks
// and no-break spaces stay, not what the memo's document makes of them.
TEST_F(TrackValuesWindowTest, AnEditedCommentKeepsItsLineBreaksAndNoBreakSpaces)
{
    const QString file = Track(QStringLiteral("a.wav"));
    const QString comment = QStringLiteral("first line\r\nsecond\u00a0line");
    {
        TPlaylistEntry e;
        ReadTrackInfo(file, e, toAddInfo, nullptr);
        e.Comment = comment;
        ASSERT_TRUE(WriteTrackInfo(file, e, toAddInfo) & trTag);
    }
    ASSERT_NO_FATAL_FAILURE(Open(file));
    // With the cursor at the end the typing only adds text, so the expected comment is the old
    // one, byte for byte, followed by the new words.
    Frm->Memo1->moveCursor(QTextCursor::End);
    QTest::keyClicks(Frm->Memo1, QStringLiteral(" and more"));
    ASSERT_TRUE(TagsChanged);
    ASSERT_TRUE(Frm->SaveTrack());
    TPlaylistEntry back;
    ReadTrackInfo(file, back, toAddInfo, nullptr);
    EXPECT_EQ(back.Comment, comment + QStringLiteral(" and more"));
}

// The question before a tick is a real message box with its own event loop:
// a real click on the shown window, answered by a timer.
TEST_F(TrackValuesWindowTest, DeleteAdditionalInfoTicksWithTheMouseOnYes)
{
    ASSERT_NO_FATAL_FAILURE(Open(Track(QStringLiteral("a.wav"))));
    // The sink that records boxes is replaced by one that shows them, and the earlier one is put
    // back at the end. This covers the check box while a nested event loop runs, which recorded
    // answers do not.
    TWidgetMessageBoxSink boxes;
    TMessageBoxSink* previous = SetMessageBoxSink(&boxes);
    QStringList asked;
    // The timer starts before the click because the click blocks until the box is answered. It
    // looks every 20 ms for a box that has the wanted button, and stops before pressing it so that
    // it cannot answer a later box as well.
    const auto answerWith = [&](QMessageBox::StandardButton button) {
        auto* timer = new QTimer(Frm.get());
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, button, &asked] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->button(button))
                return;
            asked << box->windowTitle();
            timer->stop();
            timer->deleteLater();
            box->button(button)->click();
        });
        timer->start();
    };
    // Pressed and released on the window where the box is, as the platform
    // delivers a click: the window finds the box under the pointer.
    const auto click = [&] {
        QWindow* window = Frm->windowHandle();
        ASSERT_NE(window, nullptr);
        // The point is 4 pixels in from the left edge of the check box. The childAt check makes
        // sure that no other widget lies over that spot, since the event goes to the window and
        // finds its own target.
        const QPoint at = Frm->CheckBox1->mapTo(Frm.get(), QPoint(4, Frm->CheckBox1->height() / 2));
        ASSERT_EQ(Frm->childAt(at), Frm->CheckBox1);
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at);
    };
    // The question comes before ticking and before unticking. Yes ticks the box, No on the second
    // click leaves it ticked, and Yes after the space key unticks it. That makes three questions
    // in all.
    answerWith(QMessageBox::Yes);
    ASSERT_NO_FATAL_FAILURE(click());
    EXPECT_TRUE(Frm->CheckBox1->isChecked());
    EXPECT_TRUE(ParamsChanged);
    answerWith(QMessageBox::No);
    ASSERT_NO_FATAL_FAILURE(click());
    EXPECT_TRUE(Frm->CheckBox1->isChecked());
    answerWith(QMessageBox::Yes);
    Frm->CheckBox1->setFocus();
    QTest::keyClick(Frm->CheckBox1, Qt::Key_Space);
    EXPECT_FALSE(Frm->CheckBox1->isChecked());
    SetMessageBoxSink(previous);
    EXPECT_EQ(asked, QStringList({QStringLiteral("Delete"), QStringLiteral("Delete"), QStringLiteral("Delete")}));
}

// A store that throws something.
class TThrowingStore : public ITrackInfoStore {
public:
    explicit TThrowingStore(std::function<void()> thrower) : Throw(std::move(thrower)) {}
    TTrackInfoUpdate Update(const QString&, TTagEditOptions, const TTrackInfoChange&) override
    {
        Throw();
        // Needed only for a function that returns without throwing; the result is then an empty
        // update.
        return {};
    }
    std::function<void()> Throw;
};

// Another recording renamed over the open track, or the track removed: the
// save names what happened and writes nothing, not the old track's points
// into the new file.
TEST_F(TrackValuesWindowTest, ASaveRefusesAFileThatIsNoLongerTheOneOpened)
{
    const QString file = Track(QStringLiteral("a.wav"));
    const QString other = Path(QStringLiteral("other.wav"));
    // The other recording differs in length and pitch: 6 s at 330 Hz against 20 s at 220 Hz.
    ASSERT_TRUE(cvtest::MakeFloatWav(other, QStringLiteral("'0.5*sin(2*PI*330*t)'"), 8000, 6.0));
    ASSERT_NO_FATAL_FAILURE(Open(file));
    Frm->SetPointMs(cpStart, 2300);
    QTest::keyClicks(Frm->Edit1, QStringLiteral("Old track"));
    // The rename replaces the file under the same path in one step, so the path still exists when
    // the track is saved and only the content tells that it is another recording.
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(file).constData()), 0);
    Sink.Boxes.clear();
    EXPECT_FALSE(Frm->SaveTrack());
    EXPECT_TRUE(Sink.Saw(QStringLiteral("replaced by another one"))) << Sink.Boxes.size();
    TPlaylistEntry back;
    ReadTrackInfo(file, back, toAddInfo, nullptr);
    // The Start of 2300 and the typed title must both be absent, which shows that the check comes
    // before either part of the save.
    EXPECT_EQ(back.CueIn, -1);
    EXPECT_TRUE(back.Title.isEmpty());

    // The same file's tags rewritten by a copy (a new inode, the same
    // audio) is still the track that was opened.
    Frm->LoadTrack(file);
    const QString copy = Path(QStringLiteral("copy.wav"));
    ASSERT_TRUE(QFile::copy(file, copy));
    ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(file).constData()), 0);
    Frm->SetPointMs(cpStart, 1500);
    EXPECT_TRUE(Frm->SaveTrack());
    ReadTrackInfo(file, back, toAddInfo, nullptr);
    EXPECT_EQ(back.CueIn, 1500);

    ASSERT_TRUE(QFile::remove(file));
    Sink.Boxes.clear();
    Frm->SetPointMs(cpStart, 1700);
    EXPECT_FALSE(Frm->SaveTrack());
    EXPECT_TRUE(Sink.Saw(QStringLiteral("no longer there")));
}

// A full disk or a read-only file system under the track: one box says
// that the tags were not written, why, and that the points were saved.
TEST_F(TrackValuesWindowTest, AFailedSaveSaysWhyAndWhatWasKept)
{
    const struct {
        const char* Name;
        bool ReadOnly;
        const char* Reason;
    } cases[] = {{"full", false, "not enough free space"}, {"read-only", true, "The file system is read-only"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each round has its own small file system, and the window is closed at the end of the
        // round while that still exists. Where it cannot be mounted, the test is skipped and gives
        // the reason.
        svtest::TSmallTmpfs fs;
        if (!fs.Mount(Path(QStringLiteral("disk_") + QLatin1String(c.Name)), 4 * 1024 * 1024))
            GTEST_SKIP() << fs.WhyNot().toStdString();
        const QString file = fs.Path(QStringLiteral("a.wav"));
        ASSERT_TRUE(cvtest::MakeFloatWav(file, QStringLiteral("'0.5*sin(2*PI*220*t)'"), 8000, 20.0));
        ASSERT_NO_FATAL_FAILURE(Open(file));
        // The track is opened while the file system can still be written, and only then is it made
        // read-only or filled up, so the load succeeds and the save alone meets the failure.
        if (c.ReadOnly)
            ASSERT_EQ(::mount(nullptr, QFile::encodeName(fs.Path(QString())).constData(), nullptr,
                              MS_REMOUNT | MS_RDONLY, nullptr),
                      0)
                << std::strerror(errno);
        else
            fs.Fill();
        QTest::keyClicks(Frm->Edit1, QStringLiteral("A title"));
        // The typed characters count as a user's edit. The text then set from code makes the title
        // 6000 characters long, so the tags need room that a full disk does not have.
        Frm->Edit1->setText(QString(6000, QLatin1Char('t')));
        Frm->SetPointMs(cpStart, 1500);
        Sink.Boxes.clear();
        EXPECT_FALSE(Frm->SaveTrack());
        ASSERT_EQ(Sink.Boxes.size(), 1u);
        const QString text = Sink.Boxes.front().Text;
        EXPECT_TRUE(text.startsWith(QStringLiteral("Saving tag information failed."))) << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String(c.Reason))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("The points and the other additional information were saved.")));
        EXPECT_TRUE(text.contains(file));
        TPlaylistEntry back;
        // The two parts of a save succeed or fail separately: the Start comes back as 1500, while
        // the title is still empty, as the box has said.
        ReadTrackInfo(file, back, toAddInfo, nullptr);
        EXPECT_EQ(back.CueIn, 1500);
        EXPECT_TRUE(back.Title.isEmpty());
        Frm->close();
        Frm.reset();
    }
}

// A kill after the title was written and before the points: the next open
// of the track finishes the save and says so.
TEST_F(TrackValuesWindowTest, ASaveCutShortIsFinishedAtTheNextOpen)
{
    const QString file = Track(QStringLiteral("a.wav"));
    ASSERT_NO_FATAL_FAILURE(Open(file));
    // The save itself runs to its end, but the tagger put in here keeps a copy of the record that
    // exists between the two parts. The state after a kill is then rebuilt from it: the title
    // written, the points not, and the record in place.
    SetTrackInfoTaggerFactory([] { return std::make_unique<svtest::TRecordKeepingTagger>(); });
    svtest::CutShortSave() = {};
    QTest::keyClicks(Frm->Edit1, QStringLiteral("Kept title"));
    Frm->SetPointMs(cpStart, 1500);
    ASSERT_TRUE(Frm->SaveTrack());
    SetTrackInfoTaggerFactory(nullptr);
    ASSERT_FALSE(svtest::CutShortSave().Record.isEmpty()) << "no record of the save before its second part";
    TPlaylistEntry T;
    ReadTrackInfo(file, T, toAddInfo, nullptr);
    // Start is unset in the store again, as if the second part of the save had never run. The
    // title stays, because the first part was done.
    T.CueIn = -1;
    ASSERT_TRUE(WriteTrackInfo(file, T, toAddInfoOnly) & trAdd);
    svtest::CutShortSave().PutBack();
    Sink.Boxes.clear();
    // The load finds the record, writes the missing points and tells the user. The row shows 1500
    // although the store held -1 just before.
    Frm->LoadTrack(file);
    EXPECT_TRUE(Sink.Saw(QStringLiteral("It has now been finished."))) << Sink.Boxes.size();
    EXPECT_EQ(Frm->PointMs(cpStart), 1500);
    EXPECT_EQ(Frm->Edit1->text(), QStringLiteral("Kept title"));
}

TEST_F(TrackValuesWindowTest, ASaveReportsWhateverItsStoreThrows)
{
    ASSERT_NO_FATAL_FAILURE(Open(Track(QStringLiteral("a.wav"))));
    // The three cases are the program's own Exception, a standard exception and a plain int. The
    // first two bring a text that the box must show; the int has none, so a general message is
    // expected.
    const struct {
        std::function<void()> Thrower;
        const char* Text;
    } cases[] = {
        {[] { throw Exception(QStringLiteral("disk gone")); }, "disk gone"},
        {[] { throw std::runtime_error("no memory left"); }, "no memory left"},
        {[] { throw 42; }, "Saving failed"},
    };
    for (const auto& c : cases) {
        TThrowingStore store(c.Thrower);
        Frm->SetTrackInfoStore(&store);
        Sink.Boxes.clear();
        EXPECT_FALSE(Frm->SaveTrack()) << c.Text;
        EXPECT_TRUE(Sink.Saw(QString::fromLatin1(c.Text))) << c.Text;
        // The store lives only for this round of the loop, so the window's pointer to it is
        // cleared before the object goes. The save after the loop shows that a failed one does not
        // keep the next from working.
        Frm->SetTrackInfoStore(nullptr);
    }
    EXPECT_TRUE(Frm->SaveTrack());
}

// Readers that have not delivered: the waveform takes no double click, and
// closing the window does not wait for a reader that does not stop.
TEST_F(TrackValuesWindowTest, AWaveformThatIsNotReadyNeitherPlaysNorHoldsTheWindow)
{
    NoPreviewDevice();
    Frm = std::make_unique<TForm2>(QStringList{AppFolder() + QStringLiteral("clipvane"), Track(QStringLiteral("a.wav"))});
    // The readers can run on after the window is closed, so the counters are shared pointers
    // captured by value and live as long as the last reader needs them.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto started = std::make_shared<std::atomic<int>>(0);
    auto ended = std::make_shared<std::atomic<int>>(0);
    auto toldToStop = std::make_shared<std::atomic<int>>(0);
    // The reader is replaced before the window is shown, so that the waveform is read through this
    // function from the start.
    Frm->WaveformReaders()->SetSliceReader([release, started, ended, toldToStop](
                                               const QString&, int, int, const std::atomic<bool>* stop,
                                               const TPeakPlace&) {
        ++*started;
        // A decode that does not return, whatever it is told.
        for (int i = 0; i < 1000 && !release->load(); ++i)
            QThread::msleep(10);
        if (stop && stop->load())
            ++*toldToStop;
        ++*ended;
        return TSliceResult();
    });
    Frm->show();
    ASSERT_TRUE(PumpEventsUntil([&] { return Frm->WaveformReaders()->Running(); }, 10000));
    // The double click comes while no slice has been delivered. An attempt to play would bring up
    // the box about the preview device, as none is set; the 200 ms give it time to appear.
    QTest::mouseDClick(Frm->AP, Qt::LeftButton, Qt::NoModifier, QPoint(20, Frm->AP->height() / 2));
    PumpEventsUntil([] { return false; }, 200);
    EXPECT_TRUE(std::none_of(Sink.Boxes.begin(), Sink.Boxes.end(),
                             [](const svtest::TRecordedBox& b) { return b.Caption == QStringLiteral("Preview device"); }));

    Frm->close();
    // No reader has ended yet, so close came back without waiting for them. They are released only
    // after this check, and the counters are compared once all the threads have finished.
    EXPECT_EQ(ended->load(), 0);
    release->store(true);
    Frm.reset();
    WaitForSelfFreeingThreads(10000);
    // Only as many slices decode at once as there are cores (two on a small
    // machine); the others were still waiting for a place and give up
    // without decoding.
    EXPECT_GE(started->load(), 1);
    EXPECT_EQ(ended->load(), started->load());
    // Closing told every decoding reader to stop.
    EXPECT_EQ(toldToStop->load(), started->load());
}

TEST_F(TrackValuesWindowTest, HintsLengthsAndTimeLabelFollowTheRows)
{
    ASSERT_NO_FATAL_FAILURE(Open(Track(QStringLiteral("a.wav"))));
    // Setting a value in a row's edit also ticks the row. Start at 2.0 and End at 18.5 leave 16.5
    // s to play, which both the hint and the time label show beside the position or full length.
    Frm->PointRows[cpStart].Edit->setValue(2.0);
    Frm->PointRows[cpEnd].Edit->setValue(18.5);
    EXPECT_TRUE(Frm->PointChecked(cpStart) && Frm->PointChecked(cpEnd));
    EXPECT_EQ(Frm->PointRows[cpStart].Edit->toolTip(), QStringLiteral("00:02.0 (duration: 00:16.5)"));
    EXPECT_EQ(Frm->lbTime->text(), QStringLiteral("00:20.0 (00:16.5)"));
    Frm->PointRows[cpFadeIn].Edit->setValue(4.0);
    // Fade In is a position too, and its length is counted from Start: 4.0 - 2.0 = 2.00 s. The
    // hook's length is 5.5 - 3.0 = 2.5 s and is hidden as soon as one of its ends is unticked.
    EXPECT_EQ(Frm->PointRows[cpFadeIn].LengthLabel->text(), QStringLiteral("(2.00s)"));
    EXPECT_TRUE(Frm->PointRows[cpFadeIn].LengthLabel->isVisibleTo(Frm.get()));
    Frm->PointRows[cpHookIn].Edit->setValue(3.0);
    Frm->PointRows[cpHookOut].Edit->setValue(5.5);
    EXPECT_EQ(Frm->lbHookLength->text(), QStringLiteral("(2.5s)"));
    Frm->PointRows[cpHookOut].Check->click();
    EXPECT_FALSE(Frm->lbHookLength->isVisibleTo(Frm.get()));

    // The detection fills an unset edit without moving its label or
    // counting a change.
    Frm->LoadTrack(Frm->FileName());
    const quint64 generation = Frm->LoadGeneration();
    Frm->SetDetectedPointValue(cpMix, 1.234);
    EXPECT_FALSE(Frm->PointChecked(cpMix));
    EXPECT_EQ(Frm->AP->Labels[cpMix]->Pos, -1);
    EXPECT_FALSE(ParamsChanged);
    // Checked afterwards: the label comes from the detected value.
    Frm->PointRows[cpMix].Check->click();
    // The detected value counts from the end, so in a track of 20000 ms the point lands at 18766.
    // The last digit survives although the edits show only two decimals.
    EXPECT_EQ(Frm->PointMs(cpMix), Frm->FileLenMs() - 1234);
    Frm->LoadTrack(Frm->FileName());
    // Each load raises the number by one.
    EXPECT_EQ(Frm->LoadGeneration(), generation + 1);

    // Level: a right click sets 0 dB; a loudness result sets the gain.
    Frm->LoudnessReady(-3.4, 0);
    EXPECT_EQ(Frm->tbLevel->value(), 34);
    EXPECT_EQ(Frm->lbLevel->text(), QStringLiteral("3.4 dB"));
    EXPECT_TRUE(ParamsChanged);
    Frm->tbLevel->OnMouseRight(Frm->tbLevel);
    EXPECT_EQ(Frm->tbLevel->value(), 0);
    // A detection that found no beat is taken when the user says so.
    Sink.Replies = {IDYES};
    Frm->BPMReady(-1, 0);
    EXPECT_EQ(Frm->Edit5->text(), QStringLiteral("-1"));
}

// ---- Dialogs ----

TEST_F(TrackValuesWindowTest, SeasonDatesDialog)
{
    ASSERT_NO_FATAL_FAILURE(Open(Track(QStringLiteral("a.wav"))));
    // The dates are strings in shared variables that the dialog reads when it opens and writes on
    // accept. The year is fixed at 2000, a leap year, so 29 February can be chosen. A day that is
    // not a number selects entry 0.
    SeasonStart = QStringLiteral("2000-02-29");
    SeasonEnd = QStringLiteral("2000-03-xx");
    {
        TDatesFrm d(Frm.get());
        d.show();
        // Entry 0 of both lists means no choice, so there are 13 months, and February has 30
        // entries for its 29 days. An index is therefore also the number of the month or day.
        EXPECT_EQ(d.cbStartMonth->count(), 13);
        EXPECT_EQ(d.cbStartMonth->currentIndex(), 2);
        EXPECT_EQ(d.cbStartDay->count(), 30);
        EXPECT_EQ(d.cbStartDay->currentIndex(), 29);
        EXPECT_EQ(d.cbEndMonth->currentIndex(), 3);
        EXPECT_EQ(d.cbEndDay->currentIndex(), 0);
        d.cbEndDay->setCurrentIndex(31);
        // Changing the month rebuilds the list of days. April has 31 entries, so index 31 no
        // longer exists and the day falls back to none instead of moving to the 30th.
        d.cbEndMonth->setCurrentIndex(4); // April has 30 days: the 31st goes
        EXPECT_EQ(d.cbEndDay->count(), 31);
        EXPECT_EQ(d.cbEndDay->currentIndex(), 0);
        d.cbEndDay->setCurrentIndex(30);
        d.accept();
    }
    EXPECT_EQ(SeasonStart, QStringLiteral("2000-02-29"));
    EXPECT_EQ(SeasonEnd, QStringLiteral("2000-04-30"));
    Frm->ShowSeasonDates();
    EXPECT_EQ(Frm->lbSeason->text(),
              QLocale().toString(QDate(2000, 2, 29), QStringLiteral("MMM dd")) + QStringLiteral(" -> ") +
                  QLocale().toString(QDate(2000, 4, 30), QStringLiteral("MMM dd")));
    {
        TDatesFrm d(Frm.get());
        d.show();
        // Reset leaves zeros for the month and day and not an empty string; the label treats that
        // as no season and shows nothing.
        d.Reset();
        d.accept();
    }
    EXPECT_EQ(SeasonStart, QStringLiteral("2000-00-00"));
    EXPECT_EQ(SeasonEnd, QStringLiteral("2000-00-00"));
    Frm->ShowSeasonDates();
    EXPECT_TRUE(Frm->lbSeason->text().isEmpty());

    // Cancel from the window's button leaves the change flag.
    ParamsChanged = false;
    // Started before the click for the same reason as in the Normalize test: the click returns
    // only once the dialog is closed.
    QTimer::singleShot(0, [] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            d->reject();
    });
    Frm->btnDates->click();
    EXPECT_FALSE(ParamsChanged);
}

TEST_F(TrackValuesWindowTest, NormalizeDialogKeepsATargetOfZero)
{
    ClipvaneIni->NormalizeTarget = -9.0;
    ClipvaneIni->NormalizeNoAsk = false;
    // The timer acts inside the dialog while ShowNormalizeDialog is blocked. The first round
    // changes the target and confirms with Enter; the second changes it and cancels, and the -20
    // must not reach the settings.
    QTimer::singleShot(0, [] {
        auto* d = qobject_cast<TNormalizeFrm*>(QApplication::activeModalWidget());
        ASSERT_TRUE(d);
        EXPECT_DOUBLE_EQ(d->edTarget->value(), -9.0);
        d->edTarget->setValue(0.0);
        d->cbNoAsk->setChecked(true);
        QTest::keyClick(d->edTarget, Qt::Key_Return); // Enter presses OK
    });
    EXPECT_EQ(ShowNormalizeDialog(nullptr), QDialog::Accepted);
    // A target of 0 is a valid value and must not be taken for one that is missing, which would
    // bring back -9.
    EXPECT_DOUBLE_EQ(ClipvaneIni->NormalizeTarget, 0.0);
    EXPECT_TRUE(ClipvaneIni->NormalizeNoAsk);

    QTimer::singleShot(0, [] {
        auto* d = qobject_cast<TNormalizeFrm*>(QApplication::activeModalWidget());
        ASSERT_TRUE(d);
        d->edTarget->setValue(-20.0);
        d->reject();
    });
    EXPECT_EQ(ShowNormalizeDialog(nullptr), QDialog::Rejected);
    EXPECT_DOUBLE_EQ(ClipvaneIni->NormalizeTarget, 0.0);
}

TEST_F(TrackValuesWindowTest, VoiceInsertDialogTakesTheRecordersFirstEntry)
{
    {
        TVoiceInsertFrm d;
        // The parts between the bars are the path, 1 for the end of the track, the probability,
        // the level in dB, 1 for an expiry, and its date as a number of days. GetParams has to
        // return the same text, down to the eight decimals of the date.
        d.Input = QStringLiteral("/v/a.mp3|1|40|-2.5|1|45000.50000000");
        d.show();
        EXPECT_EQ(d.edPath->text(), QStringLiteral("/v/a.mp3"));
        EXPECT_TRUE(d.rbEnd->isChecked());
        EXPECT_EQ(d.seProbability->value(), 40);
        EXPECT_EQ(d.tbLevel->value(), -25);
        EXPECT_EQ(d.lbLevel->text(), QStringLiteral("-2.5 dB"));
        EXPECT_TRUE(d.cbExpires->isChecked());
        EXPECT_TRUE(d.dtExpires->isEnabled());
        EXPECT_EQ(d.GetParams(), QStringLiteral("/v/a.mp3|1|40|-2.5|1|45000.50000000"));
    }
    {
        TVoiceInsertFrm d;
        d.show();
        EXPECT_TRUE(d.rbStart->isChecked());
        EXPECT_FALSE(d.dtExpires->isEnabled());
        const QStringList parts = d.GetParams().split(QLatin1Char('|'));
        ASSERT_EQ(parts.size(), 6);
        // Without an input the dialog offers the start of the track, 100 per cent, 0 dB and no
        // expiry. The date is still filled in with the current time; 1.0 / 24 of a day allows an
        // hour of difference.
        EXPECT_EQ(parts.mid(0, 5), (QStringList{QString(), QStringLiteral("0"), QStringLiteral("100"),
                                                QStringLiteral("0.0"), QStringLiteral("0")}));
        EXPECT_NEAR(parts[5].toDouble(), NowDateTime(), 1.0 / 24);
        EXPECT_EQ(parts[5].section(QLatin1Char('.'), 1).size(), 8);
    }

    // The recorder: a stand-in in the program folder's place of it.
    const QString log = Path(QStringLiteral("recorder.log"));
    const QString playlist = GetTempPlaylistFile();
    // The script takes the place of the recorder and passes its first argument on to the player.
    // That program logs what it does and puts two entries into the hand-over playlist, of which
    // the dialog must take the first.
    const QString script = QStringLiteral("#!/bin/sh\nexec '") + kStandInPlayer + QStringLiteral("' --log '") + log +
                           QStringLiteral("' --record \"$1\" --playlist '") + playlist +
                           QStringLiteral("' --entry /rec/first.wav --entry /rec/second.wav\n");
    WriteFileBytes(TVoiceInsertFrm::RecorderProgram(), script.toUtf8());
    // The owner needs the right to read as well as to execute, because the shell has to read the
    // script it runs.
    QFile::setPermissions(TVoiceInsertFrm::RecorderProgram(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);

    TVoiceInsertFrm d;
    d.Input = QStringLiteral("/old.wav|0|100");
    d.show();
    LRESULT answer = 0;
    // The recorder asks with this message whether the dialog is ready to take its recording. The
    // test first asks the same itself; later the log must begin with the same answer, got by the
    // other process.
    ASSERT_TRUE(SendMessageTimeout(d.Handle(), WM_RECORDER_QUERY, 0, 0, SMTO_ABORTIFHUNG, 1000, &answer));
    EXPECT_EQ(answer, PlayerReadyAnswer);
    d.Record();
    // Record only starts the program. The path changes later, when the recorder's message is
    // handled in the event loop, so right after the call it is still the old one.
    EXPECT_EQ(d.edPath->text(), QStringLiteral("/old.wav"));
    ASSERT_TRUE(PumpEventsUntil([&] { return d.edPath->text() != QStringLiteral("/old.wav"); }, 20000))
        << ReadFileBytes(log).constData();
    EXPECT_EQ(d.edPath->text(), QStringLiteral("/rec/first.wav"));
    EXPECT_TRUE(PumpEventsUntil([&] { return ReadFileBytes(log).contains("done 1"); }, 5000));
    EXPECT_TRUE(ReadFileBytes(log).startsWith("ping " + QByteArray::number(qlonglong(PlayerReadyAnswer))));

    // A missing hand-over playlist leaves the path.
    QFile::remove(playlist);
    SendMessageTimeout(d.Handle(), WM_RECORDER_DONE, 0, 0, SMTO_ABORTIFHUNG, 1000, &answer);
    // The wait lets anything the message has set going run before the path is checked. With the
    // playlist removed there is no entry to take, and the earlier path has to stay.
    QTest::qWait(50);
    EXPECT_EQ(d.edPath->text(), QStringLiteral("/rec/first.wav"));
}

// Checks the staged English help: every page must exist as a file and be linked from the contents
// with exactly this spelling, as file names can differ by case.
TEST(ClipvaneHelpTest, TheDialogsHaveTheirPagesAndTheContentsLinkThem)
{
    const QString help = QStringLiteral(SONVERO_STAGE_DIR "/Lang/En/help/");
    const QByteArray index = ReadFileBytes(help + QStringLiteral("index.htm"));
    for (const char* page : {"clipvane_points.htm", "clipvane_dialogs.htm", "Voiceovers.htm"}) {
        EXPECT_TRUE(QFileInfo(help + QLatin1String(page)).isFile()) << page;
        EXPECT_TRUE(index.contains(QByteArray("href=\"") + page + '"')) << page;
    }
}

} // namespace
