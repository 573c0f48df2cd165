/*
 * Writes small files to a temporary folder, probes each one, and checks both the kind
 * ProbeAudioFile reports and the format name DecodedFormatName derives from the type code in the
 * same probe. A second test touches no disk: it hands pairs of suffix and type code to
 * AudioFormatLabel, which has to choose between the upper-cased suffix and the decoded format's
 * name.
 */
#include "clipvane/core/cv_audiofile.h"

#include "tests/clipvane/cv_wavfixture.h"
#include "tests/support/sv_testenv.h"

#include "platform/audiolib/sv_audiolib.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace {

using namespace svaudio;

class AudioFileProbeTest : public svtest::TempDirTest {};

// What the decoder makes of a file decides, not its name: empty files,
// text, a header without audio, a FIFO and a folder named like tracks, and
// audio named like another format.
TEST_F(AudioFileProbeTest, TheKindAndFormatAreWhatTheDecoderFinds)
{
    const QString empty = Path(QStringLiteral("empty.mp3"));
    svtest::WriteFileBytes(empty, QByteArray());
    const QString text = Path(QStringLiteral("text.wav"));
    svtest::WriteFileBytes(text, "RIFF? no, a note about the show\n");
    const QString wav = Path(QStringLiteral("tone.wav"));
    ASSERT_TRUE(cvtest::MakeFloatWav(wav, QStringLiteral("'0.5*sin(2*PI*440*t)'"), 8000, 0.5));
    const QString headerOnly = Path(QStringLiteral("header.wav"));
    ASSERT_TRUE(cvtest::MakeFloatWav(headerOnly, QStringLiteral("'0'"), 8000, 0));
    const QString vorbisAsM4a = Path(QStringLiteral("vorbis.m4a"));
    // The options put Vorbis audio into an Ogg container. Without -f ogg the container would
    // follow the .m4a suffix, and name and content would no longer disagree.
    ASSERT_TRUE(cvtest::MakeTone(vorbisAsM4a, 0.5,
                                 {QStringLiteral("-c:a"), QStringLiteral("libvorbis"), QStringLiteral("-f"),
                                  QStringLiteral("ogg")}));
    const QString fifo = Path(QStringLiteral("fifo.mp3"));
    // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would hang the
    // test. The probe has to come back with CannotOpen instead.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = Path(QStringLiteral("folder.mp3"));
    QDir().mkpath(folder);

    const struct {
        QString File;
        TAudioFileKind Kind;
        const char* Format;
    } cases[] = {
        {empty, TAudioFileKind::NotAudio, ""},
        {text, TAudioFileKind::NotAudio, ""},
        {headerOnly, TAudioFileKind::NotAudio, ""},
        {Path(QStringLiteral("missing.mp3")), TAudioFileKind::CannotOpen, ""},
        {fifo, TAudioFileKind::CannotOpen, ""},
        {folder, TAudioFileKind::CannotOpen, ""},
        {wav, TAudioFileKind::Audio, "WAV"},
        {vorbisAsM4a, TAudioFileKind::Audio, "OGG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File.toStdString());
        const TAudioFileProbe probe = ProbeAudioFile(c.File, 10000);
        // The enum values are compared as int so that a failure prints readable numbers.
        EXPECT_EQ(int(probe.Kind), int(c.Kind));
        EXPECT_EQ(DecodedFormatName(probe.CType), QString::fromLatin1(c.Format));
    }
}

TEST(AudioFormatLabel, TheExtensionStaysWhereTheDecodedFormatGoesByIt)
{
    // Each row gives suffix, decoded type and label. Vorbis under "oga" keeps OGA, but under "m4a"
    // becomes OGG; MP4 under "mp3" becomes M4A. With CTYPE_STREAM_OTHER there is no format name to
    // prefer, so "xyz" stays as XYZ.
    const struct {
        const char* Suffix;
        quint32 CType;
        const char* Label;
    } cases[] = {
        {"m4a", CTYPE_STREAM_VORBIS, "OGG"},
        {"ogg", CTYPE_STREAM_VORBIS, "OGG"},
        {"oga", CTYPE_STREAM_VORBIS, "OGA"},
        {"ogg", CTYPE_STREAM_OPUS, "OGG"},
        {"m4a", CTYPE_STREAM_OPUS, "OPUS"},
        {"mp3", CTYPE_STREAM_FLAC, "FLAC"},
        {"Flac", CTYPE_STREAM_FLAC, "FLAC"},
        {"m4b", CTYPE_STREAM_MP4, "M4B"},
        {"mp3", CTYPE_STREAM_MP4, "M4A"},
        {"mp2", CTYPE_STREAM_MP3, "MP2"},
        {"wav", CTYPE_STREAM_MP3, "MP3"},
        {"wav", CTYPE_STREAM_WAV_PCM, "WAV"},
        {"mp3", CTYPE_STREAM_WAV | 0x55, "WAV"},
        {"aif", CTYPE_STREAM_AIFF, "AIF"},
        {"xyz", CTYPE_STREAM_OTHER, "XYZ"},
        {"", CTYPE_STREAM_OTHER, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Suffix);
        EXPECT_EQ(AudioFormatLabel(QString::fromLatin1(c.Suffix), c.CType), QString::fromLatin1(c.Label));
    }
}

} // namespace
