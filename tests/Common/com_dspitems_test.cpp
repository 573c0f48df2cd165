/*
 * Pins down what a TDSPItemC starts with, what AssignTo copies and leaves alone, what its
 * destructor releases and which properties its meta-object lists. TDSPItemsC is tested on top of
 * that: SetItem writes into the item already at the index, so pointers returned by Add stay good.
 * Run-time objects are replaced by Tracked pointers, whose deleters count into an int of the test
 * and so make a release visible.
 */
#include "Common/com_dspitems.h"

#include <QMetaProperty>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The run-time objects are only forward-declared here; a shared_ptr with a
// counting deleter stands in for them.
template <class T>
std::shared_ptr<T> Tracked(int* destroyed)
{
    // Each T gets its own static byte. It supplies a non-null address to compare and is not
    // dereferenced here; the deleter merely counts, because static storage must not be freed.
    static char storage;
    return std::shared_ptr<T>(reinterpret_cast<T*>(&storage), [destroyed](T*) { ++*destroyed; });
}

TEST(DSPItemC, NewItemHasNoParamsAndIsOff)
{
    TDSPItemC item;
    EXPECT_TRUE(item.Params.isEmpty());
    EXPECT_EQ(item.State, psOff);
    EXPECT_EQ(item.H, 0u);
    EXPECT_EQ(item.Frm, nullptr);
    EXPECT_EQ(item.IntDsp, nullptr);
}

TEST(DSPItemC, AssignToCopiesIdentityButKeepsTargetsParamsStateAndPreset)
{
    TDSPItemC src;
    src.T = dspIntegrated;
    src.DispName = QStringLiteral("Compressor");
    src.PluginPath = QStringLiteral("/usr/lib/vst/comp.so");
    src.PluginType = ptVST;
    src.IntDSPKind = dspCompressor;
    src.H = 42;
    src.Params = {QStringLiteral("1.5"), QStringLiteral("2")};
    src.State = psActive;
    src.PresetName = QStringLiteral("Loud");

    TDSPItemC dest;
    dest.Params = {QStringLiteral("0.25")};
    dest.State = psOff;
    dest.PresetName = QStringLiteral("Mine");
    int destroyed = 0;
    dest.IntDsp = Tracked<TIntegratedDSP>(&destroyed);

    src.AssignTo(&dest);

    EXPECT_EQ(dest.T, dspIntegrated);
    EXPECT_EQ(dest.DispName, QStringLiteral("Compressor"));
    EXPECT_EQ(dest.PluginPath, QStringLiteral("/usr/lib/vst/comp.so"));
    EXPECT_EQ(dest.PluginType, ptVST);
    EXPECT_EQ(dest.IntDSPKind, dspCompressor);
    EXPECT_EQ(dest.H, 42u);

    EXPECT_EQ(dest.Params, QStringList{QStringLiteral("0.25")});
    EXPECT_EQ(dest.State, psOff);
    EXPECT_EQ(dest.PresetName, QStringLiteral("Mine"));
    EXPECT_NE(dest.IntDsp, nullptr);
    // Non-null alone would also hold if another effect had been put in; zero deletions shows the
    // target still has its own.
    EXPECT_EQ(destroyed, 0);
}

TEST(DSPItemC, DestroyingTheItemFreesItsWindowAndEffect)
{
    int windows = 0, effects = 0;
    {
        // The inner scope ends the item's life before the counters are read. The item holds the
        // last reference to both objects, so each deleter runs once.
        TDSPItemC item;
        item.Frm = Tracked<TFrmVSTParam>(&windows);
        item.IntDsp = Tracked<TIntegratedDSP>(&effects);
    }
    EXPECT_EQ(windows, 1);
    EXPECT_EQ(effects, 1);
}

TEST(DSPItemsC, KeepsOrderAndSetItemAssignsWithoutTakingTheValue)
{
    TDSPItemsC list;
    TDSPItemC* a = list.Add();
    a->DispName = QStringLiteral("Equalizer");
    TDSPItemC* b = list.Add();
    b->DispName = QStringLiteral("Compressor");
    b->PresetName = QStringLiteral("Kept");
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list.GetItem(0), a);
    EXPECT_EQ(list[1], b);

    TDSPItemC value;
    value.DispName = QStringLiteral("Gain");
    value.IntDSPKind = dspGain;
    value.PresetName = QStringLiteral("Other");
    // The value lives on the stack, so the list must copy from it and keep its own item b.
    // PresetName stays "Kept", as with a direct AssignTo.
    list.SetItem(1, &value);

    EXPECT_EQ(list.GetItem(1), b);
    EXPECT_EQ(b->DispName, QStringLiteral("Gain"));
    EXPECT_EQ(b->IntDSPKind, dspGain);
    EXPECT_EQ(b->PresetName, QStringLiteral("Kept"));
    EXPECT_EQ(list.GetItem(0)->DispName, QStringLiteral("Equalizer"));
}

TEST(DSPItemC, KeysAreTheStoredPropertiesInOrder)
{
    const QMetaObject* meta = &TDSPItemC::staticMetaObject;
    QStringList names;
    // Qt numbers inherited properties first, so starting at the base class's count leaves just
    // those TDSPItemC declares, in declaration order. H, Frm and IntDsp are absent because they
    // exist at run time only.
    for (int i = TCollectionItem::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i)
        names << QString::fromLatin1(meta->property(i).name());
    EXPECT_EQ(names, (QStringList{"T", "Params", "DispName", "PluginPath", "PluginType", "State", "IntDSPKind",
                                  "PresetName"}));
    // Enumerations are stored by identifier, so the meta-object must know them.
    const QMetaProperty state = meta->property(meta->indexOfProperty("State"));
    ASSERT_TRUE(state.isEnumType());
    EXPECT_STREQ(state.enumerator().valueToKey(psActive), "psActive");
}

} // namespace
