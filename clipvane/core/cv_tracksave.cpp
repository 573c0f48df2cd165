/*
 * Saves one track's edit over a fresh read of its file. SaveTrackInfo hands the store a callback
 * that runs between the read and the write: it checks that the file is still the opened one,
 * merges the touched controls into the record just read and picks which parts to write, or calls
 * the write off. What the callback learns comes back through captured locals, and the code after
 * the update turns them, with the store's report of what was written, into a result and a message.
 */
#include "clipvane/core/cv_tracksave.h"

#include "Common/database/sv_taglibbinding.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <cstdlib>

namespace {

// The same audio read twice gives the same length; a little room for a
// length that a new tag's size moves in an estimate.
constexpr int kSameLengthMs = 20;

QString FileNameLine(const QString& FN)
{
    return QStringLiteral("File name: ") + FN;
}

} // namespace

TTrackFileIdentity TrackFileIdentity(const QString& FN)
{
    TTrackFileIdentity id;
    struct stat st {};
    // stat follows symbolic links, so Dev and Ino are those of the target; a directory, a device
    // or an empty name comes back as not existing.
    if (FN.isEmpty() || ::stat(QFile::encodeName(FN).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return id;
    id.Exists = true;
    id.Dev = quint64(st.st_dev);
    id.Ino = quint64(st.st_ino);
    int length = 0, bitrate = 0, rate = 0, channels = 0;
    // A failed read keeps Exists and the inode but leaves AudioRead false, so such a file can
    // match only by its inode.
    if (TagLibReadAudioProperties(FN, length, bitrate, rate, channels) == 0 && rate > 0) {
        id.AudioRead = true;
        id.LengthMs = length;
        id.SampleRate = rate;
        id.Channels = channels;
    }
    return id;
}

TTrackFileMatch MatchTrackFile(const TTrackFileIdentity& opened, const TTrackFileIdentity& now)
{
    if (!now.Exists)
        return TTrackFileMatch::Gone;
    // The inode is enough here: the audio is not compared, so a file rewritten in place still
    // counts as the opened one.
    if (opened.Dev == now.Dev && opened.Ino == now.Ino)
        return TTrackFileMatch::Same;
    // A new inode: a tag writer's copy keeps the audio; another recording
    // does not (or its audio cannot be told apart, which is refused too).
    const bool sameAudio = opened.AudioRead && now.AudioRead && opened.SampleRate == now.SampleRate &&
                           opened.Channels == now.Channels && std::abs(opened.LengthMs - now.LengthMs) <= kSameLengthMs;
    // With equal rate and channels, 200000 ms against 200020 ms is Same, against 200021 ms
    // Replaced.
    return sameAudio ? TTrackFileMatch::Same : TTrackFileMatch::Replaced;
}

void ApplyTrackEdit(const TTrackEdit& AEdit, TPlaylistEntry& R)
{
    const TPlaylistEntry& V = AEdit.Values;
    const auto touched = [&AEdit](TTrackControl control) { return AEdit.Touched.test(size_t(control)); };
    const auto take = [&](TTrackControl control, QString TPlaylistEntry::*field) {
        if (touched(control))
            R.*field = V.*field;
    };
    take(TTrackControl::Title, &TPlaylistEntry::Title);
    take(TTrackControl::Artist, &TPlaylistEntry::Artist);
    take(TTrackControl::Album, &TPlaylistEntry::Album);
    take(TTrackControl::Year, &TPlaylistEntry::Year);
    take(TTrackControl::Genre, &TPlaylistEntry::Genre);
    take(TTrackControl::Comment, &TPlaylistEntry::Comment);
    take(TTrackControl::Bpm, &TPlaylistEntry::BPM);
    take(TTrackControl::AlbumArtist, &TPlaylistEntry::AlbumArtist);
    take(TTrackControl::Publisher, &TPlaylistEntry::Publisher);
    take(TTrackControl::Composer, &TPlaylistEntry::Composer);
    take(TTrackControl::Copyright, &TPlaylistEntry::Copyright);
    take(TTrackControl::TrackNumber, &TPlaylistEntry::TrackNumber);
    take(TTrackControl::Language, &TPlaylistEntry::Language);
    if (touched(TTrackControl::Rating))
        R.Rating = V.Rating;
    if (touched(TTrackControl::Gender))
        R.Gender = V.Gender;
    if (touched(TTrackControl::PlayCount))
        R.PlayCount = V.PlayCount;
    // The chips drop tags their vocabulary lacks: untouched, the stored
    // tags stay as they are.
    take(TTrackControl::UserTags, &TPlaylistEntry::TagsList);
    // The bound keeps the index inside the bitset of five, whose test() throws past its end: a
    // count of 7 becomes 5, a negative one 0.
    const int fields = qBound(0, AEdit.CustomFieldCnt, int(AEdit.CustomFieldTouched.size()));
    for (int i = 0; i < fields; ++i)
        if (AEdit.CustomFieldTouched.test(size_t(i)))
            R.SVField[size_t(i)] = V.SVField[size_t(i)];
    // One control stands for both dates, so they are replaced as a pair.
    if (touched(TTrackControl::SeasonDates)) {
        R.StartDate = V.StartDate;
        R.EndDate = V.EndDate;
    }
    AEdit.Points.Store(R);
    take(TTrackControl::VoiceInsert, &TPlaylistEntry::VoiceInsParams);
    // Called for an untouched slider too: the file's own level goes in with the touched flag,
    // which leaves the choice to LevelToStore.
    R.Level = LevelToStore(R.Level, touched(TTrackControl::Level), AEdit.LevelPosition);
    take(TTrackControl::FileType, &TPlaylistEntry::Identifier);
    if (touched(TTrackControl::DisableSong))
        R.DisableSong = V.DisableSong;
}

TTrackInfoUpdate TTrackInfoStore::Update(const QString& FN, TTagEditOptions ReadFlags, const TTrackInfoChange& Change)
{
    // The save's own message gives the reason: no second box before it.
    const TTrackInfoReportsToCaller reports;
    return UpdateTrackInfo(FN, ReadFlags, Change);
}

TTrackSaveResult SaveTrackInfo(ITrackInfoStore& store, const QString& FN, const TTrackEdit& AEdit)
{
    TTrackSaveResult result;
    TTrackFileMatch check = TTrackFileMatch::Same;
    TTagEditResult read = 0;
    TTagEditOptions mode = 0;
    bool unreadable = false;
    // The callback fills locals by reference that are read right after Update returns, so a store
    // has to run it before returning and must not keep it. An empty optional calls the write off,
    // whereas TTagEditOptions(0) asks for a write of the tags alone.
    const TTrackInfoUpdate u = store.Update(FN, toAddInfo, [&](TPlaylistEntry& R, TTagEditResult r) {
        read = r;
        // Under the store's lock of FN: nothing of ours replaces it between
        // this look and the write.
        if (AEdit.Opened.Exists)
            check = MatchTrackFile(AEdit.Opened, TrackFileIdentity(FN));
        else if (!QFileInfo(FN).isFile())
            check = TTrackFileMatch::Gone;
        if (check != TTrackFileMatch::Same)
            return std::optional<TTagEditOptions>();
        // Deleting does not depend on what the read found and skips the merge, so result.Entry
        // stays a default record.
        if (AEdit.DeleteAddInfo) {
            mode = toDeleteAddInfo;
            return std::optional<TTagEditOptions>(mode);
        }
        const bool writeTags = AEdit.TagsChanged && (r & trTag);
        const bool writeInfo = (r & trAdd) != 0;
        if (!writeTags && !writeInfo) {
            unreadable = true;
            return std::optional<TTagEditOptions>();
        }
        ApplyTrackEdit(AEdit, R);
        result.Entry = R;
        // Tags edited and both parts read gives toAddInfo; tags edited but only the tags read
        // gives 0; tags unedited, or edited but unread, gives toAddInfoOnly.
        mode = writeTags && writeInfo ? toAddInfo : writeTags ? TTagEditOptions(0) : toAddInfoOnly;
        return std::optional<TTagEditOptions>(mode);
    });

    if (check == TTrackFileMatch::Gone) {
        result.Message = QStringLiteral("The file is no longer there (removed or renamed), so nothing was saved.\n") +
                         FileNameLine(FN);
        return result;
    }
    if (check == TTrackFileMatch::Replaced) {
        result.Message = QStringLiteral("The file was replaced by another one since it was opened, so nothing was "
                                        "saved: its points and tags belong to the track that was opened.\n") +
                         FileNameLine(FN);
        return result;
    }
    // Comes after the two refusals because they call the write off as well and need their own
    // messages.
    if (unreadable || !u.WriteTried) {
        result.Message = QStringLiteral("Tag can not be loaded before saving");
        return result;
    }
    result.Written = true;
    const TTagEditResult w = u.Written;
    if (mode == toDeleteAddInfo) {
        result.Ok = (w & trAdd) != 0;
        if (!result.Ok)
            result.Message = QStringLiteral("Saving additional information failed.") +
                             (u.WriteError.isEmpty() ? QString() : QStringLiteral("\n\n") + u.WriteError);
        return result;
    }

    // Taken from the edit, not from mode: edited tags that were dropped because they could not be
    // read must still count as a failure.
    const bool tagsWanted = AEdit.TagsChanged;
    const bool tagsSaved = (w & trTag) != 0;
    const bool infoSaved = (w & trAdd) != 0;
    QString head;
    if (tagsWanted && !tagsSaved && !infoSaved)
        head = QStringLiteral("Saving tag and parameters failed.");
    else if (tagsWanted && !tagsSaved)
        head = QStringLiteral("Saving tag information failed.");
    else if (!infoSaved)
        head = QStringLiteral("Saving additional information failed.");
    result.Ok = head.isEmpty();
    if (result.Ok)
        return result;

    QStringList why;
    // The bits in read tell a part that was not attempted from one whose write failed. With tags
    // edited and only trTag read, mode is 0; once the tags are written, Ok is still false, and the
    // message names the unread additional information and then says that the tags were saved.
    if (tagsWanted && !tagsSaved) {
        if (!(read & trTag)) {
            why << QStringLiteral("The file's tags could not be read, so they were not written.");
        } else {
            why << QStringLiteral("The tags were not written") +
                       (u.TagWriteError.isEmpty() ? QStringLiteral(".")
                                                  : QStringLiteral(": ") + u.TagWriteError + QLatin1Char('.'));
        }
    }
    if (!infoSaved) {
        if (!(read & trAdd))
            why << QStringLiteral("The file's additional information could not be read, so it was not written.");
        else
            why << QStringLiteral("The points and the other additional information were not written") +
                       (u.WriteError.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + u.WriteError);
    }
    if (infoSaved)
        why << QStringLiteral("The points and the other additional information were saved.");
    else if (tagsWanted && tagsSaved)
        why << QStringLiteral("The tags were saved.");
    result.Message = head + QStringLiteral("\n\n") + why.join(QLatin1Char('\n')) + QLatin1Char('\n') + FileNameLine(FN);
    return result;
}
