/*
 * Carries the additional information of listed files from one storage kind to another through a
 * buffer in memory, one slot per file. Start binds the source and runs a reading worker that fills
 * the slots; repeated calls of Step notice its end, bind the target and run a writing worker over
 * the same slots. A slot whose Filename is empty has nothing to move and is passed over by the
 * write. The passes and the job share one TShared, and the first worker is gone before the second
 * starts. Done, failed and stopped jobs leave through EndWith, which puts the configured binding
 * back.
 */
#include "librova/core/thrd_convert.h"

#include "Common/com_settings.h"
#include "Common/com_systemini.h"
#include "Common/database/sv_trackdb.h"
#include "Common/database/sv_trackinfo.h"

namespace {

class TConvertPass : public TNvThread {
public:
    TConvertPass(std::shared_ptr<TConvertJob::TShared> AShared, bool AWrite)
        : TNvThread(true),
          FShared(std::move(AShared)),
          FWrite(AWrite)
    {
    }
    ~TConvertPass() override
    {
        // The thread has to be joined here: Execute uses FShared and FWrite, which are destroyed
        // as soon as this body ends.
        Terminate();
        if (Started() && !Finished())
            WaitFor();
    }

protected:
    void Execute() override
    {
        TConvertJob::TShared& s = *FShared;
        for (int i = 0; i < s.Files.size(); ++i) {
            if (Terminated())
                return;
            TPlaylistEntry& T = s.Buffer[size_t(i)];
            if (!FWrite) {
                Read(s.Files[i], T);
            } else if (!T.Filename.isEmpty()) {
                // Each tried write lands in one of three counts: written, left out because the
                // target's own information could not be read, or failed.
                const TTagEditResult r = WriteTrackInfo(T.Filename, T, toAddInfoOnly);
                if (r & trAdd)
                    ++s.Written;
                else if (r & trAddUnread)
                    s.AddSkipped(LastTrackInfoWriteError());
                else
                    ++s.WriteFailed;
            }
            // Slots passed over are counted too, so a job of 10 files that runs to its end reaches
            // the 20 of JobSize.
            ++s.Processed;
        }
    }

private:
    void Read(const QString& FN, TPlaylistEntry& T)
    {
        bool ok = (ReadTrackInfo(FN, T, toAddInfoOnly, nullptr) & trAdd) != 0;
        // The database kinds answer for every file they know; only a row that
        // holds information is worth moving (an empty one would overwrite the
        // target's information with nothing).
        if (ok && (FShared->Source == aiSQLite || FShared->Source == aiMySQL)) {
            // The row's values go into a scratch entry because just the valid flag is wanted; T
            // keeps what ReadTrackInfo gave it.
            TPlaylistEntry scratch;
            bool valid = false;
            ok = dmSQLite && T.TrackId >= 0 && dmSQLite->GetTrackParams(T.TrackId, scratch, valid) && valid;
        }
        if (!ok)
            T.Filename.clear();
    }

    std::shared_ptr<TConvertJob::TShared> FShared;
    bool FWrite;
};

bool StorageAnswers(TAddInfoStorageType Kind)
{
    // Every kind keeps a copy in the database; the database kinds live
    // there only.
    if (!dmSQLite)
        return false;
    if (Kind == aiSQLite || Kind == aiMySQL)
        return dmSQLite->PingResult();
    return true;
}

} // namespace

TConvertJob::TConvertJob(const QStringList& AList, TAddInfoStorageType ASource, TAddInfoStorageType ATarget)
    : FShared(std::make_shared<TShared>()),
      FTarget(ATarget)
{
    if (ATarget == aiNotSet)
        throw Exception(QStringLiteral("Target conversion is not set"));
    if (ASource == aiNotSet)
        throw Exception(QStringLiteral("Source conversion is not set"));
    FShared->Files = AList;
    FShared->Source = ASource;
    // Sized once before a worker exists, so the passes can hold references into the buffer without
    // it moving.
    FShared->Buffer.resize(size_t(AList.size()));
    if (SystemIni)
        Params = TrackDatabaseParams(*SystemIni);
    Bind = [](TAddInfoStorageType Kind, const TDatabaseParams& P) { InitTagEdit(Kind, P); };
    Restore = [] {
        if (SystemIni)
            InitTrackDatabase(*SystemIni);
    };
}

// A job that was never started passes through Stop as well, but restores nothing, since FRestored
// is still true.
TConvertJob::~TConvertJob()
{
    if (!Finished())
        Stop();
}

bool TConvertJob::BindKind(TAddInfoStorageType Kind, const QString& Which)
{
    // Cleared before Bind, so that EndWith also restores after a Bind that threw halfway.
    FRestored = false;
    try {
        Bind(Kind, Params);
    } catch (const std::exception& e) {
        FError = Which + QStringLiteral(" storage cannot be opened: ") + QString::fromUtf8(e.what());
        return false;
    }
    if (!StorageAnswers(Kind)) {
        const QString why = LastDatabaseError();
        FError = Which + QStringLiteral(" storage cannot be reached.");
        if (!why.isEmpty())
            FError += QLatin1Char(' ') + why;
        return false;
    }
    return true;
}

void TConvertJob::RunPass(bool Write)
{
    FPass = std::make_unique<TConvertPass>(FShared, Write);
    FState = Write ? csWriting : csReading;
    FPass->Start();
}

void TConvertJob::EndWith(TState State)
{
    // The worker is joined before Restore, because it reads and writes through the binding that
    // Restore replaces.
    if (FPass) {
        FPass->Terminate();
        FPass->WaitFor();
        FPass.reset();
    }
    FState = State;
    if (!FRestored) {
        FRestored = true;
        Restore();
    }
}

void TConvertJob::Start()
{
    if (!BindKind(FShared->Source, QStringLiteral("The source")))
        return EndWith(csFailed);
    RunPass(false);
}

bool TConvertJob::Step()
{
    if (Finished())
        return true;
    // Before Start there is no pass, and the answer is false as for a running one.
    if (!FPass || !FPass->Finished())
        return false;
    if (FState == csReading) {
        FPass.reset();
        if (!BindKind(FTarget, QStringLiteral("The target"))) {
            EndWith(csFailed);
            return true;
        }
        RunPass(true);
        return false;
    }
    EndWith(csDone);
    return true;
}

void TConvertJob::Stop()
{
    if (!Finished())
        EndWith(csStopped);
}
