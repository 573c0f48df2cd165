/*
 * Packs a playlist into one container line and takes such a line apart again. Building encodes
 * each entry, joins the results with bars and then sets the name parameter, which reads the old
 * parameters, strips them and writes the line anew. The readers strip the prefix and parameters
 * first, cut at the raw bars and decode last, since only encoded text is free of raw separators.
 * The prefix is cut off by length without a look at it, so callers pass only lines they know to be
 * containers.
 */
#include "Common/audio/sv_container.h"

#include <QByteArray>
#include <QUrl>

namespace {

const QLatin1StringView kPrefix("container=");
// Must stay equal to the length of kPrefix, because stripping counts characters instead of
// comparing them.
constexpr int kPrefixLength = 10;

const char* ParamKey(TContainerParamKind kind)
{
    return kind == cpColor ? "color" : "name";
}

// Blanks and control characters at both ends, as the parameter reader wants.
QString TrimControl(const QString& s)
{
    qsizetype b = 0;
    qsizetype e = s.size();
    while (b < e && s[b].unicode() <= 0x20)
        ++b;
    while (e > b && s[e - 1].unicode() <= 0x20)
        --e;
    return s.mid(b, e - b);
}

QString StrippedCopy(const QString& s)
{
    QString stripped = s;
    StripContainerEntry(stripped);
    return stripped;
}

} // namespace

QString EncodeContainerText(const QString& S)
{
    // The slash is exempted from encoding; the result is plain ASCII, so the Latin-1 conversion
    // loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(S, QByteArrayLiteral("/")));
}

QString DecodeContainerText(const QString& S)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(S.toUtf8()));
}

void ContainerParamRange(const QString& S, int& APos, int& ALen)
{
    const qsizetype bar = S.indexOf(QLatin1Char('|'));
    // The search ends at the first bar, so angle brackets in a later item are not taken for
    // parameters.
    const QStringView head = bar < 0 ? QStringView(S) : QStringView(S).left(bar);
    const qsizetype open = head.indexOf(QLatin1Char('<'));
    ALen = 0;
    if (open < 0) {
        APos = 0;
        return;
    }
    const qsizetype close = head.indexOf(QLatin1Char('>'), open);
    if (close < 0) {
        APos = 0;
        return;
    }
    // The 1-based place of "<" is also the 0-based index of the character after it. "<ab>x" gives
    // APos 1 and ALen 4: removing 4 characters from APos - 1 leaves "x", and ALen - 2 characters
    // from APos are "ab".
    APos = int(open + 1);
    ALen = int(close - open + 1);
}

void StripContainerEntry(QString& S)
{
    S.remove(0, kPrefixLength);
    int pos = 0;
    int len = 0;
    ContainerParamRange(S, pos, len);
    if (pos > 0)
        S.remove(pos - 1, len);
}

QStringList ContainerParameters(const QString& S)
{
    QString body = S.mid(kPrefixLength);
    int pos = 0;
    int len = 0;
    ContainerParamRange(body, pos, len);
    if (pos == 0)
        return {};
    // Decoding comes before the split, since the line breaks between parameters are stored as
    // escapes.
    const QString text = TrimControl(DecodeContainerText(body.mid(pos, len - 2)));
    if (text.isEmpty())
        return {};
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString& line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return lines;
}

QStringList SplitContainerItems(const QString& S)
{
    const QString stripped = StrippedCopy(S);
    QStringList items;
    // Splitting an empty string would give one empty item instead of none.
    if (stripped.isEmpty())
        return items;
    // Split first, decode after: "a%7Cb|c" is the two items "a|b" and "c".
    const QStringList parts = stripped.split(QLatin1Char('|'));
    items.reserve(parts.size());
    for (const QString& part : parts)
        items.append(DecodeContainerText(part));
    return items;
}

QString GetContainerFirstItem(const QString& S)
{
    const QString stripped = StrippedCopy(S);
    const qsizetype bar = stripped.indexOf(QLatin1Char('|'));
    return DecodeContainerText(bar < 0 ? stripped : stripped.left(bar));
}

void SetContainerParam(QString& S, TContainerParamKind AKind, const QString& AValue)
{
    QStringList params = ContainerParameters(S);
    const QString key = QLatin1String(ParamKey(AKind));
    qsizetype found = -1;
    for (qsizetype i = 0; i < params.size(); ++i) {
        const qsizetype eq = params[i].indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? params[i] : params[i].left(eq);
        // Only the first match counts, whatever its case or blanks; a new value rewrites the line
        // with the plain lower-case key.
        if (name.trimmed().compare(key, Qt::CaseInsensitive) == 0) {
            found = i;
            break;
        }
    }
    if (AValue.isEmpty()) {
        if (found >= 0)
            params.removeAt(found);
    } else if (found >= 0) {
        params[found] = key + QLatin1Char('=') + AValue;
    } else {
        params.append(key + QLatin1Char('=') + AValue);
    }

    // The parameters must have been read by now, as this removes them. The items that remain are
    // still encoded and go back as they are.
    StripContainerEntry(S);
    const QString text = params.join(QLatin1Char('\n'));
    QString rebuilt = kPrefix;
    if (!text.isEmpty())
        rebuilt += QLatin1Char('<') + EncodeContainerText(text) + QLatin1Char('>');
    S = rebuilt + S;
}

void BuildContainerPlaylist(QStringList& AList, const QString& AName)
{
    QStringList encoded;
    encoded.reserve(AList.size());
    // Starts at 1 to leave out the header. A header, "a b" and "c" with the name X become
    // "container=<name%3DX>a%20b|c".
    for (qsizetype i = 1; i < AList.size(); ++i)
        encoded.append(EncodeContainerText(AList[i]));
    QString line = kPrefix + encoded.join(QLatin1Char('|'));
    SetContainerParam(line, cpName, AName);
    AList = QStringList{QStringLiteral("#EXTM3U"), line};
}
