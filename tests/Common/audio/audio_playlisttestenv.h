#pragma once

// A playlist linked to a fake controller, a profile whose file types are
// chosen by folder (/ads, /jingles, /vt), a stopped clock and a reader that
// never touches a file: the base of the playlist, next-track and mix suites.

#include "Common/audio/audio_playlist.h"
#include "Common/audio/thrd_trackinfoload.h"
#include "Common/com_profile.h"
#include "Common/com_settings.h"
#include "tests/Common/audio/audio_fakeplayback.h"
#include "tests/support/sv_testenv.h"

#include <QFileInfo>
#include <QLocale>

#include <memory>

namespace svtest {

// What the tests' reader finds in every file: the title from the file name,
// one minute long.
inline void FakeTrackRead(TPlaylistEntry& T)
{
    T.Title = QFileInfo(T.Filename).completeBaseName();
    T.Duration = 60000;
}

// The time of day h:m:s as a fraction of a day.
inline TDateTime At(int h, int m, double s = 0)
{
    return (h * 3600 + m * 60 + s) / 86400.0;
}

class PlaylistTestBase : public TempDirTest {
protected:
    // File types: 0 reserve, 1 general, then these by folder.
    enum { kAds = 2, kJingles = 3, kVoice = 4 };

    void SetUp() override
    {
        TempDirTest::SetUp();
        savedLocale_ = QLocale();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        savedProfile_ = Profile;
        profile_ = std::make_unique<TProfileStd>();
        profile_->TitleFormat = QStringLiteral("%artist - %title");
        TFileTypesArray* types = profile_->FileTypes;
        types->Clear();
        types->Add()->Name = QStringLiteral("Reserve");
        types->Add()->Name = QStringLiteral("General");
        AddType("Ads", "/ads");
        AddType("Jingles", "/jingles");
        TPlFileType* vt = AddType("Voice", "/vt");
        vt->VoiceTrack = true;
        Profile = profile_.get();
        host.Types = types;

        TTrackInfoLoader::SetReadFunc(&FakeRead);
        TPlaylist::SetTickSource([this] { return ticks; });
        pl = std::make_unique<TPlaylist>();
        pl->SetPlayback(&host);
        host.Current = pl.get();
        pl->OnPlaylistChange = [this] { ++notifications; };
    }

    void TearDown() override
    {
        pl.reset();
        TPlaylist::SetTickSource({});
        TTrackInfoLoader::SetReadFunc({});
        ResetPlaylistShutdown();
        Profile = savedProfile_;
        profile_.reset();
        QLocale::setDefault(savedLocale_);
        TempDirTest::TearDown();
    }

    TPlFileType* AddType(const char* name, const char* folder)
    {
        TPlFileType* t = profile_->FileTypes->Add();
        t->Name = QString::fromUtf8(name);
        t->FileTypeFolders = QString::fromUtf8(folder);
        return t;
    }
    TPlFileType* Type(int index) { return profile_->FileTypes->GetItem(index); }

    static void FakeRead(TPlaylistEntry& T, const std::function<bool()>&) { FakeTrackRead(T); }

    TPlaylistItem* Add(const QString& fn, int position = -1)
    {
        TPlaylistAddParams p;
        p.Position = position;
        return pl->AddTrack(fn, p);
    }
    // Appends count tracks "/m/<prefix><i>.mp3".
    void AddTracks(int count, const QString& prefix = QStringLiteral("t"))
    {
        for (int i = 0; i < count; ++i)
            Add(QStringLiteral("/m/") + prefix + QString::number(i) + QStringLiteral(".mp3"));
    }
    TPlaylistItem* Item(int index) { return pl->GetPlaylistItem(index); }
    QStringList Lines() const
    {
        QStringList l;
        for (int i = 0; i < pl->Count(); ++i)
            l << pl->GetPlaylistItem(i)->FN;
        return l;
    }

    TFakePlayback host;
    std::unique_ptr<TPlaylist> pl;
    std::unique_ptr<TProfileStd> profile_;
    qint64 ticks = 1000000;
    int notifications = 0;

private:
    TProfileStd* savedProfile_ = nullptr;
    QLocale savedLocale_;
};

} // namespace svtest
