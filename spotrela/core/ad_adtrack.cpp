/*
 * Finds and prunes an ad's marks, copies ads, and moves a single ad between its object and a text
 * file. Reading fails quietly with false, while saving turns its exceptions into a message box.
 * For old sidecar files, the lookup picks a path, a new ad is bound to it, and the ad then loads
 * itself through the same reading routine.
 */
#include "spotrela/core/ad_adtrack.h"

#include "Common/com_settingsfile.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_utils.h"
#include "spotrela/core/ad_settings.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

QString ExceptionClassName(const Exception& e)
{
    if (dynamic_cast<const EStreamError*>(&e))
        return QStringLiteral("EStreamError");
    if (dynamic_cast<const EParserError*>(&e))
        return QStringLiteral("EParserError");
    return QStringLiteral("Exception");
}

} // namespace

void TMarkItem::AssignTo(TMarkItem* dest) const
{
    dest->Hour = Hour;
    dest->Minute = Minute;
    dest->Day = Day;
}

int TMarks::GetMarkIdx(int H, int M, int D) const
{
    for (int i = 0; i < Count(); ++i) {
        const TMarkItem* m = GetItem(i);
        if (m->Day == D && m->Hour == H && m->Minute == M)
            return i;
    }
    return -1;
}

void TMarks::CleanMarks(TSpotrelaIni& ASettings)
{
    // Going backwards, a deletion shifts only marks that were already checked.
    for (int i = Count() - 1; i >= 0; --i) {
        const TMarkItem* m = GetItem(i);
        if (!ASettings.GetHours(m->Hour) || !ASettings.GetMinutes(m->Minute))
            Delete(i);
    }
}

void TMarks::CleanMarks()
{
    // Without a settings object there is nothing to check against, so the marks stay.
    if (SpotrelaIni)
        CleanMarks(*SpotrelaIni);
}

TAdTrackPar::TAdTrackPar(const QString& FN, QObject* parent)
    : QObject(parent), FFN(FN), FMarks(new TMarks(this))
{
}

TAdTrackPar::~TAdTrackPar() = default;

void TAdTrackPar::Assign(const TAdTrackPar* Source)
{
    // Without the self test, clearing the marks below would empty the source before it is copied.
    if (!Source || Source == this)
        return;
    // The copy is written out by hand, so a new setting must be added here as well or it is lost
    // on assignment.
    DisplayName = Source->DisplayName;
    Priority = Source->Priority;
    Active = Source->Active;
    IsStart = Source->IsStart;
    Start = Source->Start;
    StartH = Source->StartH;
    IsEnd = Source->IsEnd;
    End2 = Source->End2;
    EndH = Source->EndH;
    AType = Source->AType;
    FFN = Source->FFN;
    AdFN = Source->AdFN;
    Comment = Source->Comment;
    DisplayGroup = Source->DisplayGroup;
    BgColor = Source->BgColor;
    PriorityUpdated = Source->PriorityUpdated;
    FMarks->Clear();
    // Each mark is copied into a new item, so the two ads share no mark objects.
    for (int i = 0; i < Source->FMarks->Count(); ++i)
        Source->FMarks->GetItem(i)->AssignTo(FMarks->Add());
    AltTracks = Source->AltTracks;
}

bool TAdTrackPar::Read()
{
    if (FFN.isEmpty() || !QFileInfo(FFN).isFile())
        return false;
    return TryLoadComponentFromTextFile(this, FFN);
}

bool TAdTrackPar::Save()
{
    try {
        const QString folder = QFileInfo(FFN).absolutePath();
        // Thrown into the catch below, so a folder failure is reported the same way as a write
        // failure.
        if (!QDir().mkpath(folder))
            throw EStreamError(QStringLiteral("Cannot create folder ") + folder);
        SaveComponentToTextFile(this, FFN);
        return true;
    } catch (const Exception& e) {
        MyMessageBox(QStringLiteral("Unable to save track parameters for ") + AdFN + QStringLiteral(" (") +
                         ExceptionClassName(e) + QStringLiteral(": ") + e.Message() + QLatin1Char(')'),
                     QStringLiteral("Error"), MB_ICONERROR);
        return false;
    }
}

// The ad starts without a file name, so its Read returns false until Assign or SetFileName
// supplies one.
TAdTrack::TAdTrack(QObject* parent) : TCollectionItem(parent), FValue(new TAdTrackPar(QString(), this)) {}

int TAdTracks::IndexOf(const TAdTrackPar* A) const
{
    for (int i = 0; i < Count(); ++i) {
        // Compares addresses, so an ad with equal settings does not match. The block scan falls
        // back on this when an ad's ItemIndex does not lead to it.
        if (GetItem(i)->GetValue() == A)
            return i;
    }
    return -1;
}

int ExpandPriority(int P)
{
    // 0 becomes 9, 4 becomes 49 and 8 becomes 89; 9 would give 99 and is cut to 98, and -1 gives
    // 0.
    return std::clamp(P * 10 + 9, 0, 98);
}

QString GetLegacyParFileName(const QString& FN)
{
    return FN + QStringLiteral(".spotrela");
}

QString FindLegacyParFile(const QString& FN)
{
    // An exact match wins over names differing in case and saves listing the folder.
    const QString exact = GetLegacyParFileName(FN);
    if (QFileInfo(exact).isFile())
        return exact;
    // The other platform wrote the sidecar with its whole path lower case and
    // found it whatever the letters: here only the name can differ in case,
    // the folder is the audio file's own.
    const QFileInfo audio(FN);
    const QString wanted = GetLegacyParFileName(audio.fileName());
    const QDir folder = audio.dir();
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
        if (name.compare(wanted, Qt::CaseInsensitive) == 0)
            return folder.filePath(name);
    // The path is returned although no such file exists; Read then returns false and the ad keeps
    // its defaults.
    return exact;
}

TAdTrackPar* LoadLegacyAdPar(const QString& FN)
{
    auto* ad = new TAdTrackPar(FindLegacyParFile(FN));
    ad->AdFN = FN;
    // Tests the audio file, not the sidecar. Read's result is dropped, so the caller gets an ad
    // with defaults when nothing was loaded.
    if (QFileInfo::exists(FN))
        ad->Read();
    return ad;
}
