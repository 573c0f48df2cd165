/*
 * Turns the properties of a QObject into indented text and sets them again from that text or from
 * a binary stream. Writing walks the meta-object and appends lines to one string, leaving out
 * values that equal their default. Reading has two stages: a parser builds a tree of names and
 * values, then one applier, shared by both forms, looks up each name in the object and converts
 * the value. A syntax error or a wrong class raises before the object is touched; a key that does
 * not fit is only noted as skipped. What the writer emits and what the text parser accepts must be
 * changed together.
 */
#include "Common/com_settingsfile.h"

// The text and binary forms of a settings object.

#include "platform/fs/sv_atomicfile.h"
#include "platform/fs/sv_fdio.h"
#include "platform/fs/sv_readall.h"
#include "platform/fs/sv_regularfile.h"

#include "Common/com_secrets.h"
#include "Common/com_settings.h"
#include "Common/com_streamtypes.h"
#include "Utils/nv_ansi.h"
#include "Utils/nv_messagebox.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QObject>
#include <QStringDecoder>
#include <QVariant>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Counts characters of the source text, not of the output, so a line full of "#" codes comes out
// much longer than 64 columns.
constexpr int kLineLength = 64;
// Guards the writer against objects that point back at their owner, and both
// parsers against streams nested deeper than any settings object is.
constexpr int kMaxNesting = 32;

// ---------------------------------------------------------------------------
// Colours

struct TColorName {
    TColor Value;
    const char* Name;
};

// Both directions search from the top. Where two names stand for one value, the upper one is what
// gets written, while either is understood on reading.
const TColorName kColorNames[] = {
    {clBlack, "clBlack"},
    {clMaroon, "clMaroon"},
    {clGreen, "clGreen"},
    {clOlive, "clOlive"},
    {clNavy, "clNavy"},
    {clPurple, "clPurple"},
    {clTeal, "clTeal"},
    {clGray, "clGray"},
    {clSilver, "clSilver"},
    {clRed, "clRed"},
    {clLime, "clLime"},
    {clYellow, "clYellow"},
    {clBlue, "clBlue"},
    {clFuchsia, "clFuchsia"},
    {clAqua, "clAqua"},
    {clWhite, "clWhite"},
    {clMoneyGreen, "clMoneyGreen"},
    {clSkyBlue, "clSkyBlue"},
    {clCream, "clCream"},
    {clMedGray, "clMedGray"},
    {clNone, "clNone"},
    {clDefault, "clDefault"},
    {clScrollBar, "clScrollBar"},
    {clBackground, "clBackground"},
    {clActiveCaption, "clActiveCaption"},
    {clInactiveCaption, "clInactiveCaption"},
    {clMenu, "clMenu"},
    {clWindow, "clWindow"},
    {clWindowFrame, "clWindowFrame"},
    {clMenuText, "clMenuText"},
    {clWindowText, "clWindowText"},
    {clCaptionText, "clCaptionText"},
    {clActiveBorder, "clActiveBorder"},
    {clInactiveBorder, "clInactiveBorder"},
    {clAppWorkSpace, "clAppWorkSpace"},
    {clHighlight, "clHighlight"},
    {clHighlightText, "clHighlightText"},
    {clBtnFace, "clBtnFace"},
    {clBtnShadow, "clBtnShadow"},
    {clGrayText, "clGrayText"},
    {clBtnText, "clBtnText"},
    {clInactiveCaptionText, "clInactiveCaptionText"},
    {clBtnHighlight, "clBtnHighlight"},
    {cl3DDkShadow, "cl3DDkShadow"},
    {cl3DLight, "cl3DLight"},
    {clInfoText, "clInfoText"},
    {clInfoBk, "clInfoBk"},
    {clHotLight, "clHotLight"},
    {clGradientActiveCaption, "clGradientActiveCaption"},
    {clGradientInactiveCaption, "clGradientInactiveCaption"},
    {clMenuHighlight, "clMenuHighlight"},
    {clMenuBar, "clMenuBar"},
};

// ---------------------------------------------------------------------------
// Property kinds

enum class TKind { Plain, Color, DateTime, Currency, Secret };

// The kind comes from a class info entry "kind:<property>" of the settings class, because the C++
// type alone cannot tell a colour from a plain int or a date from a plain double. An unknown word
// counts as Plain.
TKind PropertyKind(const QMetaObject* mo, const char* name)
{
    const int i = mo->indexOfClassInfo(QByteArray("kind:").append(name).constData());
    if (i < 0)
        return TKind::Plain;
    const char* value = mo->classInfo(i).value();
    if (qstricmp(value, "color") == 0)
        return TKind::Color;
    if (qstricmp(value, "datetime") == 0)
        return TKind::DateTime;
    if (qstricmp(value, "currency") == 0)
        return TKind::Currency;
    if (qstricmp(value, "secret") == 0)
        return TKind::Secret;
    return TKind::Plain;
}

// No entry and an empty entry are different results: nullopt leaves the writer with its own rule
// for empty values, while an empty text is a declared default that gets compared.
std::optional<QString> StorageDefault(const QMetaObject* mo, const char* name)
{
    const int i = mo->indexOfClassInfo(QByteArray("default:").append(name).constData());
    if (i < 0)
        return std::nullopt;
    return QString::fromUtf8(mo->classInfo(i).value());
}

// Qt numbers inherited properties first, so indexes below the QObject count, such as objectName,
// are not settings.
bool IsFirstOwnProperty(int index)
{
    return index >= QObject::staticMetaObject.propertyCount();
}

// Key names in the files are case-insensitive; an exact match is tried first.
int FindProperty(const QMetaObject* mo, const QString& name)
{
    const int exact = mo->indexOfProperty(name.toUtf8().constData());
    // An exact hit on a property of QObject itself ends the search with -1, so a file cannot set
    // objectName through a key.
    if (exact >= 0)
        return IsFirstOwnProperty(exact) ? exact : -1;
    // Runs over own properties only. If two names differ just in case, the one with the lower
    // index wins here, but an exact spelling has already been served above.
    for (int i = QObject::staticMetaObject.propertyCount(); i < mo->propertyCount(); ++i) {
        if (name.compare(QLatin1String(mo->property(i).name()), Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// Enumerations and flags are read and built through their raw bytes, which
// works for every underlying size.
qint64 RawEnumValue(const QVariant& v)
{
    const void* d = v.constData();
    switch (v.metaType().sizeOf()) {
    case 1: return *static_cast<const qint8*>(d);
    case 2: return *static_cast<const qint16*>(d);
    case 8: return *static_cast<const qint64*>(d);
    default: return *static_cast<const qint32*>(d);
    }
}

// QVariant copies as many bytes from the pointer as the type is wide, so the value is first
// narrowed to an integer of exactly that width.
QVariant MakeEnumVariant(QMetaType mt, qint64 value)
{
    switch (mt.sizeOf()) {
    case 1: {
        const qint8 x = qint8(value);
        return QVariant(mt, &x);
    }
    case 2: {
        const qint16 x = qint16(value);
        return QVariant(mt, &x);
    }
    case 8: return QVariant(mt, &value);
    default: {
        const qint32 x = qint32(value);
        return QVariant(mt, &x);
    }
    }
}

// Leaves the output value untouched when no key matches.
bool EnumKeyToValue(const QMetaEnum& e, const QString& key, int* value)
{
    for (int i = 0; i < e.keyCount(); ++i) {
        if (key.compare(QLatin1String(e.key(i)), Qt::CaseInsensitive) == 0) {
            *value = e.value(i);
            return true;
        }
    }
    return false;
}

// v & (v - 1) removes the lowest set bit: 4 & 3 is 0, so 4 is a single bit; 6 & 5 is 4, so 6 is a
// combination. The unsigned arithmetic keeps the subtraction defined for the smallest int.
bool IsSingleBit(int v)
{
    return v != 0 && (unsigned(v) & (unsigned(v) - 1)) == 0;
}

struct TStyleName {
    int Bit;
    const char* Name;
};
// The writer lists the styles in this order, and FontPart looks names up in the same table, so a
// new style needs one entry here for both directions.
const TStyleName kStyleNames[] = {
    {fsBold, "fsBold"}, {fsItalic, "fsItalic"}, {fsUnderline, "fsUnderline"}, {fsStrikeOut, "fsStrikeOut"}};

// ---------------------------------------------------------------------------
// Value texts

QString Indent(int level)
{
    return QString(level * 2, QLatin1Char(' '));
}

// Printable ASCII without the quote. Everything else is written as a "#" code, which keeps text
// values pure ASCII and means no quote has to be doubled.
bool IsPlainChar(QChar c)
{
    const char16_t u = c.unicode();
    return u >= 32 && u <= 126 && u != u'\'';
}

// level is the level of the key's line; a long text continues one deeper.
QString TextValue(const QString& w, int level)
{
    // The loop below looks at the first character before it tests the length, so an empty text
    // must leave here.
    if (w.isEmpty())
        return QStringLiteral("''");
    const QString newLine = QLatin1Char('\n') + Indent(level + 1);
    const qsizetype length = w.size();
    QString out;
    // A text of exactly 64 characters stays on the key's line; from 65 on it starts on a line of
    // its own.
    if (length > kLineLength)
        out += newLine;
    qsizetype i = 0, lineStart = 0;
    // Each pass writes one quoted run or one character code. Example: It's becomes 'It'#39's',
    // with no blanks between the pieces, since the parser joins only pieces that touch.
    do {
        bool lineBreak = false;
        if (IsPlainChar(w[i])) {
            const qsizetype j = i;
            do
                ++i;
            while (i < length && IsPlainChar(w[i]) && i - lineStart < kLineLength);
            // A run stops when the line is full. 100 plain characters give a piece of 64, then "
            // +" and a new line, then a piece of 36.
            lineBreak = i - lineStart >= kLineLength;
            out += QLatin1Char('\'') + w.mid(j, i - j) + QLatin1Char('\'');
        } else {
            // Works on UTF-16 units, so a character beyond the basic plane gives two codes:
            // U+1F600 is written #55357#56832, and the parser puts the pair together again by
            // appending both units.
            out += QLatin1Char('#') + QString::number(w[i].unicode());
            ++i;
            lineBreak = i - lineStart >= kLineLength;
        }
        // Without the length test a text that ends exactly at a full line would close with a "+"
        // that has nothing after it, which the parser rejects.
        if (lineBreak && i < length) {
            out += QStringLiteral(" +") + newLine;
            lineStart = i;
        }
    } while (i < length);
    return out;
}

QString ToQString(const char* begin, const char* end)
{
    return QString::fromLatin1(begin, end - begin);
}

// 16 significant digits, then 18 decimals: 1/3 -> 0.333333333333333300.
// Values of 1e16 and more keep the scientific form. Non-finite values have no
// stored form and count as 0.
QString DoubleValue(double v)
{
    if (!std::isfinite(v))
        v = 0;
    char buf[64];
    // Below this limit the exponent is at most 15, so the integer part takes at most the 16 digits
    // there are, and the substr calls further down stay in range.
    if (std::fabs(v) >= 1e16) {
        const auto r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific, 15);
        return ToQString(buf, r.ptr).toUpper();
    }
    const auto r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific, 15);
    // Example 1234.5: the text is 1.234500000000000e+03, the exponent 3, and four of the sixteen
    // digits go to the integer part, giving 1234.500000000000000000.
    std::string s(buf, r.ptr); // [-]d.ddddddddddddddde[+-]xx
    const bool negative = s[0] == '-';
    if (negative)
        s.erase(0, 1);
    const size_t ePos = s.find('e');
    const int exponent = std::stoi(s.substr(ePos + 1));
    const std::string digits = s.substr(0, 1) + s.substr(2, ePos - 2);

    std::string intPart, frac;
    const int intDigits = exponent + 1;
    // For values below 1 the exponent is negative and zeros are put before the digits. 1/3 has
    // exponent -1, which makes intDigits 0 and adds no zero; 0.05 has exponent -2 and gets one.
    if (intDigits <= 0) {
        intPart = "0";
        frac = std::string(size_t(-intDigits), '0') + digits;
    } else {
        intPart = digits.substr(0, size_t(intDigits));
        frac = digits.substr(size_t(intDigits));
    }
    if (frac.size() > 18) {
        // The first digit cut off decides the rounding. 6.666666666666667e-05 has 20 decimals
        // here; the nineteenth is 6, so the result is 0.000066666666666667.
        const bool up = frac[18] >= '5';
        frac.resize(18);
        if (up) {
            // Integer part and decimals are joined so that a carry can run through trailing nines
            // across the decimal point.
            std::string all = intPart + frac;
            int k = int(all.size()) - 1;
            while (k >= 0 && all[size_t(k)] == '9')
                all[size_t(k--)] = '0';
            if (k >= 0)
                ++all[size_t(k)];
            else
                all.insert(0, "1");
            // Splits from the right end, because the number of decimals is fixed at 18 while a
            // carry may lengthen the front.
            intPart = all.substr(0, all.size() - 18);
            frac = all.substr(all.size() - 18);
        }
    } else {
        frac.append(18 - frac.size(), '0');
    }
    // A small negative value can round to nothing: -1e-20 leaves eighteen zeros, and the sign is
    // dropped so that no "-0" is written.
    const bool zero = intPart.find_first_not_of('0') == std::string::npos
                      && frac.find_first_not_of('0') == std::string::npos;
    return QString::fromLatin1((negative && !zero ? "-" : "") + intPart + "." + frac);
}

// Without a precision, to_chars gives the shortest text that reads back as the same value of type
// T, so a float 0.1 is written 0.1s and not with the digits it would show as a double. The suffix
// is 's' for single, 'c' for currency and 'd' for date. Non-finite values are written as 0.
template <class T>
QString ShortestValue(T v, char suffix)
{
    if (!std::isfinite(v))
        v = 0;
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof(buf), v);
    return ToQString(buf, r.ptr) + QLatin1Char(suffix);
}

// A colour without a name is written as a signed decimal number, a form that the applier's Color
// accepts as well.
QString ColorValue(int color)
{
    const QString ident = ColorToIdent(color);
    return ident.isEmpty() ? QString::number(color) : ident;
}

QString SetValue(const QStringList& idents)
{
    return QLatin1Char('[') + idents.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Bold and italic together give [fsBold, fsItalic]; no style gives [], which reads back as 0.
QString FontStyleValue(int style)
{
    QStringList names;
    for (const TStyleName& s : kStyleNames) {
        if (style & s.Bit)
            names << QLatin1String(s.Name);
    }
    return SetValue(names);
}

// Tests whether a text can stand unquoted in the file and come back from the parser as one symbol.
bool IsIdentifier(const QString& s)
{
    if (s.isEmpty() || s[0].isDigit())
        return false;
    for (QChar c : s) {
        if (!(c.isLetterOrNumber() || c == u'_'))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Writer

class TWriter {
public:
    // Grows through the whole walk. It is never cleared, so a writer serves one root object.
    QString Out;

    // The frame is "object Name: Class", or "object Class" when the object has no name, then the
    // keys one level in, then "end". The parser tells the two heads apart by the colon.
    void Root(const QObject* obj)
    {
        Out += QStringLiteral("object ");
        if (!obj->objectName().isEmpty())
            Out += obj->objectName() + QStringLiteral(": ");
        Out += QLatin1String(obj->metaObject()->className()) + QLatin1Char('\n');
        Properties(obj, QString(), 1, 0);
        Out += QStringLiteral("end\n");
    }

private:
    void Line(int level, const QString& name, const QString& value)
    {
        Out += Indent(level) + name + QStringLiteral(" = ") + value + QLatin1Char('\n');
    }

    // prefix: "Sub." for the keys of a nested object; depth counts nested
    // objects for the cycle guard.
    void Properties(const QObject* obj, const QString& prefix, int level, int depth)
    {
        // An object that points back at its owner would recurse without end; past the limit the
        // branch is left out silently and the rest is still written.
        if (depth > kMaxNesting)
            return;
        const QMetaObject* mo = obj->metaObject();
        for (int i = QObject::staticMetaObject.propertyCount(); i < mo->propertyCount(); ++i)
            Property(obj, mo->property(i), prefix, level, depth);
    }

    void Property(const QObject* obj, const QMetaProperty& p, const QString& prefix, int level, int depth)
    {
        if (!p.isStored() || !p.isReadable())
            return;
        const QString name = prefix + QLatin1String(p.name());
        const QMetaType mt = p.metaType();
        const QVariant v = p.read(obj);

        // Object properties are handled before the test for a setter, because the child is changed
        // in place and its pointer property may well be read-only.
        if (mt.flags() & QMetaType::PointerToQObject) {
            const QObject* child = v.value<QObject*>();
            if (!child)
                return;
            if (const auto* collection = qobject_cast<const TCollection*>(child))
                Collection(collection, name, level, depth);
            else
                Properties(child, name + QLatin1Char('.'), level, depth + 1);
            return;
        }
        // A value that cannot be set again is not written, since the applier refuses keys without
        // a setter.
        if (!p.isWritable())
            return;

        if (mt == QMetaType::fromType<QStringList>()) {
            const QStringList list = v.toStringList();
            // An empty list leaves no key at all, so reading the file keeps whatever list the
            // object holds at that moment.
            if (list.isEmpty())
                return;
            QString value = QStringLiteral("(");
            // The elements are separated by line breaks alone. A long element may itself run over
            // several lines, which the "+" at each line end keeps together.
            for (const QString& s : list)
                value += QLatin1Char('\n') + Indent(level + 1) + TextValue(s, level + 1);
            Line(level, name + QStringLiteral(".Strings"), value + QLatin1Char(')'));
            return;
        }
        if (mt == QMetaType::fromType<TFontSetting>()) {
            const auto font = v.value<TFontSetting>();
            // The charset is written unquoted. Anything that is neither a number nor an identifier
            // would break the syntax of the whole file, so the standard name takes its place.
            const QString charset = font.Charset.trimmed();
            bool numeric = false;
            charset.toInt(&numeric);
            // A font gives five keys, written without looking at defaults. On reading each one
            // replaces just its own part.
            Line(level, name + QStringLiteral(".Charset"),
                 numeric || IsIdentifier(charset) ? charset : QStringLiteral("DEFAULT_CHARSET"));
            Line(level, name + QStringLiteral(".Color"), ColorValue(font.Color));
            Line(level, name + QStringLiteral(".Height"), QString::number(font.Height));
            Line(level, name + QStringLiteral(".Name"), TextValue(font.Name, level));
            Line(level, name + QStringLiteral(".Style"), FontStyleValue(font.Style));
            return;
        }

        const QMetaObject* mo = obj->metaObject();
        const TKind kind = PropertyKind(mo, p.name());
        QString text;
        bool emptyValue = false; // "" or 0.0: left out unless a storage default says otherwise
        bool plainTextMatches = false;
        // The storage default is compared with the text form of the value. For strings that form
        // is quoted, so a default given as plain text is also compared with the bare string.
        const std::optional<QString> storageDefault = StorageDefault(mo, p.name());

        if (p.isEnumType()) {
            const QMetaEnum e = p.enumerator();
            const qint64 raw = RawEnumValue(v);
            if (p.isFlagType()) {
                QStringList idents;
                for (int k = 0; k < e.keyCount(); ++k) {
                    // Combined and zero keys of the flag type are passed over, so each set bit is
                    // named by its own key and not a second time by a mask that contains it.
                    if (IsSingleBit(e.value(k)) && (raw & e.value(k)))
                        idents << QLatin1String(e.key(k));
                }
                text = SetValue(idents);
            } else {
                const char* key = e.valueToKey(int(raw));
                text = key ? QLatin1String(key) : QString::number(raw);
            }
        } else {
            switch (mt.id()) {
            case QMetaType::QString: {
                const QString s = v.toString();
                emptyValue = s.isEmpty();
                // Secrets leave before the default handling below: an empty one gives no key, any
                // other goes through ProtectSecret first, so that its clear text does not enter
                // the output.
                if (kind == TKind::Secret) {
                    if (emptyValue)
                        return;
                    Line(level, name, TextValue(ProtectSecret(s), level));
                    return;
                }
                text = TextValue(s, level);
                plainTextMatches = storageDefault && s == *storageDefault;
                break;
            }
            case QMetaType::Int:
                text = kind == TKind::Color ? ColorValue(v.toInt()) : QString::number(v.toInt());
                break;
            case QMetaType::UInt: text = QString::number(v.toUInt()); break;
            case QMetaType::LongLong: text = QString::number(v.toLongLong()); break;
            case QMetaType::ULongLong: text = QString::number(v.toULongLong()); break;
            case QMetaType::Bool: text = v.toBool() ? QStringLiteral("True") : QStringLiteral("False"); break;
            case QMetaType::Double: {
                const double d = v.toDouble();
                if (kind == TKind::DateTime) {
                    // Dates and currency amounts do not set emptyValue, so a zero is written, as
                    // 0d or 0c, unless a storage default matches.
                    text = ShortestValue(d, 'd');
                } else if (kind == TKind::Currency) {
                    text = ShortestValue(d, 'c');
                } else {
                    text = DoubleValue(d);
                    // Non-finite counts as empty because DoubleValue would write it as 0.
                    emptyValue = !std::isfinite(d) || d == 0;
                }
                break;
            }
            case QMetaType::Float: text = ShortestValue(v.toFloat(), 's'); break;
            default:
                // Only this key is lost; the walk goes on with the next property.
                qWarning("Settings: key %s of %s has a type the settings files cannot hold", p.name(),
                         mo->className());
                return;
            }
        }

        // A declared default replaces the rule for empty values: with the default "abc" an empty
        // string is written as ''. A left-out key is not touched on reading, so the declared
        // default has to equal what the constructor sets. Without a declaration, numbers such as
        // an int 0 and False are still written.
        if (storageDefault) {
            if (text == *storageDefault || plainTextMatches)
                return;
        } else if (emptyValue) {
            return;
        }
        Line(level, name, text);
    }

    void Collection(const TCollection* collection, const QString& name, int level, int depth)
    {
        if (collection->Count() == 0) {
            Line(level, name, QStringLiteral("<>"));
            return;
        }
        Out += Indent(level) + name + QStringLiteral(" = <");
        // Items carry no name and no class, only their keys, relative to the item. Their order in
        // the file is their order in the collection, and each item counts as one more nesting
        // level for the cycle guard.
        for (int i = 0; i < collection->Count(); ++i) {
            Out += QLatin1Char('\n') + Indent(level + 1) + QStringLiteral("item\n");
            Properties(collection->Item(i), QString(), level + 2, depth + 1);
            Out += Indent(level + 1) + QStringLiteral("end");
        }
        Out += QStringLiteral(">\n");
    }
};

// ---------------------------------------------------------------------------
// Parser: the whole text becomes a tree before anything is applied.

struct TProp;

// One node type for both parsers. Type says which of the other fields hold the value; the rest
// keep their defaults and mean nothing.
struct TValue {
    enum TType { vInteger, vFloat, vString, vIdent, vSet, vList, vCollection, vBinary };
    TType Type = vInteger;
    qint64 Int = 0;
    double Float = 0;
    char Suffix = 0;          // vFloat: 0, 's', 'c' or 'd'
    QString Text;             // vString, vIdent, vBinary (hex digits)
    QStringList Idents;       // vSet
    std::vector<TValue> List; // vList
    // TProp is only declared at this point. std::vector allows an incomplete element type in a
    // member, which is what lets the two structures contain each other.
    std::vector<std::vector<TProp>> Items; // vCollection
};

struct TProp {
    QString Name; // dotted
    TValue Value;
};

struct TStreamObject {
    QString Name;
    QString ClassName;
    std::vector<TProp> Props;
};

class TParser {
public:
    // Reads the first token at once. From then on the current token is always loaded, and each
    // parse method starts on its own first token and leaves on the token after its last.
    explicit TParser(const QString& text) : S(text) { Next(); }

    // Stops at the root's "end". Of any text behind it only the next token is read.
    TStreamObject Parse()
    {
        TStreamObject root = Object(0);
        return root;
    }

private:
    enum TToken { tEOF, tSymbol, tString, tInteger, tFloat, tBinary, tChar };

    // A reference, not a copy: the text must outlive the parser.
    const QString& S;
    qsizetype Pos = 0;
    int LineNo = 1;
    // The Token... fields below describe the current token and are valid only for the matching
    // kind; the next call of Next may overwrite them.
    TToken Token = tEOF;
    QString TokenText;
    qint64 TokenInt = 0;
    double TokenFloat = 0;
    char TokenSuffix = 0;
    QChar TokenChar;

    // Lines are counted while blanks before a token are skipped, so the number is that of the
    // current token.
    [[noreturn]] void Error(const QString& what) const
    {
        throw EParserError(QStringLiteral("%1 on line %2").arg(what, QString::number(LineNo)));
    }

    bool IsChar(char c) const { return Token == tChar && TokenChar == QLatin1Char(c); }
    // Keywords are ordinary symbols to the tokenizer and are recognised here, in any case of
    // letters.
    bool IsSymbol(const char* word) const
    {
        return Token == tSymbol && TokenText.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }
    bool IsObjectStart() const { return IsSymbol("object") || IsSymbol("inherited") || IsSymbol("inline"); }

    void Expect(char c)
    {
        if (!IsChar(c))
            Error(QStringLiteral("'%1' expected").arg(QLatin1Char(c)));
        Next();
    }
    QString ExpectSymbol()
    {
        if (Token != tSymbol)
            Error(QStringLiteral("Identifier expected"));
        // The copy is needed because Next clears TokenText.
        QString s = TokenText;
        Next();
        return s;
    }

    static bool IsIdentStart(QChar c) { return c.isLetter() || c == u'_' || c.unicode() > 127; }
    static bool IsIdentChar(QChar c) { return c.isLetterOrNumber() || c == u'_' || c.unicode() > 127; }
    static int HexDigit(QChar c)
    {
        const char16_t u = c.unicode();
        if (u >= '0' && u <= '9')
            return u - '0';
        if (u >= 'a' && u <= 'f')
            return u - 'a' + 10;
        if (u >= 'A' && u <= 'F')
            return u - 'A' + 10;
        return -1;
    }
    // Past the end this gives the null character, which fails every digit, sign and quote test.
    // Looking ahead therefore needs no length check of its own.
    QChar At(qsizetype i) const { return i < S.size() ? S[i] : QChar(); }

    void Next()
    {
        // All control characters count as blanks, so both kinds of line end work; only the line
        // feed advances the line count.
        while (Pos < S.size() && S[Pos].unicode() <= ' ') {
            if (S[Pos] == u'\n')
                ++LineNo;
            ++Pos;
        }
        TokenText.clear();
        if (Pos >= S.size()) {
            Token = tEOF;
            return;
        }
        const QChar c = S[Pos];
        if (IsIdentStart(c)) {
            const qsizetype start = Pos;
            while (Pos < S.size() && IsIdentChar(S[Pos]))
                ++Pos;
            TokenText = S.mid(start, Pos - start);
            Token = tSymbol;
        } else if (c == u'\'' || c == u'#') {
            StringToken();
        } else if (c.isDigit() || c == u'$' || (c == u'-' && (At(Pos + 1).isDigit() || At(Pos + 1) == u'$'))) {
            // A minus belongs to a number only when a digit or "$" follows; alone it becomes a
            // tChar and is refused as a value.
            NumberToken();
        } else if (c == u'{') {
            ++Pos;
            // Hex digits are gathered over any number of lines with the blanks dropped. The digits
            // stay text and are not turned into bytes.
            while (Pos < S.size() && S[Pos] != u'}') {
                if (S[Pos] == u'\n')
                    ++LineNo;
                else if (HexDigit(S[Pos]) >= 0)
                    TokenText += S[Pos];
                else if (S[Pos].unicode() > ' ')
                    Error(QStringLiteral("Invalid binary value"));
                ++Pos;
            }
            if (Pos >= S.size())
                Error(QStringLiteral("Unterminated binary value"));
            ++Pos;
            Token = tBinary;
        } else {
            TokenChar = c;
            ++Pos;
            Token = tChar;
        }
    }

    // Quoted pieces and character codes that touch form one token: 'It'#39's' gives It's. A blank
    // ends the token, and only a "+" handled in Value joins the next one.
    void StringToken()
    {
        while (Pos < S.size() && (S[Pos] == u'\'' || S[Pos] == u'#')) {
            if (S[Pos] == u'\'') {
                ++Pos;
                for (;;) {
                    if (Pos >= S.size() || S[Pos] == u'\n' || S[Pos] == u'\r')
                        Error(QStringLiteral("Unterminated string"));
                    if (S[Pos] == u'\'') {
                        // Two quotes inside a piece stand for one. The writer uses #39 for this,
                        // but both spellings are read.
                        if (At(Pos + 1) == u'\'') {
                            TokenText += u'\'';
                            Pos += 2;
                            continue;
                        }
                        ++Pos;
                        break;
                    }
                    TokenText += S[Pos++];
                }
            } else {
                ++Pos;
                quint32 code = 0;
                int digits = 0;
                if (At(Pos) == u'$') {
                    ++Pos;
                    while (HexDigit(At(Pos)) >= 0 && digits < 9) {
                        code = code * 16 + quint32(HexDigit(S[Pos++]));
                        ++digits;
                    }
                } else {
                    // The upper bound is there because isDigit also accepts the digits of other
                    // scripts. Eight decimal digits fit into 32 bits, so the sum cannot wrap.
                    while (At(Pos).isDigit() && At(Pos).unicode() <= '9' && digits < 8) {
                        code = code * 10 + quint32(S[Pos++].unicode() - '0');
                        ++digits;
                    }
                }
                if (digits == 0 || code > 0x10FFFF)
                    Error(QStringLiteral("Invalid character code"));
                if (code > 0xFFFF) {
                    // A code beyond 16 bits becomes two UTF-16 units, the same string that two
                    // separate surrogate codes give.
                    const char32_t ucs = code;
                    TokenText += QString::fromUcs4(&ucs, 1);
                } else {
                    TokenText += QChar(char16_t(code));
                }
            }
        }
        Token = tString;
    }

    // Reads decimal integers, hexadecimal after "$", and floats with point, exponent or type
    // suffix. The caller has made sure that a digit or "$" follows the optional minus.
    void NumberToken()
    {
        const qsizetype start = Pos;
        bool negative = false;
        if (S[Pos] == u'-') {
            negative = true;
            ++Pos;
        }
        if (S[Pos] == u'$') {
            ++Pos;
            quint64 value = 0;
            int digits = 0;
            while (HexDigit(At(Pos)) >= 0) {
                // Sixteen hex digits fill 64 bits. A full-width value is taken as its bit pattern,
                // so $FFFFFFFFFFFFFFFF is -1.
                if (++digits > 16)
                    Error(QStringLiteral("Number too large"));
                value = value * 16 + quint64(HexDigit(S[Pos++]));
            }
            if (digits == 0)
                Error(QStringLiteral("Invalid number"));
            TokenInt = negative ? -qint64(value) : qint64(value);
            Token = tInteger;
        } else {
            bool isFloat = false;
            auto digitsRun = [this] {
                while (At(Pos).unicode() >= '0' && At(Pos).unicode() <= '9')
                    ++Pos;
            };
            digitsRun();
            // The point counts only with a digit behind it; otherwise it is left for the next
            // token.
            if (At(Pos) == u'.' && At(Pos + 1).unicode() >= '0' && At(Pos + 1).unicode() <= '9') {
                isFloat = true;
                ++Pos;
                digitsRun();
            }
            if (At(Pos) == u'e' || At(Pos) == u'E') {
                // Looks ahead without moving Pos, so an "e" without digits is not swallowed. For
                // 12e the number ends at 12 and the test at the end of this method reports the
                // letter.
                qsizetype e = Pos + 1;
                if (At(e) == u'+' || At(e) == u'-')
                    ++e;
                if (At(e).unicode() >= '0' && At(e).unicode() <= '9') {
                    isFloat = true;
                    Pos = e;
                    digitsRun();
                }
            }
            const QString number = S.mid(start, Pos - start);
            TokenSuffix = 0;
            const char16_t suffix = At(Pos).toLower().unicode();
            // The letter is a suffix only when no identifier character follows. It makes a float
            // even without a point: 45000d is a date value, not an integer.
            if ((suffix == 's' || suffix == 'c' || suffix == 'd') && !IsIdentChar(At(Pos + 1))) {
                TokenSuffix = char(suffix);
                isFloat = true;
                ++Pos;
            }
            bool ok = false;
            if (!isFloat) {
                TokenInt = number.toLongLong(&ok);
                if (ok)
                    Token = tInteger;
                else
                    isFloat = true; // beyond 64 bits: keep it as a number
            }
            if (isFloat) {
                TokenFloat = number.toDouble(&ok);
                if (!ok)
                    Error(QStringLiteral("Invalid number"));
                Token = tFloat;
            }
        }
        // A number that runs straight into a letter, as in 12abc, is an error and not two tokens.
        if (IsIdentChar(At(Pos)))
            Error(QStringLiteral("Invalid number"));
    }

    void CheckDepth(int depth) const
    {
        if (depth > kMaxNesting)
            Error(QStringLiteral("Values nested too deeply"));
    }

    TStreamObject Object(int depth)
    {
        CheckDepth(depth);
        if (!IsObjectStart())
            Error(QStringLiteral("Identifier OBJECT expected"));
        Next();
        TStreamObject obj;
        // The first word is taken as the class; if a colon follows it was the name, and the class
        // comes after it.
        obj.ClassName = ExpectSymbol();
        if (IsChar(':')) {
            Next();
            obj.Name = obj.ClassName;
            obj.ClassName = ExpectSymbol();
        }
        if (IsChar('[')) { // child position, meaningless here
            Next();
            while (!IsChar(']')) {
                if (Token == tEOF)
                    Error(QStringLiteral("']' expected"));
                Next();
            }
            Next();
        }
        // All keys of an object have to stand before its child objects; after the first child only
        // more children or "end" are accepted.
        obj.Props = Properties(depth);
        while (IsObjectStart())
            Object(depth + 1); // child components: parsed for the syntax, not applied
        if (!IsSymbol("end"))
            Error(QStringLiteral("Identifier END expected"));
        Next();
        return obj;
    }

    std::vector<TProp> Properties(int depth)
    {
        std::vector<TProp> props;
        // The words end, object, inherited and inline close the list, so none of them can be the
        // first part of a key.
        while (Token == tSymbol && !IsSymbol("end") && !IsObjectStart()) {
            TProp p;
            p.Name = ExpectSymbol();
            // Each part of a dotted name is one nested object when applied.
            int parts = 1;
            while (IsChar('.')) {
                Next();
                // The applier goes one call deeper for each part of the name, so this limit also
                // bounds its recursion.
                if (++parts > kMaxNesting)
                    Error(QStringLiteral("Property name nested too deeply"));
                p.Name += QLatin1Char('.') + ExpectSymbol();
            }
            Expect('=');
            p.Value = Value(depth + 1);
            props.push_back(std::move(p));
        }
        return props;
    }

    TValue Value(int depth)
    {
        // Lists and collections call back into this method, directly or through Properties, with a
        // greater depth; the check turns a hostile or broken nesting into an error instead of a
        // stack overflow.
        CheckDepth(depth);
        TValue v;
        switch (Token) {
        case tInteger:
            v.Type = TValue::vInteger;
            v.Int = TokenInt;
            Next();
            return v;
        case tFloat:
            v.Type = TValue::vFloat;
            v.Float = TokenFloat;
            v.Suffix = TokenSuffix;
            Next();
            return v;
        case tString:
            v.Type = TValue::vString;
            v.Text = TokenText;
            Next();
            // The counterpart of the " +" line ends of TextValue; the pieces are joined without
            // anything between them.
            while (IsChar('+')) {
                Next();
                if (Token != tString)
                    Error(QStringLiteral("String expected"));
                v.Text += TokenText;
                Next();
            }
            return v;
        case tSymbol:
            v.Type = TValue::vIdent;
            v.Text = ExpectSymbol();
            while (IsChar('.')) {
                Next();
                v.Text += QLatin1Char('.') + ExpectSymbol();
            }
            return v;
        case tBinary:
            v.Type = TValue::vBinary;
            v.Text = TokenText;
            Next();
            return v;
        case tChar:
            if (IsChar('['))
                return SetLiteral();
            if (IsChar('('))
                return ListLiteral(depth);
            if (IsChar('<'))
                return CollectionLiteral(depth);
            break;
        case tEOF:
            break;
        }
        // Reached with the end of the text or with a character that opens no value. Error does not
        // return, so no value is needed here.
        Error(QStringLiteral("Invalid property value"));
    }

    TValue SetLiteral()
    {
        TValue v;
        v.Type = TValue::vSet;
        Next();
        if (IsChar(']')) {
            Next();
            return v;
        }
        for (;;) {
            if (Token == tSymbol)
                v.Idents << TokenText;
            else if (Token == tInteger)
                v.Idents << QString::number(TokenInt);
            else
                Error(QStringLiteral("Identifier expected"));
            Next();
            if (IsChar(']')) {
                Next();
                return v;
            }
            Expect(',');
        }
    }

    TValue ListLiteral(int depth)
    {
        TValue v;
        v.Type = TValue::vList;
        Next();
        while (!IsChar(')')) {
            // Gives the missing bracket as the reason; Value would only report an invalid value at
            // the end of the text.
            if (Token == tEOF)
                Error(QStringLiteral("')' expected"));
            v.List.push_back(Value(depth + 1));
        }
        Next();
        return v;
    }

    TValue CollectionLiteral(int depth)
    {
        TValue v;
        v.Type = TValue::vCollection;
        Next();
        // Needs no test for the end of the text, since anything but "item" raises, the end token
        // included.
        while (!IsChar('>')) {
            if (!IsSymbol("item"))
                Error(QStringLiteral("Identifier ITEM expected"));
            Next();
            if (IsChar('[')) { // item index, meaningless here
                Next();
                if (Token != tInteger)
                    Error(QStringLiteral("Integer expected"));
                Next();
                Expect(']');
            }
            v.Items.push_back(Properties(depth + 1));
            if (!IsSymbol("end"))
                Error(QStringLiteral("Identifier END expected"));
            Next();
        }
        Next();
        return v;
    }
};

// ---------------------------------------------------------------------------
// Applying a parsed stream. Every key stands alone: one that does not fit is
// recorded and skipped.

class TApplier {
public:
    // The list may be null; unknown keys are then passed over without a record.
    explicit TApplier(QStringList* skipped) : Skipped(skipped) {}

    void Properties(QObject* obj, const std::vector<TProp>& props, const QString& prefix)
    {
        for (const TProp& p : props) {
            // Keys are applied in the order of the stream, so of two equal scalar keys the later
            // one stays. A skipped key is recorded with its full path, such as "Columns[2].Width".
            const QStringList parts = p.Name.split(QLatin1Char('.'));
            if (!Apply(obj, parts, 0, p.Value, prefix) && Skipped)
                Skipped->append(prefix + p.Name);
        }
    }

private:
    QStringList* Skipped;

    // Resolves one part of the dotted name per call. For "Sub.Key" the first call finds the child
    // object Sub and the second sets Key on it. False means that this key was not applied.
    bool Apply(QObject* obj, const QStringList& parts, int index, const TValue& v, const QString& prefix)
    {
        const QMetaObject* mo = obj->metaObject();
        const int pi = FindProperty(mo, parts[index]);
        if (pi < 0)
            return false;
        const QMetaProperty p = mo->property(pi);
        const QMetaType mt = p.metaType();
        const bool last = index == parts.size() - 1;

        if (mt.flags() & QMetaType::PointerToQObject) {
            QObject* child = p.read(obj).value<QObject*>();
            // Nested objects are not created here: the owner must have made the child before, or
            // the key is skipped.
            if (!child)
                return false;
            if (auto* collection = qobject_cast<TCollection*>(child)) {
                // Reports only whether the collection as a whole fits. Keys that fail inside its
                // items are recorded one by one by the inner Properties call.
                if (!last || v.Type != TValue::vCollection)
                    return false;
                Collection(collection, v, prefix + parts.mid(0, index + 1).join(QLatin1Char('.')));
                return true;
            }
            // A nested object cannot take a value itself, so a name that ends on it is skipped.
            return !last && Apply(child, parts, index + 1, v, prefix);
        }
        if (!p.isWritable())
            return false;

        if (mt == QMetaType::fromType<QStringList>()) {
            if (index + 2 != parts.size() || parts[index + 1].compare(QLatin1String("Strings"), Qt::CaseInsensitive)
                || v.Type != TValue::vList)
                return false;
            // The list is completed before it is written; one element that is not a string leaves
            // the property as it was.
            QStringList list;
            for (const TValue& item : v.List) {
                if (item.Type != TValue::vString)
                    return false;
                list << item.Text;
            }
            return p.write(obj, list);
        }
        if (mt == QMetaType::fromType<TFontSetting>()) {
            if (index + 2 != parts.size())
                return false;
            // Each font key changes one part, so the present font is read, altered and written
            // back as a whole. The parts without a key keep their values.
            auto font = p.read(obj).value<TFontSetting>();
            if (!FontPart(&font, parts[index + 1], v))
                return false;
            return p.write(obj, QVariant::fromValue(font));
        }
        if (!last)
            return false;
        QVariant value;
        if (!Scalar(p, PropertyKind(mo, p.name()), v, &value))
            return false;
        return p.write(obj, value);
    }

    void Collection(TCollection* collection, const TValue& v, const QString& name)
    {
        if (v.Items.empty())
            return; // keeps the constructor's items
        // Items of the stream replace the present ones instead of adding to them. An item whose
        // keys all fail still stays, with the values of its constructor.
        collection->Clear();
        for (size_t i = 0; i < v.Items.size(); ++i) {
            TCollectionItem* item = collection->Add();
            Properties(item, v.Items[i], name + QStringLiteral("[%1].").arg(i));
        }
    }

    // A float property also takes an integer text: 5 is read as 5.0. The type suffix is not
    // compared with the property's kind.
    static bool Number(const TValue& v, double* d)
    {
        if (v.Type == TValue::vInteger)
            *d = double(v.Int);
        else if (v.Type == TValue::vFloat)
            *d = v.Float;
        else
            return false;
        return true;
    }

    static bool Color(const TValue& v, int* color)
    {
        if (v.Type == TValue::vIdent)
            return IdentToColor(v.Text, color);
        // Hexadecimal colours come unsigned ($FF000008).
        if (v.Type != TValue::vInteger || v.Int < std::numeric_limits<qint32>::min()
            || v.Int > qint64(std::numeric_limits<quint32>::max()))
            return false;
        *color = qint32(quint32(v.Int));
        return true;
    }

    static bool FontPart(TFontSetting* font, const QString& part, const TValue& v)
    {
        auto is = [&part](const char* name) { return part.compare(QLatin1String(name), Qt::CaseInsensitive) == 0; };
        if (is("Charset")) {
            if (v.Type == TValue::vIdent)
                font->Charset = v.Text;
            else if (v.Type == TValue::vInteger)
                font->Charset = QString::number(v.Int);
            else
                return false;
            return true;
        }
        if (is("Color"))
            return Color(v, &font->Color);
        if (is("Height")) {
            // The comparison with the narrowed value is the range test: 4294967297 would narrow to
            // 1 and is refused.
            if (v.Type != TValue::vInteger || v.Int != qint32(v.Int))
                return false;
            font->Height = int(v.Int);
            return true;
        }
        if (is("Name")) {
            if (v.Type != TValue::vString)
                return false;
            font->Name = v.Text;
            return true;
        }
        if (is("Style")) {
            if (v.Type != TValue::vSet)
                return false;
            // Gathered in a local first, so an unknown style name leaves the font's style
            // unchanged.
            int style = 0;
            for (const QString& ident : v.Idents) {
                bool found = false;
                for (const TStyleName& s : kStyleNames) {
                    if (ident.compare(QLatin1String(s.Name), Qt::CaseInsensitive) == 0) {
                        style |= s.Bit;
                        found = true;
                    }
                }
                if (!found)
                    return false;
            }
            font->Style = style;
            return true;
        }
        return false;
    }

    // Converts a parsed value to exactly the type of the property. A mismatch gives false with the
    // output unset, so a setter is not called with a guessed value.
    static bool Scalar(const QMetaProperty& p, TKind kind, const TValue& v, QVariant* out)
    {
        const QMetaType mt = p.metaType();
        if (p.isEnumType()) {
            const QMetaEnum e = p.enumerator();
            qint64 value = 0;
            if (p.isFlagType()) {
                if (v.Type != TValue::vSet)
                    return false;
                // One unknown name refuses the whole set. An empty set is valid and clears all
                // flags.
                for (const QString& ident : v.Idents) {
                    int bit = 0;
                    if (!EnumKeyToValue(e, ident, &bit))
                        return false;
                    value |= bit;
                }
            } else if (v.Type == TValue::vIdent) {
                int key = 0;
                if (!EnumKeyToValue(e, v.Text, &key))
                    return false;
                value = key;
            } else if (v.Type == TValue::vInteger && e.valueToKey(int(v.Int)) && v.Int == qint32(v.Int)) {
                // A number is taken only when the enumeration has a key for it. The 32-bit test
                // stops a larger number whose low half happens to equal a valid key.
                value = v.Int;
            } else {
                return false;
            }
            *out = MakeEnumVariant(mt, value);
            return true;
        }
        switch (mt.id()) {
        case QMetaType::QString: {
            if (v.Type != TValue::vString)
                return false;
            if (kind != TKind::Secret) {
                *out = v.Text;
                return true;
            }
            // The result of UnprotectSecret is not looked at: the key counts as applied either way
            // and does not enter the skipped list.
            QString clear;
            UnprotectSecret(v.Text, &clear); // undecryptable: the key becomes empty
            *out = clear;
            return true;
        }
        case QMetaType::Int: {
            if (kind == TKind::Color) {
                int color = 0;
                if (!Color(v, &color))
                    return false;
                *out = color;
                return true;
            }
            if (v.Type != TValue::vInteger || v.Int != qint32(v.Int))
                return false;
            *out = int(v.Int);
            return true;
        }
        case QMetaType::UInt:
            if (v.Type != TValue::vInteger || v.Int < 0 || v.Int > qint64(std::numeric_limits<quint32>::max()))
                return false;
            *out = uint(v.Int);
            return true;
        case QMetaType::LongLong:
            if (v.Type != TValue::vInteger)
                return false;
            *out = v.Int;
            return true;
        case QMetaType::ULongLong:
            if (v.Type != TValue::vInteger || v.Int < 0)
                return false;
            *out = quint64(v.Int);
            return true;
        case QMetaType::Bool:
            // The binary parser turns its true and false bytes into the same two words, so this
            // one branch serves both forms. Numbers are not accepted.
            if (v.Type != TValue::vIdent)
                return false;
            if (v.Text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
                *out = true;
            else if (v.Text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
                *out = false;
            else
                return false;
            return true;
        case QMetaType::Double: {
            double d = 0;
            if (!Number(v, &d))
                return false;
            *out = d;
            return true;
        }
        case QMetaType::Float: {
            double d = 0;
            if (!Number(v, &d))
                return false;
            *out = float(d);
            return true;
        }
        default: return false;
        }
    }
};

// ---------------------------------------------------------------------------
// Binary form: the same tree as the text parser makes, so that one applier
// serves both.

class TBinaryParser {
public:
    // Keeps a reference to the data, which must outlive the parser.
    TBinaryParser(const QByteArray& data, qsizetype maxItems) : D(data), FItemsLeft(maxItems) {}

    TStreamObject Parse()
    {
        // The four signature bytes are tested before anything else and reading starts right behind
        // them.
        if (!D.startsWith("TPF0"))
            throw EParserError(QStringLiteral("Invalid stream format"));
        P = 4;
        return Object(0);
    }

private:
    // Value types of the binary form.
    enum : quint8 {
        // The position in this list is the byte value in the stream: no entry may be moved,
        // removed or inserted before others. vaNull is also the byte that ends property lists,
        // lists and collections.
        vaNull = 0, vaList, vaInt8, vaInt16, vaInt32, vaExtended, vaString, vaIdent, vaFalse, vaTrue,
        vaBinary, vaSet, vaLString, vaNil, vaCollection, vaSingle, vaCurrency, vaDate, vaWString,
        vaInt64, vaUTF8String, vaDouble
    };
    // Prefix flags before a component's class name.
    static constexpr quint8 ffChildPos = 2;

    const QByteArray& D;
    qsizetype P = 0;
    // Collection items still allowed in the whole stream: an item can be a
    // single byte, and each one becomes an object.
    qsizetype FItemsLeft;

    // Data that ends too early raises EStreamError, content that makes no sense raises
    // EParserError, so a caller can tell them apart.
    [[noreturn]] static void Truncated() { throw EStreamError(QStringLiteral("Stream read error")); }
    [[noreturn]] static void Invalid() { throw EParserError(QStringLiteral("Invalid property value")); }

    void Need(qint64 n) const
    {
        // Compares with what is left instead of adding to P, so a huge length read from the stream
        // cannot overflow the test.
        if (n < 0 || n > qint64(D.size() - P))
            Truncated();
    }
    quint8 Peek() const
    {
        Need(1);
        return quint8(D[P]);
    }
    quint8 Byte()
    {
        Need(1);
        return quint8(D[P++]);
    }
    template <class T>
    T Fixed()
    {
        Need(qint64(sizeof(T)));
        T v;
        // memcpy, because a value can begin at any offset and a cast pointer could be misaligned.
        std::memcpy(&v, D.constData() + P, sizeof(T)); // the stream is little-endian, as is this platform
        P += qsizetype(sizeof(T));
        return v;
    }
    QByteArray Bytes(qint64 n)
    {
        // Must come before mid, which would quietly return fewer bytes at the end of the data.
        Need(n);
        const QByteArray b = D.mid(P, qsizetype(n));
        P += qsizetype(n);
        return b;
    }
    // Two length forms: four bytes in front of long data, one byte in front of short strings and
    // names.
    QByteArray LongBytes() { return Bytes(qint64(Fixed<quint32>())); }
    QByteArray ShortBytes() { return Bytes(Byte()); }

    // Names and short strings: UTF-8 from newer writers, the ANSI code page
    // from older ones.
    static QString DecodeName(const QByteArray& bytes)
    {
        // Bytes that are not valid UTF-8 show the older form: a lone 0xE4 fails here and is then
        // decoded with the ANSI code page.
        QStringDecoder utf8(QStringDecoder::Utf8);
        QString text = utf8(bytes);
        return utf8.hasError() ? AnsiDecode(bytes) : text;
    }

    // An 80-bit float has a 64-bit mantissa with an explicit leading bit, then 15 bits of exponent
    // and the sign. For 1.0 the mantissa is 2^63 and the exponent 16383, so the scaling is 2^-63
    // and the result 1. The argument must hold ten bytes.
    static double Extended80(const QByteArray& b)
    {
        quint64 mantissa = 0;
        std::memcpy(&mantissa, b.constData(), 8);
        const quint16 signExp = quint16(quint8(b[8]) | (quint8(b[9]) << 8));
        const bool negative = signExp & 0x8000;
        const int exponent = signExp & 0x7FFF;
        double v;
        // With the largest exponent, the shift drops the leading bit: nothing left means infinity,
        // anything else is not a number.
        if (exponent == 0x7FFF)
            v = (mantissa << 1) == 0 ? std::numeric_limits<double>::infinity()
                                     : std::numeric_limits<double>::quiet_NaN();
        else
            v = std::ldexp(double(mantissa), (exponent == 0 ? 1 : exponent) - 16383 - 63);
        return negative ? -v : v;
    }

    // Reads the type byte itself. A caller that has already consumed it must step back by one
    // first.
    qint64 Integer()
    {
        switch (Byte()) {
        case vaInt8: return Fixed<qint8>();
        case vaInt16: return Fixed<qint16>();
        case vaInt32: return Fixed<qint32>();
        case vaInt64: return Fixed<qint64>();
        default: Invalid();
        }
    }

    TStreamObject Object(int depth)
    {
        if (depth > kMaxNesting)
            throw EParserError(QStringLiteral("Components nested too deeply"));
        // The prefix byte is optional and known by its high half. Any other byte here is already
        // the length of the class name.
        if ((Peek() & 0xF0) == 0xF0) {
            const quint8 flags = Byte() & 0x0F;
            if (flags & ffChildPos)
                Integer();
        }
        TStreamObject obj;
        obj.ClassName = DecodeName(ShortBytes());
        obj.Name = DecodeName(ShortBytes());
        if (obj.ClassName.isEmpty())
            throw EParserError(QStringLiteral("Invalid stream format"));
        obj.Props = Properties(depth);
        // Two zero bytes close an object: Properties has taken the one after the keys, and this
        // loop ends at the one after the children.
        while (Peek() != vaNull)
            Object(depth + 1); // child components: read past, not applied
        Byte();
        return obj;
    }

    std::vector<TProp> Properties(int depth)
    {
        std::vector<TProp> props;
        // A name begins with its length, so a zero byte in its place ends the list.
        while (Peek() != vaNull) {
            TProp p;
            p.Name = DecodeName(ShortBytes());
            if (p.Name.isEmpty())
                throw EParserError(QStringLiteral("Invalid property name"));
            p.Value = Value(depth);
            props.push_back(std::move(p));
        }
        Byte();
        return props;
    }

    TValue Value(int depth)
    {
        if (depth > kMaxNesting)
            throw EParserError(QStringLiteral("Values nested too deeply"));
        TValue v;
        const quint8 type = Byte();
        switch (type) {
        case vaInt8:
        case vaInt16:
        case vaInt32:
        case vaInt64:
            // Gives the type byte back, because Integer reads it again to choose the width.
            --P;
            v.Type = TValue::vInteger;
            v.Int = Integer();
            break;
        case vaExtended:
            v.Type = TValue::vFloat;
            v.Float = Extended80(Bytes(10));
            break;
        case vaDouble:
            v.Type = TValue::vFloat;
            v.Float = Fixed<double>();
            break;
        case vaSingle:
            v.Type = TValue::vFloat;
            v.Float = Fixed<float>();
            v.Suffix = 's';
            break;
        case vaCurrency:
            v.Type = TValue::vFloat;
            // Currency is stored as a 64-bit integer in ten-thousandths: 12345 is 1.2345.
            v.Float = double(Fixed<qint64>()) / 10000.0;
            v.Suffix = 'c';
            break;
        case vaDate:
            v.Type = TValue::vFloat;
            v.Float = Fixed<double>();
            v.Suffix = 'd';
            break;
        case vaString:
            v.Type = TValue::vString;
            v.Text = AnsiDecode(ShortBytes());
            break;
        case vaLString:
            v.Type = TValue::vString;
            v.Text = AnsiDecode(LongBytes());
            break;
        case vaWString: {
            const quint32 chars = Fixed<quint32>();
            // Widened before doubling, so a large count cannot wrap. Bytes checks the size against
            // the data first, and a false count fails before the string is resized.
            const QByteArray b = Bytes(qint64(chars) * 2);
            v.Type = TValue::vString;
            v.Text.resize(qsizetype(chars));
            std::memcpy(v.Text.data(), b.constData(), size_t(b.size()));
            break;
        }
        case vaUTF8String:
            v.Type = TValue::vString;
            v.Text = QString::fromUtf8(LongBytes());
            break;
        case vaIdent:
            v.Type = TValue::vIdent;
            v.Text = DecodeName(ShortBytes());
            break;
        case vaFalse:
        case vaTrue:
            v.Type = TValue::vIdent;
            // Stored as words, as the text parser would deliver them, so the applier needs no
            // separate boolean type.
            v.Text = type == vaTrue ? QStringLiteral("True") : QStringLiteral("False");
            break;
        case vaNil:
        case vaNull:
            v.Type = TValue::vIdent;
            v.Text = type == vaNil ? QStringLiteral("nil") : QStringLiteral("Null");
            break;
        case vaBinary:
            v.Type = TValue::vBinary;
            v.Text = QString::fromLatin1(LongBytes().toHex().toUpper());
            break;
        case vaSet:
            v.Type = TValue::vSet;
            for (;;) {
                // A set has no count; an empty name ends it.
                const QString ident = DecodeName(ShortBytes());
                if (ident.isEmpty())
                    break;
                v.Idents << ident;
            }
            break;
        case vaList:
            v.Type = TValue::vList;
            while (Peek() != vaNull)
                v.List.push_back(Value(depth + 1));
            Byte();
            break;
        case vaCollection:
            v.Type = TValue::vCollection;
            while (Peek() != vaNull) {
                // The index before an item is optional, so the byte is only looked at until it
                // proves to be an integer type.
                const quint8 next = Peek();
                if (next == vaInt8 || next == vaInt16 || next == vaInt32)
                    Integer(); // item index, meaningless here
                if (Byte() != vaList)
                    Invalid();
                // One budget for the whole stream, nested collections included; it is spent before
                // the item is stored.
                if (--FItemsLeft < 0)
                    throw EParserError(QStringLiteral("Too many collection items"));
                v.Items.push_back(Properties(depth + 1));
            }
            Byte();
            break;
        default: Invalid();
        }
        return v;
    }
};

// Accepts the object's own class name and those of its bases below QObject, so a stream saved
// under a base class can be applied to a derived object.
bool ClassMatches(const QMetaObject* mo, const QString& className)
{
    for (; mo && mo != &QObject::staticMetaObject; mo = mo->superClass()) {
        if (className.compare(QLatin1String(mo->className()), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QString DecodeText(const QByteArray& bytes)
{
    static const QByteArray kBom("\xEF\xBB\xBF");
    if (bytes.startsWith(kBom))
        return QString::fromUtf8(bytes.mid(kBom.size()));
    // Without a byte order mark the bytes are tried as UTF-8, and one invalid sequence sends the
    // whole text to the ANSI code page. Plain ASCII is the same in both.
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    if (!utf8.hasError())
        return text;
    return AnsiDecode(bytes); // a hand-edited file in the old code page
}

} // namespace

// ---------------------------------------------------------------------------

QString ColorToIdent(int color)
{
    // An empty result means that the colour has no name, and ColorValue then writes the number.
    for (const TColorName& c : kColorNames) {
        if (c.Value == color)
            return QLatin1String(c.Name);
    }
    return {};
}

bool IdentToColor(const QString& ident, int* color)
{
    for (const TColorName& c : kColorNames) {
        if (ident.compare(QLatin1String(c.Name), Qt::CaseInsensitive) == 0) {
            *color = c.Value;
            return true;
        }
    }
    return false;
}

QByteArray ComponentToText(const QObject* instance)
{
    TWriter writer;
    writer.Root(instance);
    // Text values are already ASCII, so other characters can come only from unquoted parts such as
    // the object name. One of them is enough to write the whole text as UTF-8 with its mark;
    // otherwise the bytes are plain ASCII without a mark.
    for (QChar c : std::as_const(writer.Out)) {
        if (c.unicode() > 127)
            return QByteArray("\xEF\xBB\xBF") + writer.Out.toUtf8();
    }
    return writer.Out.toLatin1();
}

void TextToComponent(QObject* root, const QByteArray& text, QStringList* skipped)
{
    // Held in a local because the parser keeps a reference to it.
    const QString decoded = DecodeText(text);
    TParser parser(decoded);
    // The whole text is parsed before the first property is set, so a syntax error anywhere leaves
    // root unchanged.
    const TStreamObject stream = parser.Parse();
    if (!ClassMatches(root->metaObject(), stream.ClassName))
        throw EParserError(QStringLiteral("The stream holds a %1, not a %2")
                               .arg(stream.ClassName, QLatin1String(root->metaObject()->className())));
    // From here on no key stops the others: root may end up partly set, and the skipped list tells
    // which keys were left out.
    TApplier(skipped).Properties(root, stream.Props, QString());
}

void BinaryToComponent(QObject* root, const QByteArray& data, QStringList* skipped, qsizetype maxItems)
{
    // The parser is a temporary, which is enough because the tree holds its own copies of names
    // and values. maxItems bounds the collection items of the whole stream; one more raises before
    // root is touched.
    const TStreamObject stream = TBinaryParser(data, maxItems).Parse();
    if (!ClassMatches(root->metaObject(), stream.ClassName))
        throw EParserError(QStringLiteral("The stream holds a %1, not a %2")
                               .arg(stream.ClassName, QLatin1String(root->metaObject()->className())));
    TApplier(skipped).Properties(root, stream.Props, QString());
}
