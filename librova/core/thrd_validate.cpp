/*
 * Checks audio files for faults and describes what it finds as text. ValidateFile looks for the
 * file, decodes it once to find long silence and a short decode, then looks at artist and title,
 * appending one reason per fault; an empty result means nothing was found. TValidateThread runs
 * this over its list L, passes non-empty reasons to OnResult on the worker thread and counts files
 * in the global ValidateProcessed. The reason texts are shared by all threads and can be replaced
 * at run time, so they are reached through functions that take gReasonLock.
 */
#include "librova/core/thrd_validate.h"

#include "Common/audio/sv_decodepass.h"
#include "Common/com_settings.h"
#include "Common/com_systemini.h"
#include "Common/database/sv_trackinfo.h"
#include "platform/audiolib/sv_audiolib.h"

#include <QFileInfo>

#include <cmath>
#include <mutex>
#include <sched.h>

using namespace svaudio;

std::atomic<qint32> ValidateProcessed{0};
std::atomic<qint32> ValidateJobSize{0};

namespace {

constexpr quint32 BlockFloats = 8192;

// Indexed by the vr constants, so the order here must follow theirs. The %d is filled in by
// ValidateFile with the audio library's error code.
const char* const DefaultReasons[vrCount] = {
    "File does not exist", "Not playable (%d)", "More than 5 seconds of silence.", "Corrupted.",
    "Incomplete or missing tag.",
};

// A quiet stretch longer than LimitBytes of decoded samples (all channels
// counted alike) anywhere in what is fed.
class TQuietRun : public TAnalysisConsumer {
public:
    explicit TQuietRun(qint64 LimitBytes) : FLimitBytes(LimitBytes) {}
    bool Feed(const float* Samples, qint64 Count, qint64) override
    {
        for (qint64 i = 0; i < Count; ++i) {
            if (std::fabs(Samples[i]) < ValidateSilenceLevel) {
                // FRun is a member, so a quiet stretch that crosses from one block into the next
                // is counted whole. With a limit of 40 bytes, ten quiet samples (40 bytes) pass
                // and the eleventh (44) sets FFound.
                if (++FRun * qint64(sizeof(float)) > FLimitBytes)
                    FFound = true;
            } else {
                FRun = 0;
            }
        }
        // True even after a find, as the caller still needs the decoded amount of the whole file.
        return true;
    }
    bool Found() const { return FFound; }

private:
    const qint64 FLimitBytes;
    qint64 FRun = 0;
    bool FFound = false;
};

std::mutex gReasonLock;
QString gReasons[vrCount] = {DefaultReasons[0], DefaultReasons[1], DefaultReasons[2], DefaultReasons[3],
                             DefaultReasons[4]};

} // namespace

QString ValidateReasonText(int Index)
{
    std::lock_guard l(gReasonLock);
    // The text is copied while the lock is held, so the caller's string is unaffected by a later
    // change. An index out of range gives an empty string.
    return Index >= 0 && Index < vrCount ? gReasons[Index] : QString();
}

void SetValidateReasonText(int Index, const QString& Text)
{
    std::lock_guard l(gReasonLock);
    if (Index >= 0 && Index < vrCount)
        gReasons[Index] = Text;
}

void ResetValidateReasonTexts()
{
    // SetValidateReasonText takes gReasonLock for each text; the mutex is not recursive, so it
    // must not be held around this loop.
    for (int i = 0; i < vrCount; ++i)
        SetValidateReasonText(i, QString::fromLatin1(DefaultReasons[i]));
}

int ValidateWorkerCount(int N)
{
    return N >= 20 ? 4 : 1;
}

QString ValidateFile(const QString& FN, int SilenceSec, const std::function<bool()>& Terminated)
{
    if (!QFileInfo(FN).isFile())
        return ValidateReasonText(vrMissing);
    QString reason;
    const TDecodeStream stream(FN);
    if (!stream.Handle()) {
        // The text may come from a language file: the code goes in by
        // replacement, never through a format.
        reason += ValidateReasonText(vrNotPlayable).replace(QStringLiteral("%d"), QString::number(ErrorGetCode())) +
                  QLatin1Char(' ');
    } else {
        const qint64 length = stream.Length();
        TQuietRun quiet(ChannelSeconds2Bytes(stream.Handle(), SilenceSec));
        const TPassResult pass =
            RunDecodePass(stream.Handle(), {&quiet}, {.BlockBytes = BlockFloats * sizeof(float), .Abort = Terminated});
        if (quiet.Found())
            reason += ValidateReasonText(vrSilence) + QLatin1Char(' ');
        // Less than 90 percent decoded counts as corrupted: of 1000000 bytes, 899999 are too few
        // and 900000 are enough. A stopped pass can fall short as well, which is why Execute drops
        // the reason once Terminated is true.
        if (length > 0 && pass.Decoded < qint64(double(length) * 0.9))
            reason += ValidateReasonText(vrCorrupted) + QLatin1Char(' ');
    }
    TPlaylistEntry T;
    ReadTrackInfo(FN, T, 0, nullptr);
    // Either field being blank is enough, and this check also runs for a file that could not be
    // opened for decoding.
    if (T.Artist.trimmed().isEmpty() || T.Title.trimmed().isEmpty())
        reason += ValidateReasonText(vrNoTag) + QLatin1Char(' ');
    return reason;
}

TValidateThread::TValidateThread()
    : TNvThread(true)
{
    if (SystemIni)
        FSilenceDuration = SystemIni->ValidationMinSilenceAmt;
}

TValidateThread::~TValidateThread()
{
    Terminate();
    if (Started() && !Finished())
        WaitFor();
}

void TValidateThread::Execute()
{
    // The check decodes whole libraries: it runs only on idle time, so the
    // program (and the station's player) keeps the processors it needs.
    sched_param param{};
    // The 0 stands for the calling thread, so this has to run inside Execute and not in the
    // constructor.
    sched_setscheduler(0, SCHED_IDLE, &param);
    SetDevice(0);
    for (const QString& fn : L) {
        if (Terminated())
            break;
        QString reason;
        try {
            reason = ValidateFile(fn, FSilenceDuration, [this] { return Terminated(); });
        } catch (const std::exception& e) {
            // The exception's text becomes the file's reason, and the loop goes on with the next
            // file.
            reason = QString::fromUtf8(e.what());
        }
        if (!reason.isEmpty() && !Terminated() && OnResult)
            OnResult(fn, reason);
        if (Terminated())
            break;
        ValidateProcessed.fetch_add(1);
    }
}
