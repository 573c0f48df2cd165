// Files that are not what they seem, opened in the window: a file without
// audio, one on a share that stops answering, a file cut short of what its
// header claims, and data whose name says another format.

#include "tests/clipvane/cv_windowfixture.h"
#include "tests/support/sv_bindfs.h"

#include "Common/database/sv_trackdb.h"
#include "platform/fs/sv_deadline.h"
#include "Utils/nv_utils.h"
#include "clipvane/forms/audiopaint.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>

namespace {

using cvtest::MainWindowTest;
using svtest::PumpEventsUntil;

class FileOpenTest : public MainWindowTest {
protected:
    // The track database has a row for the file.
    static bool HasTrackRow(const QString& path) { return dmSQLite->GetTrackId(path, false) != -1; }

    QString Ffmpeg(const QString& name, const QStringList& output)
    {
        const QString path = Path(name);
        EXPECT_TRUE(cvtest::MakeTone(path, 1, output)) << name.toStdString();
        return path;
    }
};

// An empty file and one of text, opened from the command line or handed
// over by the caller on Next: no row of the track database for them, not
// even by OK; the box and the status line say that they are not audio, and
// the track's controls take nothing. The caller's next track loads as ever.
TEST_F(FileOpenTest, AFileWithoutAudioAddsNoTrackAndSaysItIsNotAudio)
{
    const QString empty = Path(QStringLiteral("empty.mp3"));
    svtest::WriteFileBytes(empty, QByteArray());
    const QString text = Path(QStringLiteral("notes.flac"));
    svtest::WriteFileBytes(text, "These are the notes of the show, not a song.\n");
    const QString audio = Wav(QStringLiteral("song.wav"));
    const struct {
        const char* Name;
        QString File;
        bool HandedOver;
    } cases[] = {
        {"empty file, command line", empty, false},
        {"text file, command line", text, false},
        {"empty file, handed over on Next", empty, true},
        {"text file, handed over on Next", text, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Sink.Boxes.clear();
        if (c.HandedOver) {
            const HWND caller = StartCaller({QStringLiteral("path ") + c.File, QStringLiteral("path ") + audio});
            ASSERT_NO_FATAL_FAILURE(Open({audio, QStringLiteral("--handle=-") + QString::number(caller)}));
            QSignalSpy shown(Frm.get(), &TForm2::WaveformShown);
            Frm->Button20->click();
            ASSERT_TRUE(PumpEventsUntil([&] { return shown.count() >= 1; }, 20000));
        } else {
            ASSERT_NO_FATAL_FAILURE(Open({c.File}));
        }
        EXPECT_EQ(Frm->FileName(), c.File);
        EXPECT_FALSE(HasTrackRow(c.File));
        EXPECT_TRUE(Sink.Saw(QStringLiteral("This file is not audio: nothing can be edited or saved for it.\n\n") +
                             c.File))
            << Sink.Shown().join('|').toStdString();
        EXPECT_EQ(std::count_if(Sink.Boxes.begin(), Sink.Boxes.end(),
                                [](const svtest::TRecordedBox& b) { return b.Caption == QStringLiteral("Error"); }),
                  1)
            << "one word, not one per step: " << Sink.Shown().join('|').toStdString();
        EXPECT_TRUE(Frm->lbStatus->text().contains(QStringLiteral("not audio")));
        EXPECT_FALSE(Frm->Edit1->isEnabled());
        EXPECT_FALSE(Frm->PointRows[cpStart].SetButton->isEnabled());
        EXPECT_FALSE(Frm->btnTest->isEnabled());
        EXPECT_TRUE(Frm->edInfo->text().isEmpty());

        if (c.HandedOver) {
            // Next from it: nothing to save, the next track comes and edits.
            QSignalSpy shown(Frm.get(), &TForm2::WaveformShown);
            ASSERT_TRUE(Frm->Button20->isEnabled());
            Frm->Button20->click();
            ASSERT_TRUE(PumpEventsUntil([&] { return shown.count() >= 1; }, 20000));
            EXPECT_EQ(Frm->FileName(), audio);
            EXPECT_TRUE(Frm->Edit1->isEnabled());
            EXPECT_TRUE(Frm->lbStatus->text().isEmpty());
            EXPECT_FALSE(HasTrackRow(c.File));
        } else {
            Frm->Button2->click(); // OK: nothing to save, the window closes
            EXPECT_TRUE(PumpEventsUntil([&] { return !Frm->isVisible(); }, 5000));
            EXPECT_FALSE(HasTrackRow(c.File));
        }
        Frm.reset();
        if (Caller.state() != QProcess::NotRunning) {
            Caller.kill();
            Caller.waitForFinished(5000);
        }
        QFile::remove(Path(QStringLiteral("caller.hwnd")));
    }
}

// A file on a share that has stopped answering: the load waits for it only
// so long, then says so; nothing of the file is read or stored, the window
// closes while the share still does not answer.
TEST_F(FileOpenTest, ALoadFromAShareThatStopsAnsweringGivesUpAfterItsBound)
{
    svtest::TBindfsShare share;
    if (!share.Mount(Path(QStringLiteral("src")), Path(QStringLiteral("mnt"))))
        GTEST_SKIP() << share.WhyNot().toStdString();
    const QString file = Wav(QStringLiteral("mnt/track.wav"));
    share.Stop();
    QElapsedTimer since;
    since.start();
    ASSERT_NO_FATAL_FAILURE(Open({file}));
    EXPECT_LT(since.elapsed(), 15000);
    EXPECT_TRUE(svtest::HasThreadWaitingOnShare()) << "the open goes on alone";
    EXPECT_TRUE(Sink.Saw(QStringLiteral("This file does not answer"))) << Sink.Shown().join('|').toStdString();
    EXPECT_TRUE(Frm->lbStatus->text().contains(QStringLiteral("does not answer")));
    EXPECT_FALSE(Frm->Edit1->isEnabled());
    Frm->Button2->click(); // OK: nothing to save, the window closes
    EXPECT_TRUE(PumpEventsUntil([&] { return !Frm->isVisible(); }, 5000));
    Frm.reset();
    share.Continue();
    EXPECT_TRUE(WaitForLateWork(10000));
    EXPECT_FALSE(HasTrackRow(file));
}

// The first 30 % of a FLAC and of an MP3: the file information says that the
// file is shorter than its header claims, and the waveform and the time
// label are the audio there is. The whole file shows as it always has.
TEST_F(FileOpenTest, AFileCutShortOfItsHeaderSaysSoAndShowsTheAudioItHas)
{
    const QString note = QStringLiteral("shorter than its header claims");
    for (const auto& c : cvtest::kCutShortFormats) {
        SCOPED_TRACE(c.Ext);
        const QString ext = QString::fromLatin1(c.Ext);
        const QString whole = Path(QStringLiteral("whole.") + ext);
        const QString cut = Path(QStringLiteral("cut.") + ext);
        ASSERT_TRUE(cvtest::MakeToneAndCutCopy(whole, cut, c.Codec));

        ASSERT_NO_FATAL_FAILURE(Open({whole}));
        EXPECT_FALSE(Frm->edInfo->text().contains(note)) << Frm->edInfo->text().toStdString();
        EXPECT_TRUE(Frm->edInfo->text().startsWith(ext.toUpper() + QLatin1Char(' ')));
        EXPECT_EQ(Frm->lbTime->text(), QStringLiteral("00:20.0"));
        EXPECT_EQ(Frm->FileLenMs(), 20000);
        Frm.reset();

        ASSERT_NO_FATAL_FAILURE(Open({cut}));
        const QString info = Frm->edInfo->text();
        EXPECT_TRUE(info.startsWith(ext.toUpper() + QLatin1Char(' '))) << info.toStdString();
        EXPECT_TRUE(info.contains(note)) << info.toStdString();
        EXPECT_TRUE(info.contains(QStringLiteral("of 00:20.0"))) << info.toStdString();
        const double seconds = Frm->AP->LengthSeconds();
        EXPECT_NEAR(seconds, 6.0, 0.6);
        const QString audioLength = FormatDurationTenths(Frm->AP->FileLen * 1000 / Frm->AP->BytesInSecond);
        EXPECT_TRUE(info.contains(QStringLiteral("ends at ") + audioLength)) << info.toStdString();
        EXPECT_EQ(Frm->lbTime->text(), audioLength);
        // The End key goes to the end of the audio there is.
        Frm->AP->setFocus();
        QTest::keyClick(Frm->AP, Qt::Key_End);
        EXPECT_EQ(Frm->AP->CursorPos(), Frm->AP->FileLen);
        EXPECT_NEAR(Frm->AP->CursorSeconds(), seconds, 0.1);
        Frm.reset();
    }
}

// The file information names the format that was decoded, whatever the
// file's name says; a name that fits the data keeps its extension.
TEST_F(FileOpenTest, TheFileInformationNamesTheFormatThatWasDecoded)
{
    const QString vorbis = Ffmpeg(QStringLiteral("source.ogg"), {QStringLiteral("-c:a"), QStringLiteral("libvorbis")});
    const QString flac = Ffmpeg(QStringLiteral("source.flac"), {QStringLiteral("-c:a"), QStringLiteral("flac")});
    const QString aac = Ffmpeg(QStringLiteral("source.mp4"), {QStringLiteral("-c:a"), QStringLiteral("aac")});
    const struct {
        const char* Name;
        QString Data;
        const char* Shown;
    } cases[] = {
        {"vorbis.m4a", vorbis, "OGG "},
        {"vorbis.ogg", vorbis, "OGG "},
        {"flac.mp3", flac, "FLAC "},
        {"aac.m4b", aac, "M4B "},
        {"aac.m4a", aac, "M4A "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString file = Path(QStringLiteral("named/") + QString::fromLatin1(c.Name));
        QDir().mkpath(Path(QStringLiteral("named")));
        ASSERT_TRUE(QFile::copy(c.Data, file));
        ASSERT_NO_FATAL_FAILURE(Open({file}));
        const QString info = Frm->edInfo->text();
        EXPECT_TRUE(info.startsWith(QString::fromLatin1(c.Shown))) << info.toStdString();
        EXPECT_TRUE(info.contains(QStringLiteral("Stereo"))) << info.toStdString();
        Frm.reset();
    }
}

} // namespace
