#pragma once

// The user tag vocabulary: the tags users attach to tracks (moods,
// rotations), each with a display colour, kept in "tagslist.lst" of the data
// folder (GetTagsListFile, Common/com_settings.h). Painting of tag chips and
// the tag forms live in Common/database/forms; this unit has no widgets.
//
// Tag list file: INI text, one section per tag (the section name is the tag
// name) with the key "Color", the colour as a decimal integer (read also in
// hexadecimal with "$" or "0x"; missing or invalid gives white). The order of
// the sections is the vocabulary's order, which every list and chip row
// follows. Read with a byte-order mark (UTF-8, UTF-16), else as UTF-8, else
// in the ANSI code page; written as UTF-8 with a byte-order mark. A section
// that appears twice (also in another case) is one tag, with the colour of
// its first "Color".
//
// Tag string of a track (TPlaylistEntry::TagsList): the names joined by TAB;
// a name that holds a double quote is written in double quotes with inner
// quotes doubled (JoinTagsString / SplitTagsString). The Contains* tests split
// at TAB only and compare the raw pieces, case-sensitive.
//
// Thread rules: main thread. The position file and the form hook are set once
// at start-up (InstallTagSettingsHooks before InitSettings) and then only
// read.

#include "Utils/nv_colors.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QObject;

struct TSVTrackTag {
    QString Name;
    TColor Color = clWhite;
};
using TSVTrackTags = QList<TSVTrackTag>;

// Runs when a tag form is shown (the translation of its captions).
using TInitTagFormCallback = std::function<void(QObject* form)>;

// Tag name to colour; names compare without regard to case. Of two names
// that differ only in case the first one inserted counts.
class TTagColors {
public:
    void Clear() { FColors.clear(); }
    void Insert(const QString& name, TColor color);
    bool Contains(const QString& name) const { return FColors.contains(Key(name)); }
    TColor Value(const QString& name, TColor def = clWhite) const { return FColors.value(Key(name), def); }
    int Count() const { return int(FColors.size()); }

private:
    static QString Key(const QString& name) { return name.toCaseFolded(); }
    QHash<QString, TColor> FColors;
};

// The delimited-text rule of the tag strings (TAB, strict, double quotes):
// a piece that starts with '"' runs to the closing quote ("" inside is one
// quote); a TAB at the very end adds an empty piece; an empty string gives no
// pieces.
QStringList SplitTagsString(const QString& s);
// The reverse: names holding '"' or TAB are quoted; a single empty name is "".
QString JoinTagsString(const QStringList& tags);

class TSVTags {
public:
    TSVTags() = delete;

    // The vocabulary of fileName in file order; empty when the file is
    // missing (readOk true). A file that exists and cannot be read is shown
    // as "Unable to load list of tags: <error>" and gives an empty vocabulary
    // with readOk false, so that no caller writes it over the user's file.
    static TSVTrackTags LoadSVTrackTags(const QString& fileName, bool* readOk = nullptr);
    // Replaces the whole file (UTF-8 with a byte-order mark): one section per
    // tag in list order, the name without "[", "]" and line breaks, the key
    // "Color" only. The old file stays until the new one is complete. Raises
    // Exception with the error text when it cannot be written.
    static void SaveSVTrackTags(const QString& fileName, const TSVTrackTags& tags);
    // Name to colour from LoadSVTrackTags(fileName).
    static TTagColors GetTagColors(const QString& fileName);
    static TTagColors TagColors(const TSVTrackTags& tags);
    static QStringList TagNames(const TSVTrackTags& tags);

    // White text on chips whose luminance (ColorLuminance) is below 150,
    // black otherwise.
    static TColor GetTrackTagFontColor(TColor backColor);

    // True for an empty search; else every searched name is a piece of
    // track.
    static bool ContainsAllTags(const QStringList& search, const QString& track);
    // True for an empty search; else at least one searched name is a piece.
    static bool ContainsAnyTags(const QStringList& search, const QString& track);
    // True for an empty search or a track string that is blank (spaces and
    // control characters); else no searched name is a piece.
    static bool ContainsNoneOfTags(const QStringList& search, const QString& track);

    // Rewrites tags into the order of tagsList, spelled as there, each tag
    // once (without regard to case); tags not in tagsList are dropped.
    static void SortTagsStringList(QStringList& tags, const QStringList& tagsList);

    // The tag forms' position file ("windowpos.ini"); empty until start-up
    // sets it, and then sizes are neither read nor stored.
    static QString TagsFormPosFile();
    static void SetTagsFormPosFile(const QString& fileName);
    // "W" and "H" of section in the position file; width and height keep
    // their values where the file or the key is missing. False when no file
    // is set.
    static bool ReadFormSize(const QString& section, int& width, int& height);
    // Stores "W" and "H" at once; false when no file is set or it cannot be
    // written.
    static bool WriteFormSize(const QString& section, int width, int height);

    static void SetInitFormCallback(const TInitTagFormCallback& callback);
    // Runs the registered hook with form; nothing when none is registered.
    static void CallInitFormCallback(QObject* form);

    // Connects the two start-up hooks of SettingsStartHooks: the position
    // file and the form hook. Programs call it before InitSettings.
    static void InstallTagSettingsHooks();
};
