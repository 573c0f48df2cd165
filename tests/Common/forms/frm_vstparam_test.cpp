// The plug-in parameter window drives the plug-in's parameters.

#include "Common/com_dspitems.h"
#include "Common/forms/frm_vstparam.h"
#include "platform/audiolib/sv_lv2host.h"

#include <QDir>
#include <QLabel>
#include <QSlider>

#include <gtest/gtest.h>

using namespace svaudio;

namespace {

quint32 Silence(THandle, void* Buffer, quint32 Length, void*)
{
    std::fill_n(static_cast<float*>(Buffer), Length / 4, 0.0f);
    return Length;
}

TEST(FrmVSTParamTest, MovingABarSetsItsParameterAndShowsTheValue)
{
    if (!QDir(QStringLiteral("/usr/lib/lv2/amp-swh.lv2")).exists())
        GTEST_SKIP() << "the swh-lv2 plug-ins are not installed (the test command installs swh-lv2)";
    if (!Init(0, 44100, 0)) {
        ASSERT_EQ(ErrorGetCode(), ERROR_ALREADY);
    }
    SetDevice(0);
    const THandle chan = StreamCreate(44100, 2, STREAM_DECODE | SAMPLE_FLOAT, &Silence, nullptr);
    TDSPItemC item;
    item.H = LV2_ChannelSetDSP(chan, QStringLiteral("http://plugin.org.uk/swh-plugins/amp"), 49);
    ASSERT_NE(item.H, 0u);
    TFrmVSTParam* w = ShowVSTParams(&item);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("VST"));
    ASSERT_EQ(w->UI.size(), 1u);
    EXPECT_EQ(w->UI[0].Bar->value(), 500); // 0 dB of -70..70
    w->UI[0].Bar->setValue(750);
    EXPECT_FLOAT_EQ(LV2_GetParam(item.H, 0), 0.75f);
    EXPECT_EQ(w->UI[0].Label->text(), QStringLiteral("35"));
    EXPECT_EQ(ShowVSTParams(&item), w); // one window per item
    item.Frm.reset();
    LV2_ChannelRemoveDSP(chan, item.H);
    item.H = 0;
    StreamFree(chan);
}

} // namespace
