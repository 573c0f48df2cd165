#pragma once

// The source of URL streams (StreamCreateURL). Only the layer's own units
// include this header.
//
// Three threads share one state object:
// - the download thread runs the HTTP transfer (platform/http), takes the
//   Shoutcast metadata out of the body, follows Ogg comments, and writes the
//   audio bytes into a small ring, waiting while it is full or the buffer
//   holds its length;
// - the decode thread reads that ring through FFmpeg (a custom AVIOContext)
//   into the buffer: decoded frames, the network buffer's length of them
//   (and a little room beyond), so the buffer's milliseconds are the
//   listener's whatever the bit rate;
// - the pulling thread takes frames from the buffer and never waits for the
//   network: an empty buffer is a stall.
// The state's lock is held only to copy bytes or frames. A title (SYNC_META,
// SYNC_OGG_CHANGE) that the download finds waits until the puller has taken
// the audio that follows it; the pulling channel then fires its sync, as it
// fires every other one (after the block in a mixer's pull, with no lock
// held).

#include "platform/audiolib/sv_audiochannel.h"

#include <memory>

namespace svaudio::detail {

struct TNetState;

class TNetSource final : public TSource {
public:
    // Connects, decodes the first audio and waits for the prebuffer; on
    // success Out holds the source and Format its sample layout. An ERROR_*
    // code otherwise.
    static int Open(const QString& Url, quint32 Flags, TDownloadProc Proc, void* User, const TNetConfig& Net,
                    std::unique_ptr<TNetSource>& Out);
    ~TNetSource() override;

    qint64 Read(quint8* Out, qint64 Frames, bool& Ended) override;
    bool Stalled() const override;
    bool IsFile() const override { return true; }
    qint64 FilePosition(quint32 Mode) const override;
    void Detach() override;
    bool Tags(quint32 Type, QList<QByteArray>& Out) const override;
    int TakeDueSyncs(quint32* Types, int Room) override;

    // The channel that this source feeds, for the syncs fired by the
    // download thread.
    void SetChannel(const TChannelPtr& Channel);

    const TFormat& Format() const { return FFormat; }
    quint32 CType() const { return FCType; }

private:
    TNetSource() = default;
    std::shared_ptr<TNetState> S;
    TFormat FFormat;
    quint32 FCType = CTYPE_STREAM_OTHER;
};

} // namespace svaudio::detail
