/*
 * Drains a render callback into a 32-bit float WAV file, or into nothing when the path is empty.
 * Open has to come first: it sets the callback, sizes the buffer and writes a first header. Render
 * then appends blocks of up to 256 frames and ends by rewriting the header, so the sizes in it
 * match the samples written so far.
 */
#include "platform/audiolib/sv_audiodevice_internal.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace svaudio::detail {

int TWavSink::Open(const TBackendFormat& F, TRender Render, void* User)
{
    FFreq = F.Freq;
    FChans = F.Chans;
    FRender = Render;
    FUser = User;
    FBuf.assign(size_t(256 * FChans), 0.0f);
    FFrames = 0;
    if (FPath.isEmpty())
        return ERROR_OK; // renders without a file
    FFile = std::fopen(QFile::encodeName(FPath).constData(), "wb");
    if (!FFile)
        return ERROR_FILEOPEN;
    return WriteHeader() ? ERROR_OK : ERROR_FILEOPEN;
}

int TWavSink::Start()
{
    FStarted = true;
    return ERROR_OK;
}

void TWavSink::Close()
{
    if (FFile) {
        WriteHeader();
        std::fclose(FFile);
    }
    FFile = nullptr;
}

bool TWavSink::Render(quint32 Frames)
{
    // A sink with a path but no open file, after a failed Open or after Close, refuses to render.
    if (FLost || (!FFile && !FPath.isEmpty()))
        return false;
    while (Frames > 0) {
        const quint32 n = std::min<quint32>(Frames, 256);
        FRender(FUser, FBuf.data(), n);
        if (FFile && std::fwrite(FBuf.data(), sizeof(float) * FChans, n, FFile) != n)
            return false;
        FFrames += n;
        Frames -= n;
    }
    return !FFile || WriteHeader();
}

bool TWavSink::WriteHeader()
{
    auto put32 = [](quint8* P, quint32 V) { std::memcpy(P, &V, 4); };
    auto put16 = [](quint8* P, quint16 V) { std::memcpy(P, &V, 2); };
    quint8 h[44];
    // 48000 stereo frames give 48000 * 2 * 4 = 384000 bytes.
    const quint32 data = quint32(FFrames * FChans * 4);
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, 36 + data);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 3); // IEEE float
    put16(h + 22, quint16(FChans));
    put32(h + 24, FFreq);
    put32(h + 28, FFreq * FChans * 4);
    put16(h + 32, quint16(FChans * 4));
    put16(h + 34, 32);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, data);
    // On the first call the position is 0, and the maximum puts the samples behind the 44 header
    // bytes; later calls return to the end of the data.
    const long end = std::ftell(FFile);
    return std::fseek(FFile, 0, SEEK_SET) == 0 && std::fwrite(h, 1, 44, FFile) == 44 &&
           std::fseek(FFile, std::max(end, 44L), SEEK_SET) == 0 && std::fflush(FFile) == 0;
}

} // namespace svaudio::detail
