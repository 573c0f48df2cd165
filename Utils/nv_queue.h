#pragma once

// A fixed-size ring queue that keeps the newest entries and drops the oldest
// (the listener samples of a broadcast output). Not locked: its owner makes
// sure one thread at a time uses it.

#include "Utils/nv_types.h"

#include <vector>

class EQueueError : public Exception {
public:
    using Exception::Exception;
};

template <class T>
class TNvQueue {
public:
    TNvQueue() = default;

    int Size() const { return FSize; }

    // A new size discards the content; the same size keeps it.
    void SetSize(int value)
    {
        if (value == FSize)
            return;
        FSize = value < 0 ? 0 : value;
        L.assign(static_cast<size_t>(FSize), T{});
        FStart = 0;
        FPos = -1;
    }

    void Add(const T& value)
    {
        if (FSize == 0)
            throw EQueueError(QStringLiteral("Queue size is zero."));
        const bool hadEntries = FPos >= 0;
        FPos = (FPos + 1) % FSize;
        CheckSlot(FPos);
        L[static_cast<size_t>(FPos)] = value;
        if (hadEntries && FPos == FStart)
            FStart = (FStart + 1) % FSize;
    }

    int Count() const
    {
        if (FPos < 0)
            return 0;
        return ((FPos + FSize - FStart) % FSize) + 1;
    }

    // Index counts from the oldest entry. An index outside 0..Count()-1 is an
    // error rather than a silent wrap onto another entry.
    const T& Item(int index) const { return L[static_cast<size_t>(SlotOf(index))]; }
    T& Item(int index) { return L[static_cast<size_t>(SlotOf(index))]; }
    void SetItem(int index, const T& value) { Item(index) = value; }

private:
    int SlotOf(int index) const
    {
        const int slot = FSize > 0 ? (index + FStart) % FSize : index;
        if (index < 0 || index >= Count() || slot < 0 || slot >= static_cast<int>(L.size()))
            throw EQueueError(QStringLiteral("Index out of range (%1 %2/%3/%4)")
                                  .arg(slot).arg(index).arg(FStart).arg(static_cast<int>(L.size())));
        return slot;
    }

    void CheckSlot(int slot) const
    {
        if (slot < 0 || slot >= static_cast<int>(L.size()))
            throw EQueueError(QStringLiteral("Index out of range (%1/%2)").arg(slot).arg(static_cast<int>(L.size())));
    }

    std::vector<T> L;
    int FSize = 0;
    int FStart = 0;
    int FPos = -1;
};
