#pragma once

// Assertions over the keys of settings objects, walked through the
// meta-object the way the settings files are.

#include "Common/com_streamtypes.h"

#include <QMetaProperty>
#include <QObject>
#include <QVariant>

#include <gtest/gtest.h>

namespace svtest {

// Every key of a and b (nested objects and collection items included) holds
// the same value; failures name the key's path.
inline void ExpectSameKeys(const QObject* a, const QObject* b, const QString& path)
{
    ASSERT_EQ(a->metaObject(), b->metaObject()) << path.toStdString();
    if (auto* ca = qobject_cast<const TCollection*>(a)) {
        auto* cb = qobject_cast<const TCollection*>(b);
        ASSERT_EQ(ca->Count(), cb->Count()) << path.toStdString();
        for (int i = 0; i < ca->Count(); ++i)
            ExpectSameKeys(ca->Item(i), cb->Item(i), path + QStringLiteral("[%1]").arg(i));
        return;
    }
    const QMetaObject* meta = a->metaObject();
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty prop = meta->property(i);
        const QString name = path + QLatin1Char('.') + QString::fromLatin1(prop.name());
        const QVariant va = prop.read(a), vb = prop.read(b);
        if (prop.metaType().flags() & QMetaType::PointerToQObject) {
            ExpectSameKeys(va.value<QObject*>(), vb.value<QObject*>(), name);
            continue;
        }
        EXPECT_EQ(va, vb) << name.toStdString() << ": " << va.toString().toStdString() << " vs "
                          << vb.toString().toStdString();
    }
}

// The value of one key; a missing key fails the test.
inline QVariant KeyValue(const QObject* o, const char* name)
{
    const int index = o->metaObject()->indexOfProperty(name);
    EXPECT_GE(index, 0) << name;
    return index >= 0 ? o->metaObject()->property(index).read(o) : QVariant();
}

} // namespace svtest
