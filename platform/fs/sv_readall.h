#pragma once

// Whole-file reads with a size limit.
//
// QIODevice::read(n) sets aside n bytes before it reads anything, so
// "read(limit + 1)" costs the whole limit on every call, however small the
// file. ReadAtMost grows its buffer with the bytes that come instead.

#include <QByteArray>

class QIODevice;

// Reads device from its current position to its end, but never more than
// maxBytes + 1 bytes (one more than allowed, so the caller can tell a source
// that is over the limit, also one that grew after a size check). *ok is
// false when the device reported an error.
QByteArray ReadAtMost(QIODevice& device, qint64 maxBytes, bool* ok = nullptr);
