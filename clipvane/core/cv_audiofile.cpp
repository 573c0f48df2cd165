/*
 * Finds out what audio a file holds and what to call it. ProbeAudioFile opens the file on another
 * thread under a deadline and sorts the outcome into a kind, using KindOfError when the open
 * fails. The format code it returns for audio can then go to DecodedFormatName or
 * AudioFormatLabel, which both draw on the one table in FormatNamesOf.
 */
#include "clipvane/core/cv_audiofile.h"

#include "Common/audio/audio_duration.h"
#include "Common/audio/sv_decodepass.h"
#include "platform/audiolib/sv_audiolib.h"
#include "platform/fs/sv_deadline.h"

#include <QStringList>

#include <memory>

namespace {

using namespace svaudio;

struct TFormatNames {
    const char* Name;
    QStringList Extensions; // upper case; the first is the name itself
};

// Formats of one family list each other's extensions, so AudioFormatLabel keeps "MP3" for a file
// that decodes as MP2. WAVE codes are matched on their upper 16 bits, before the switch, because
// the lower 16 vary with the format tag. An unknown code gives an empty name and an empty list.
TFormatNames FormatNamesOf(quint32 ctype)
{
    // The WAVE family is or-ed with the format tag.
    if ((ctype & 0xFFFF0000u) == CTYPE_STREAM_WAV || (ctype & 0xFFFF0000u) == (CTYPE_STREAM_WAV | 0x10000u))
        return {"WAV", {"WAV", "WAVE", "BWF", "W64"}};
    switch (ctype) {
    case CTYPE_STREAM_MP1: return {"MP1", {"MP1", "MP2", "MP3", "MPA", "MPGA"}};
    case CTYPE_STREAM_MP2: return {"MP2", {"MP2", "MP1", "MP3", "MPA", "MPGA"}};
    case CTYPE_STREAM_MP3: return {"MP3", {"MP3", "MP2", "MP1", "MPA", "MPGA"}};
    case CTYPE_STREAM_VORBIS: return {"OGG", {"OGG", "OGA"}};
    case CTYPE_STREAM_FLAC_OGG: return {"OGG", {"OGG", "OGA"}};
    case CTYPE_STREAM_OPUS: return {"OPUS", {"OPUS", "OGG", "OGA"}};
    case CTYPE_STREAM_FLAC: return {"FLAC", {"FLAC", "FLA"}};
    case CTYPE_STREAM_MP4: return {"M4A", {"M4A", "M4B", "M4P", "MP4", "M4V", "3GP", "3G2", "MOV"}};
    case CTYPE_STREAM_ALAC: return {"M4A", {"M4A", "M4B", "M4P", "MP4", "MOV", "CAF"}};
    case CTYPE_STREAM_AAC: return {"AAC", {"AAC", "ADTS"}};
    case CTYPE_STREAM_WMA: return {"WMA", {"WMA", "ASF", "WMV"}};
    case CTYPE_STREAM_WV: return {"WV", {"WV"}};
    case CTYPE_STREAM_APE: return {"APE", {"APE", "MAC"}};
    case CTYPE_STREAM_MPC: return {"MPC", {"MPC", "MP+", "MPP"}};
    case CTYPE_STREAM_AIFF: return {"AIFF", {"AIFF", "AIF", "AIFC"}};
    case CTYPE_STREAM_CA: return {"CAF", {"CAF"}};
    case CTYPE_STREAM_MIDI: return {"MIDI", {"MIDI", "MID", "RMI", "KAR"}};
    default: return {"", {}};
    }
}

// Separates files that could not be reached from those without usable audio; a code not listed
// falls to Unreadable, so a new error is not mistaken for "no audio".
TAudioFileKind KindOfError(int error)
{
    switch (error) {
    case ERROR_FILEOPEN:
    case ERROR_NOTFILE:
        return TAudioFileKind::CannotOpen;
    case ERROR_FILEFORM:
    case ERROR_FORMAT:
    case ERROR_NOTAUDIO:
    case ERROR_CODEC:
    case ERROR_ILLTYPE:
        return TAudioFileKind::NotAudio;
    default:
        return TAudioFileKind::Unreadable;
    }
}

} // namespace

TAudioFileProbe ProbeAudioFile(const QString& FN, int waitMs)
{
    // Shared with the open, which may outlive the wait.
    const auto result = std::make_shared<TAudioFileProbe>();
    const bool returned = RunWithDeadline(
        [FN, result] {
            // Filled in locally and copied to the shared result in one step at the end, on each
            // path through the branches.
            TAudioFileProbe probe;
            if (!SelectNoSoundDevice()) {
                probe.Kind = TAudioFileKind::Unreadable;
            } else {
                const TDecodeStream stream(FN);
                if (!stream.IsOpen()) {
                    probe.Kind = KindOfError(ErrorGetCode());
                } else if (stream.Length() == 0) {
                    // A header that tells a format, and no audio after it.
                    probe.Kind = TAudioFileKind::NotAudio;
                } else {
                    TChannelInfo info;
                    ChannelGetInfo(stream.Handle(), info);
                    probe.Kind = TAudioFileKind::Audio;
                    probe.CType = info.ctype;
                }
            }
            *result = probe;
        },
        waitMs);
    // The shared result must not be read here, as the open may still be writing it. The lambda's
    // own reference keeps it alive until that late write.
    if (!returned)
        return {TAudioFileKind::NoAnswer, 0};
    return *result;
}

QString DecodedFormatName(quint32 ctype)
{
    return QString::fromLatin1(FormatNamesOf(ctype).Name);
}

// The suffix comes without its dot, in either case: "wav" on MP3 data gives "MP3". An empty suffix
// gives the decoded name, or stays empty if the format is unknown.
QString AudioFormatLabel(const QString& suffix, quint32 ctype)
{
    const QString ext = suffix.toUpper();
    const TFormatNames names = FormatNamesOf(ctype);
    if (names.Extensions.isEmpty() || names.Extensions.contains(ext))
        return ext;
    return QString::fromLatin1(names.Name);
}
