#include "clipvane/core/cv_tracksave.h"

TTagEditResult TTrackInfoStore::Read(const QString& FN, TPlaylistEntry& T, TTagEditOptions Flags)
{
    return ReadTrackInfo(FN, T, Flags, nullptr);
}

TTagEditResult TTrackInfoStore::Write(const QString& FN, const TPlaylistEntry& T, TTagEditOptions Flags)
{
    return WriteTrackInfo(FN, T, Flags);
}

TTrackSaveResult SaveTrackInfo(ITrackInfoStore& store, const QString& FN, bool deleteAddInfo, bool tagsChanged,
                               const std::function<void(TPlaylistEntry&)>& fill)
{
    TTrackSaveResult result;
    const TTagEditResult r = store.Read(FN, result.Entry, toAddInfo);
    if (!(r & trTag) || !(r & trAdd)) {
        result.Message = QStringLiteral("Tag can not be loaded before saving");
        return result;
    }
    TTagEditResult expected = trAdd;
    TTagEditResult w = 0;
    result.Written = true;
    if (deleteAddInfo) {
        w = store.Write(FN, result.Entry, toDeleteAddInfo);
    } else {
        if (fill)
            fill(result.Entry);
        w = store.Write(FN, result.Entry, tagsChanged ? toAddInfo : toAddInfoOnly);
        if (tagsChanged)
            expected = trTag | trAdd;
    }
    if ((expected & trTag) && !(w & (trTag | trAdd)))
        result.Message = QStringLiteral("Saving tag and parameters failed.");
    else if ((expected & trTag) && !(w & trTag))
        result.Message = QStringLiteral("Saving tag information failed.");
    else if (!(w & trAdd))
        result.Message = QStringLiteral("Saving additional information failed.");
    result.Ok = (w & expected) == expected;
    return result;
}
