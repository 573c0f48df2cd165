#pragma once

// The tag library's tagger with a save that waits on a share that does not
// answer: before it writes the tags, or once it has written them.

#include "Common/database/sv_taglibbinding.h"

#include "tests/support/sv_stuckshare.h"

#include <atomic>

namespace svtest {

class TStallingTagger : public TTagLibTagger {
public:
    // Both outlive the tagger; afterWrite is read at each save.
    TStallingTagger(TStuckShare& share, const std::atomic<bool>& afterWrite) : FShare(share), FAfterWrite(afterWrite) {}

    bool SaveToFile(const QString& FileName) override
    {
        if (!FAfterWrite)
            FShare.Enter();
        const bool ok = TTagLibTagger::SaveToFile(FileName);
        if (FAfterWrite)
            FShare.Enter();
        return ok;
    }

private:
    TStuckShare& FShare;
    const std::atomic<bool>& FAfterWrite;
};

} // namespace svtest
