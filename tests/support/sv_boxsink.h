#pragma once

// A message-box sink for tests: records every box and answers from a
// script.

#include "Utils/nv_messagebox.h"
#include "Utils/nv_thread.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <optional>

namespace svtest {

struct TRecordedBox {
    QString Text;
    QString Caption;
    int Flags = 0;
    bool OnMainThread = false;
};

// Answers the queued replies in order; then Answer when it is set, else
// IDNO for Yes/No boxes, IDCANCEL for OK/Cancel boxes and IDOK for the rest.
class TFakeMessageBoxSink : public TMessageBoxSink {
public:
    TFakeMessageBoxSink() = default;
    explicit TFakeMessageBoxSink(int answer) : Answer(answer) {}

    int Show(const QString& text, const QString& caption, int flags) override
    {
        Boxes.append({text, caption, flags, IsMainThread()});
        if (!Replies.empty()) {
            const int r = Replies.front();
            Replies.pop_front();
            return r;
        }
        if (Answer)
            return *Answer;
        switch (flags & MB_TYPEMASK) {
        case MB_YESNO:
        case MB_YESNOCANCEL: return IDNO;
        case MB_OKCANCEL: return IDCANCEL;
        default: return IDOK;
        }
    }

    bool Saw(const QString& textPart) const
    {
        for (const TRecordedBox& b : Boxes)
            if (b.Text.contains(textPart))
                return true;
        return false;
    }

    // Each box as "caption: text".
    QStringList Shown() const
    {
        QStringList shown;
        for (const TRecordedBox& b : Boxes)
            shown << b.Caption + QStringLiteral(": ") + b.Text;
        return shown;
    }
    QStringList Texts() const
    {
        QStringList texts;
        for (const TRecordedBox& b : Boxes)
            texts << b.Text;
        return texts;
    }
    QStringList Captions() const
    {
        QStringList captions;
        for (const TRecordedBox& b : Boxes)
            captions << b.Caption;
        return captions;
    }
    QList<int> Flags() const
    {
        QList<int> flags;
        for (const TRecordedBox& b : Boxes)
            flags << b.Flags;
        return flags;
    }

    std::deque<int> Replies;
    std::optional<int> Answer;
    QList<TRecordedBox> Boxes;
};

} // namespace svtest
