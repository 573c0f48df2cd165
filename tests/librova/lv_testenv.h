#pragma once

// The window tests' world: a temporary program folder (portable, so the data
// folder is the program folder) with the staged tag library linked in, the
// settings start-up, the track database in the temporary folder, and a
// message-box sink that records every box and answers from a script.

#include "tests/support/sv_testenv.h"

#include "Common/com_settings.h"
#include "Common/database/sv_tagsetup.h"
#include "Common/database/sv_trackinfo.h"
#include "Common/database/sv_usertags.h"
#include "Utils/nv_messagebox.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <deque>

struct TRecordedBox {
    QString Text;
    QString Caption;
    int Flags = 0;
};

// Answers the queued replies in order; then IDNO for Yes/No boxes, IDCANCEL
// for OK/Cancel boxes and IDOK for the rest.
class TFakeMessageBoxSink : public TMessageBoxSink {
public:
    int Show(const QString& text, const QString& caption, int flags) override
    {
        Boxes.append({text, caption, flags});
        if (!Replies.empty()) {
            const int r = Replies.front();
            Replies.pop_front();
            return r;
        }
        switch (flags & MB_TYPEMASK) {
        case MB_YESNO:
        case MB_YESNOCANCEL: return IDNO;
        case MB_OKCANCEL: return IDCANCEL;
        default: return IDOK;
        }
    }

    bool Saw(const QString& textPart) const
    {
        for (const TRecordedBox& b : Boxes)
            if (b.Text.contains(textPart))
                return true;
        return false;
    }

    std::deque<int> Replies;
    QList<TRecordedBox> Boxes;
};

class LibrovaTest : public svtest::TempDirTest {
protected:
    void SetUp() override
    {
        svtest::TempDirTest::SetUp();
        FPreviousSink = SetMessageBoxSink(&Sink);
        QDir().mkpath(AppFolder());
        // The tag library is loaded from the program folder.
        QFile::link(QStringLiteral(SONVERO_STAGE_DIR "/libsonvero_taglib.so"),
                    AppFolder() + QStringLiteral("libsonvero_taglib.so"));
        // The pictures and the help pages as the program folder has them.
        QFile::link(QStringLiteral(SONVERO_STAGE_DIR "/Icons"), AppFolder() + QStringLiteral("Icons"));
        QFile::link(QStringLiteral(SONVERO_STAGE_DIR "/nocover.png"), AppFolder() + QStringLiteral("nocover.png"));
        QDir().mkpath(AppFolder() + QStringLiteral("Lang/En"));
        QFile::link(QStringLiteral(SONVERO_STAGE_DIR "/Lang/En/help"), AppFolder() + QStringLiteral("Lang/En/help"));
        StartCore();
    }

    void TearDown() override
    {
        StopCore();
        SetMessageBoxSink(FPreviousSink);
        svtest::TempDirTest::TearDown();
    }

    QString AppFolder() const { return Path(QStringLiteral("app")) + QLatin1Char('/'); }

    void StartCore()
    {
        TSVTags::InstallTagSettingsHooks();
        InitSettings(AppFolder(), {AppFolder() + QStringLiteral("librova")}, QStringLiteral("lang_b.ini"));
        InitTagEditor(0, false);
        FCoreUp = true;
    }

    void StopCore()
    {
        if (!FCoreUp)
            return;
        DoneTagEdit();
        DoneSettings();
        FCoreUp = false;
    }

    // A tagged mp3 made by ffmpeg; false when ffmpeg failed.
    static bool MakeTaggedMp3(const QString& path, const QString& artist, const QString& title, double seconds)
    {
        QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                         QStringLiteral("lavfi"), QStringLiteral("-i"),
                         QStringLiteral("sine=frequency=440:duration=%1").arg(seconds), QStringLiteral("-ac"),
                         QStringLiteral("1"), QStringLiteral("-b:a"), QStringLiteral("32k")};
        if (!artist.isEmpty())
            args << QStringLiteral("-metadata") << QStringLiteral("artist=%1").arg(artist);
        if (!title.isEmpty())
            args << QStringLiteral("-metadata") << QStringLiteral("title=%1").arg(title);
        args << path;
        int rc = -1;
        svtest::RunProgram(QStringLiteral("ffmpeg"), args, &rc);
        return rc == 0;
    }

    TFakeMessageBoxSink Sink;

private:
    TMessageBoxSink* FPreviousSink = nullptr;
    bool FCoreUp = false;
};
