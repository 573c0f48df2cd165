#pragma once

// The vocabulary of settings classes: how a class declares the keys that the
// component-stream reader and writer (com_settingsfile.h) walk.
//
// A settings class is a QObject with Q_OBJECT; every key is a Q_PROPERTY with
// READ and WRITE, in the order the file lists them (parent class first, which
// is Qt's property order). The C++ type decides how a value is streamed:
//   QString            text ('...' pieces and #nnn codes)
//   int, qint64        integer
//   bool               True / False
//   double             18-decimal fixed point
//   float              single, written with the "s" suffix
//   a Q_ENUM           its identifier
//   a Q_FLAG (QFlags)  a set: [a, b]
//   QStringList        Name.Strings = ( ... )
//   TFontSetting       dotted sub-keys Name.Charset/.Color/.Height/.Name/.Style
//   TCollection*       a collection: < item ... end >   (READ only)
//   other QObject*     a nested object: dotted sub-keys Name.Sub = ... (READ only)
// Aliases of built-in types cannot be told apart by Qt's meta-object system,
// so colours and date-times say what they are in a class info:
//   Q_CLASSINFO("kind:ListColor", "color")      (a TColor held in an int)
//   Q_CLASSINFO("kind:AUTime", "datetime")      (a TDateTime held in a double)
//   Q_CLASSINFO("kind:Price", "currency")       (a double written with "c")
// A password says so, and the file then holds it encrypted (com_secrets.h):
//   Q_CLASSINFO("kind:sPassword", "secret")     (a QString)
// A key the player's files leave out when it has its default value:
//   Q_CLASSINFO("default:Volume", "350")        (the value text as written)
// A key that is never written: Q_PROPERTY(... STORED false).
// moc cannot give MEMBER access to a Q_FLAG type declared in the same class;
// such a key needs READ and WRITE functions (a Q_FLAG_NS type works with
// MEMBER).

#include "Utils/nv_colors.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// Font style bits as the files name them.
enum TFontStyleBit : int {
    fsBold = 1,
    fsItalic = 2,
    fsUnderline = 4,
    fsStrikeOut = 8,
};

// A font as settings files keep it. Height is the stored height (negative =
// pixel height at the saving DPI, as the files have it); callers scale it.
struct TFontSetting {
    QString Name = QStringLiteral("Segoe UI");
    int Height = -12;
    TColor Color = clWindowText;
    int Style = 0; // TFontStyleBit bits
    QString Charset = QStringLiteral("DEFAULT_CHARSET");

    bool operator==(const TFontSetting&) const = default;
};
Q_DECLARE_METATYPE(TFontSetting)

// One item of a collection: a QObject whose Q_PROPERTYs are its keys.
class TCollectionItem : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};

// An ordered, owning list of items of one class. The factory makes a new,
// default item; the reader calls it for every "item" of the file.
class TCollection : public QObject {
    Q_OBJECT
public:
    explicit TCollection(std::function<TCollectionItem*()> factory, QObject* parent = nullptr)
        : QObject(parent), FFactory(std::move(factory))
    {
    }

    int Count() const { return static_cast<int>(FItems.size()); }
    TCollectionItem* Item(int index) const { return FItems.at(static_cast<size_t>(index)).get(); }
    TCollectionItem* Add()
    {
        FItems.emplace_back(FFactory());
        return FItems.back().get();
    }
    void Delete(int index) { FItems.erase(FItems.begin() + index); }
    // Takes the item out and puts it back so that it ends up at index to.
    void Move(int from, int to)
    {
        auto item = std::move(FItems.at(static_cast<size_t>(from)));
        FItems.erase(FItems.begin() + from);
        FItems.insert(FItems.begin() + to, std::move(item));
    }
    void Clear() { FItems.clear(); }

    template <class T>
    T* ItemAs(int index) const { return static_cast<T*>(Item(index)); }

private:
    std::function<TCollectionItem*()> FFactory;
    std::vector<std::unique_ptr<TCollectionItem>> FItems;
};

// A collection of one item class with typed access. Concrete collections
// derive from it (with Q_OBJECT of their own) and add only what they do more.
template <class T>
class TItemCollection : public TCollection {
public:
    explicit TItemCollection(QObject* parent = nullptr)
        : TCollection([] { return new T(); }, parent)
    {
    }

    // For collections whose new items need more than a default item.
    TItemCollection(std::function<TCollectionItem*()> factory, QObject* parent)
        : TCollection(std::move(factory), parent)
    {
    }

    T* Add() { return static_cast<T*>(TCollection::Add()); }
    T* GetItem(int index) const { return ItemAs<T>(index); }
    T* Items(int index) const { return GetItem(index); }
    T* operator[](int index) const { return GetItem(index); }
};
