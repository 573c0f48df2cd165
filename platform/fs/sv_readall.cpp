#include "platform/fs/sv_readall.h"

#include <QIODevice>

#include <algorithm>

QByteArray ReadAtMost(QIODevice& device, qint64 maxBytes, bool* ok)
{
    constexpr qint64 kPiece = 64 * 1024;
    QByteArray data;
    const qint64 limit = maxBytes + 1;
    // A known size is the best guess: what is left and one byte more to see
    // the end. Beyond it (a file that grows, a pipe) pieces of 64 KiB.
    const qint64 expected = device.isSequential() ? -1 : device.size() - device.pos();
    bool good = true;
    while (data.size() < limit) {
        qint64 want = expected >= data.size() ? expected - data.size() + 1 : kPiece;
        want = std::min(want, limit - data.size());
        const qsizetype at = data.size();
        data.resize(at + qsizetype(want));
        const qint64 n = device.read(data.data() + at, want);
        if (n <= 0) {
            data.resize(at);
            good = n == 0; // 0: the end, -1: an error
            break;
        }
        data.resize(at + qsizetype(n));
    }
    if (ok)
        *ok = good;
    return data;
}
