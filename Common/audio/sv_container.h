#pragma once

// Container entries: a whole list of playlist entries packed into one
// playlist line, so that the player handles a group (an advertisement
// block, say) as one item with an optional display name and colour.
//
// The line:
//   "container="                       the prefix (10 characters)
//   [ "<" encoded parameters ">" ]     optional
//   encoded item "|" encoded item ...  no "|" after the last item
// The parameter text is "key=value" lines joined by line breaks (no
// trailing one); the keys are "name" and "color".
//
// Encoding is percent-encoding of the UTF-8 bytes of everything but the
// unreserved characters (letters, digits, "-", ".", "_", "~") and "/", so
// "|", "<", ">", "%", "+", blanks and line breaks never stand raw inside an
// item or the parameters. Decoding undoes every percent-escape ("+" stays a
// "+").
//
// All three programs read containers; only the scheduler builds them.
//
// Thread rules: plain functions of their arguments, any thread.

#include <QString>
#include <QStringList>

enum TContainerParamKind {
    cpName = 0,  // "name"
    cpColor = 1, // "color"
};

// The parameter part of S, looking at S up to its first "|" (all of S
// without one): APos is the 1-based position of the first "<", 0 when there
// is none or when no ">" follows it there; ALen is the length from "<" to
// the first ">" inclusive (0 without a "<").
void ContainerParamRange(const QString& S, int& APos, int& ALen);

// Removes the prefix (the first 10 characters) and then the parameter part
// when ContainerParamRange finds one.
void StripContainerEntry(QString& S);

// The decoded parameter lines; empty when S has none. The decoded text is
// trimmed of blanks and control characters at both ends first.
QStringList ContainerParameters(const QString& S);

// The decoded items of S, in order; an entry without items gives none.
QStringList SplitContainerItems(const QString& S);

// The decoded first item; empty when there is none.
QString GetContainerFirstItem(const QString& S);

// Sets the parameter of AKind to AValue (replacing it, or adding it after
// the others); an empty AValue removes it. S is rebuilt with its items
// unchanged; without any parameter left the "<...>" part goes away.
void SetContainerParam(QString& S, TContainerParamKind AKind, const QString& AValue);

// AList is a playlist whose first line is its header. Replaces it by
// "#EXTM3U" and one container line holding the former lines from the
// second on, each encoded, with the parameter "name" set to AName (no
// parameter part when AName is empty).
void BuildContainerPlaylist(QStringList& AList, const QString& AName);

// The two halves of the encoding (exposed for the tests and the readers).
QString EncodeContainerText(const QString& S);
QString DecodeContainerText(const QString& S);
