#pragma once

// A shown main window over a library of small generated WAV files, for the
// tests of the commands that act on rows: the files are made in code, added
// through the adding core, and the window's dialogs answer from the test.

#include "tests/librova/lv_testenv.h"

#include "Common/database/sv_trackdb.h"
#include "librova/core/lv_addtracks.h"
#include "librova/forms/frm_library.h"
#include "librova/forms/lv_grid.h"
#include "platform/fs/sv_process.h"

#include <QApplication>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QWidget>

#include <deque>
#include <memory>

namespace lvtest {

// A mono 16-bit PCM WAV of ms milliseconds of a quiet saw tone.
inline QByteArray WavBytes(int ms, int rate = 8000)
{
    const quint32 frames = quint32(qint64(rate) * ms / 1000);
    const quint32 dataSize = frames * 2;
    QByteArray b;
    auto u32 = [&b](quint32 v) {
        for (int i = 0; i < 4; ++i)
            b.append(char((v >> (8 * i)) & 0xff));
    };
    auto u16 = [&b](quint16 v) {
        b.append(char(v & 0xff));
        b.append(char(v >> 8));
    };
    b.append("RIFF");
    u32(36 + dataSize);
    b.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(1);
    u32(quint32(rate));
    u32(quint32(rate) * 2);
    u16(2);
    u16(16);
    b.append("data");
    u32(dataSize);
    for (quint32 i = 0; i < frames; ++i)
        u16(quint16(qint16((i % 64) * 64 - 2048)));
    return b;
}

// The stand-in player (tools/sv_standinplayer.cpp) as a child of the test,
// with Librova's PlayerWnd pointing at it; killed with the object.
class TStandInPlayer {
public:
    ~TStandInPlayer()
    {
        if (FProcess)
            FProcess->Kill();
    }

    // Starts it with the extra arguments; false when it did not come up.
    bool Start(const QString& folder, const QStringList& extra = {})
    {
        const QString handleFile = folder + QStringLiteral("/player.hwnd");
        Log = folder + QStringLiteral("/player.log");
        // A player started before in this test left its handle there.
        QFile::remove(handleFile);
        QFile::remove(Log);
        FProcess = TProcess::Start(QStringLiteral(SONVERO_STAGE_DIR "/sonvero_standin_player"),
                                   QStringList{QStringLiteral("--log"), Log, QStringLiteral("--handle-file"),
                                               handleFile, QStringLiteral("--lifetime-s"), QStringLiteral("90")} +
                                       extra);
        if (!FProcess || !svtest::PumpEventsUntil([&] { return QFileInfo::exists(handleFile); }, 10000))
            return false;
        Handle = svtest::ReadFileBytes(handleFile).trimmed().toLongLong();
        PlayerWnd = Handle;
        return Handle > 0;
    }

    // The lines of its log that start with prefix.
    QList<QByteArray> Lines(const QByteArray& prefix) const
    {
        QList<QByteArray> out;
        for (const QByteArray& line : svtest::ReadFileBytes(Log).split('\n'))
            if (line.startsWith(prefix))
                out << line;
        return out;
    }

    QString Log;
    qint64 Handle = 0;

private:
    TProcessHandle FProcess;
};

class LibraryWindowTest : public LibrovaTest {
protected:
    void TearDown() override
    {
        Frm.reset();
        LibrovaTest::TearDown();
    }

    // The window, shown (Init has run), with the test's dialogs.
    TLibraryFrm* Open()
    {
        Frm = std::make_unique<TLibraryFrm>();
        Frm->SetArguments({QStringLiteral("librova")});
        TLibraryFrmDialogs& d = Frm->Dialogs();
        d.InputQuery = [this](const QString& caption, const QString&, QString& value) {
            Asked << caption + QLatin1Char('|') + value;
            if (Inputs.empty())
                return false;
            value = Inputs.front();
            Inputs.pop_front();
            return true;
        };
        d.SelectFolder = [this](QWidget*, QString& dir) {
            FolderStarts << dir;
            if (Folders.empty())
                return false;
            dir = Folders.front();
            Folders.pop_front();
            return true;
        };
        d.ShowFileLocation = [this](QWidget*, const QString& fn) { Shown << fn; };
        Frm->show();
        EXPECT_TRUE(Frm->InitDone());
        return Frm.get();
    }

    // Makes the files (WAV, 1 s) below the test folder, adds them to a new
    // library of that name and opens it. Returns the library's id.
    qint32 OpenLibraryWith(const QString& name, const QStringList& relativeFiles)
    {
        QStringList files;
        for (const QString& rel : relativeFiles) {
            const QString fn = Path(rel);
            svtest::WriteFileBytes(fn, WavBytes(1000));
            files << fn;
        }
        const qint32 id = AddLibrary(name, files);
        for (int i = 0; i < Frm->LibraryList().size(); ++i)
            if (Frm->LibraryList()[i].Id == id)
                Frm->OpenLibraryClick(i);
        return id;
    }

    // A library with these files (not opened).
    qint32 AddLibrary(const QString& name, const QStringList& files)
    {
        qint32 id = -1;
        EXPECT_TRUE(dmSQLite->LibraryCreate(name, id));
        EXPECT_EQ(AddFiles(id, files, TAddTrackTypes{}).Added, files.size());
        Frm->BuildLibraryMenus();
        return id;
    }

    TLibraryGrid* Grid() const { return Frm->Grid(); }

    // The rows' file names in grid order.
    QStringList RowFiles() const
    {
        QStringList out;
        for (int i = 0; i < Grid()->Model()->Count(); ++i)
            out << Grid()->Model()->Node(i)->FN;
        return out;
    }

    // Selects exactly these rows (the first one focused).
    void SelectRows(const QList<int>& rows)
    {
        QItemSelectionModel* sel = Grid()->View()->selectionModel();
        sel->clearSelection();
        for (int r : rows)
            sel->select(Grid()->Model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        if (!rows.isEmpty())
            sel->setCurrentIndex(Grid()->Model()->index(rows.first(), 0), QItemSelectionModel::NoUpdate);
    }

    // The library's members' file names, sorted.
    static QStringList Members(qint32 libraryId)
    {
        QList<TLibraryTrack> list;
        dmSQLite->LibrarySelect(libraryId, list);
        QStringList out;
        for (const TLibraryTrack& t : list)
            out << t.FN;
        out.sort();
        return out;
    }

    // No progress window is left open and the main window works.
    void ExpectWindowBack() const
    {
        EXPECT_TRUE(Frm->isEnabled());
        for (QWidget* top : QApplication::topLevelWidgets())
            EXPECT_FALSE(top->inherits("TProgressFrm") && top->isVisible());
    }

    std::unique_ptr<TLibraryFrm> Frm;
    std::deque<QString> Inputs;
    QStringList Asked;
    std::deque<QString> Folders;
    QStringList FolderStarts;
    QStringList Shown;
};

} // namespace lvtest
