#pragma once

// A message-box sink for tests: records every box and answers from a
// script.

#include "Utils/nv_messagebox.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <deque>

namespace svtest {

struct TRecordedBox {
    QString Text;
    QString Caption;
    int Flags = 0;
};

// Answers the queued replies in order; then IDNO for Yes/No boxes, IDCANCEL
// for OK/Cancel boxes and IDOK for the rest.
class TFakeMessageBoxSink : public TMessageBoxSink {
public:
    int Show(const QString& text, const QString& caption, int flags) override
    {
        Boxes.append({text, caption, flags});
        if (!Replies.empty()) {
            const int r = Replies.front();
            Replies.pop_front();
            return r;
        }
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

    std::deque<int> Replies;
    QList<TRecordedBox> Boxes;
};

} // namespace svtest
