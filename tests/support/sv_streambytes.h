#pragma once

// The binary component stream as the player writes it, byte by byte, for
// the tests of its readers. Only tests write this form.

#include <QByteArray>

#include <cstdint>
#include <cstring>

namespace svtest {

class TStreamBytes {
public:
    enum : quint8 {
        vaNull = 0, vaList, vaInt8, vaInt16, vaInt32, vaExtended, vaString, vaIdent, vaFalse, vaTrue,
        vaBinary, vaSet, vaLString, vaNil, vaCollection, vaSingle, vaCurrency, vaDate, vaWString,
        vaInt64, vaUTF8String, vaDouble
    };

    QByteArray B;

    TStreamBytes& Signature()
    {
        B += "TPF0";
        return *this;
    }
    TStreamBytes& Byte(quint8 b)
    {
        B += char(b);
        return *this;
    }
    TStreamBytes& Raw(const QByteArray& bytes)
    {
        B += bytes;
        return *this;
    }
    template <class T>
    TStreamBytes& Fixed(T v)
    {
        char buf[sizeof(T)];
        std::memcpy(buf, &v, sizeof(T));
        B.append(buf, sizeof(T));
        return *this;
    }
    TStreamBytes& Short(const QByteArray& s)
    {
        Byte(quint8(s.size()));
        return Raw(s);
    }
    TStreamBytes& Object(const QByteArray& className, const QByteArray& name = {})
    {
        return Short(className).Short(name);
    }
    TStreamBytes& Name(const QByteArray& n) { return Short(n); }
    TStreamBytes& End() { return Byte(vaNull); }

    // The smallest integer form, as the writer picks it.
    TStreamBytes& Int(const QByteArray& name, qint64 v)
    {
        Name(name);
        if (v >= -128 && v <= 127)
            return Byte(vaInt8).Fixed(qint8(v));
        if (v >= -32768 && v <= 32767)
            return Byte(vaInt16).Fixed(qint16(v));
        if (v >= INT32_MIN && v <= INT32_MAX)
            return Byte(vaInt32).Fixed(qint32(v));
        return Byte(vaInt64).Fixed(v);
    }
    TStreamBytes& Bool(const QByteArray& name, bool v) { return Name(name).Byte(v ? vaTrue : vaFalse); }
    // 80-bit extended as stored: 8 mantissa bytes, then sign and exponent.
    TStreamBytes& Extended(const QByteArray& name, const char (&bytes)[11])
    {
        return Name(name).Byte(vaExtended).Raw(QByteArray(bytes, 10));
    }
};

} // namespace svtest
