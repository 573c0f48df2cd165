#pragma once

// The saved state of a playlist: per entry, in playlist order, whether it
// was played or came from a scheduled event, and its edited points. The
// player writes it beside the playlist as the binary component stream
// (".state", signature "TPF0"); this system only reads it, with
// LoadPlaylistState when a playlist is restored.
//
// Stream defaults: the five points -1 (not edited), Level 0, the flags
// false; a key that the stream leaves out keeps its default.
//
// Thread rules: a state object belongs to the thread that reads it.

#include "Common/com_streamtypes.h"

#include <QString>

class TPlaylistStateItem : public TCollectionItem {
    Q_OBJECT
    Q_CLASSINFO("default:Played", "False")
    Q_CLASSINFO("default:Scheduled", "False")
    Q_CLASSINFO("default:CueIn", "-1")
    Q_CLASSINFO("default:FadeIn", "-1")
    Q_CLASSINFO("default:FadeOut", "-1")
    Q_CLASSINFO("default:CueOut", "-1")
    Q_CLASSINFO("default:Mix", "-1")
    Q_PROPERTY(bool Played MEMBER Played)
    Q_PROPERTY(bool Scheduled MEMBER Scheduled)
    Q_PROPERTY(int CueIn MEMBER CueIn)
    Q_PROPERTY(int FadeIn MEMBER FadeIn)
    Q_PROPERTY(int FadeOut MEMBER FadeOut)
    Q_PROPERTY(int CueOut MEMBER CueOut)
    Q_PROPERTY(int Mix MEMBER Mix)
    Q_PROPERTY(double Level MEMBER Level)

public:
    using TCollectionItem::TCollectionItem;

    bool Played = false;
    bool Scheduled = false;
    qint32 CueIn = -1;   // ms
    qint32 FadeIn = -1;  // ms, end of the fade-in
    qint32 FadeOut = -1; // ms, start of the fade-out
    qint32 CueOut = -1;  // ms
    qint32 Mix = -1;     // ms
    double Level = 0;
};

class TPlaylistStateItemCol : public TItemCollection<TPlaylistStateItem> {
    Q_OBJECT
public:
    using TItemCollection::TItemCollection;
};

class TPlaylistState : public QObject {
    Q_OBJECT
    Q_PROPERTY(TPlaylistStateItemCol* C READ C)

public:
    explicit TPlaylistState(QObject* parent = nullptr);

    // One item per playlist entry, in playlist order.
    TPlaylistStateItemCol* C() const { return FC; }

private:
    TPlaylistStateItemCol* FC; // owned (child)
};

// Reads a ".state" file into state (LoadComponentFromFile of
// Common/com_settingsfile.h). state's items are removed first, so afterwards
// it holds the file's items or, after an error, none. A state belongs to a
// playlist of a known length: a file with more than maxItems items is not
// read on (it could not apply), so its size bounds neither time nor memory.
// Raises EStreamError when the file cannot be read, ends early or is larger
// than any state file, EParserError when it is no playlist state or has more
// than maxItems items.
void LoadPlaylistState(TPlaylistState* state, const QString& fileName, qsizetype maxItems);
// The same over the bytes of a state file.
void ReadPlaylistState(TPlaylistState* state, const QByteArray& data, qsizetype maxItems);
