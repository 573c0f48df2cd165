#pragma once

// The tag operations done by the tag helper program (sonvero_helper) in its
// own process instead of the library in ours: a loader whose ReadTag,
// WriteTag and ReadAudioProperties send each request to the helper and read
// its reply from a pipe (exchange: platform/taghelper/sv_taghelperproto.h).
// WriteArtwork always fails (-1); SetCodePage does nothing. Every failure,
// of the helper, the pipe, the send, the answer, the reply's shape, or a
// helper that stops saying it is at work before its reply comes, gives -1
// and nothing else. A write that the helper works on is waited for as long
// as the work takes: a write that completes is never reported failed. A
// read is given up after ReadLimitMs even while the helper says it works on
// it (a file on a share that does not answer), and that helper is replaced.
// A write whose save the caller's user cancels meanwhile
// (platform/fs/sv_savecancel.h) is cancelled in the helper too: dropped
// before it changes the file, or, when it has, its save marked past its
// point.
//
// Thread rules: create and destroy on the main thread (the helper link's
// hidden window lives there). The operations may be called from any thread;
// one unit lock holds for each whole exchange (ping, send, wait, parse), so
// the one pipe serves one request at a time. The operations reach the most
// recently created client; with none they fail.

#include "Common/com_helperprocess.h"
#include "Common/com_pipeserver.h"
#include "Common/database/sv_taglibbinding.h"

#include <memory>

class TTagLibExternal : public TTagLibLoaderBase {
public:
    static constexpr int SendTimeoutMs = 450;
    // How long a helper may leave the question whether it is still at work
    // unanswered before its request counts as failed.
    static constexpr qint64 SilenceLimitMs = 5000;
    // How long a read may take, however busy the helper says it is.
    static constexpr qint64 ReadLimitMs = 10000;

    // programDir: the folder of sonvero_helper, with or without its trailing
    // '/'; empty means AppDir. The helper starts on the first request.
    explicit TTagLibExternal(const QString& programDir = QString());
    ~TTagLibExternal() override;

    std::unique_ptr<TPipeServer> PS;
    std::unique_ptr<THelperProcess> FHelper;

private:
    friend struct TTagLibExternalAccess;
    quint64 FRequestNo = 0;
};

// Registers TTagLibExternal as the loader the binding uses in helper mode.
void RegisterTagLibExternal();
