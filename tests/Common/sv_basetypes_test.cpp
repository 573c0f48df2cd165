#include "Common/sv_basetypes.h"

#include "tests/support/sv_testenv.h"

#include <QLocale>

#include <gtest/gtest.h>

namespace {

struct DurationCase {
    qint32 duration, cueIn, cueOut, intro;
    qint32 realDuration, realIntro;
};

class RealDurationTest : public ::testing::TestWithParam<DurationCase> {};

TEST_P(RealDurationTest, PlayableLengthAndIntro)
{
    const DurationCase& c = GetParam();
    TPlaylistEntry e;
    e.Duration = c.duration;
    e.CueIn = c.cueIn;
    e.CueOut = c.cueOut;
    e.Intro = c.intro;
    EXPECT_EQ(e.RealDuration(), c.realDuration);
    EXPECT_EQ(e.RealIntro(), c.realIntro);
}

INSTANTIATE_TEST_SUITE_P(Cases, RealDurationTest,
                         ::testing::Values(DurationCase{180000, -1, -1, -1, 180000, -1},
                                           DurationCase{180000, 1000, -1, 5000, 179000, 4000},
                                           DurationCase{180000, 1000, 120000, 2000, 119000, 1000},
                                           // cue-in behind the end: never negative
                                           DurationCase{3000, 5000, -1, -1, 0, -1},
                                           // intro before the cue-in: not set
                                           DurationCase{180000, 3000, -1, 2000, 177000, -1},
                                           DurationCase{180000, 0, 0, 0, 0, 0}));

TEST(PlaylistEntryTest, ResetGivesTheEmptyEntryAndCopiesAreIndependent)
{
    TPlaylistEntry e;
    e.Title = QStringLiteral("Song");
    e.Intro = 500;
    e.TrackId = 42;
    e.SVField[4] = QStringLiteral("x");
    e.Listeners = 7;
    TPlaylistEntry copy = e;
    copy.Title = QStringLiteral("Other");
    EXPECT_EQ(e.Title, QStringLiteral("Song"));

    e.Reset();
    EXPECT_TRUE(e == EmptyPlaylistEntry);
    EXPECT_EQ(e.Intro, -1);
    EXPECT_EQ(e.MixStart, -1);
    EXPECT_EQ(e.TrackId, -1);
    EXPECT_EQ(e.Duration, 0);
    EXPECT_TRUE(e.SVField[4].isEmpty());
}

TEST(PlaylistEntryTest, IsNextSharesTheListenerStorage)
{
    TPlaylistEntry e;
    e.IsNext = 3;
    EXPECT_EQ(e.Listeners, 3);
}

TEST(VIParamsTest, TextFormRoundTripsUnderAGermanLocale)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TVIParams p;
    p.Path = QStringLiteral("/voice/intro one.mp3");
    p.Position = 1;
    p.Probability = 75;
    p.Level = -3.26;
    p.Expiration = true;
    p.Expires = 46000.12345678;
    const QString text = VIParamsToStr(p);
    EXPECT_EQ(text, QStringLiteral("/voice/intro one.mp3|1|75|-3.3|1|46000.12345678"));

    TVIParams back;
    ASSERT_TRUE(StrToVIParams(text, back));
    EXPECT_EQ(back.Path, p.Path);
    EXPECT_EQ(back.Position, 1);
    EXPECT_EQ(back.Probability, 75);
    EXPECT_DOUBLE_EQ(back.Level, -3.3);
    EXPECT_TRUE(back.Expiration);
    EXPECT_DOUBLE_EQ(back.Expires, 46000.12345678);
    QLocale::setDefault(saved);
}

TEST(VIParamsTest, ShortAndBrokenTexts)
{
    const TDateTime before = NowDateTime();
    TVIParams p;
    ASSERT_TRUE(StrToVIParams(QStringLiteral("file.mp3|1500|50"), p));
    EXPECT_EQ(p.Path, QStringLiteral("file.mp3"));
    EXPECT_EQ(p.Position, 1500);
    EXPECT_EQ(p.Probability, 50);
    EXPECT_EQ(p.Level, 0.0);
    EXPECT_FALSE(p.Expiration);
    EXPECT_GE(p.Expires, before - 1e-6);
    EXPECT_LE(p.Expires, NowDateTime() + 1e-6);

    ASSERT_TRUE(StrToVIParams(QStringLiteral("file.mp3|abc|xyz|zz"), p));
    EXPECT_EQ(p.Position, 0);
    EXPECT_EQ(p.Probability, 100);
    EXPECT_EQ(p.Level, 0.0);

    // Five parts keep the Init values of Expiration and Expires.
    ASSERT_TRUE(StrToVIParams(QStringLiteral("f|1|2|3.5|1"), p));
    EXPECT_EQ(p.Level, 3.5);
    EXPECT_FALSE(p.Expiration);

    p.Position = 99;
    EXPECT_FALSE(StrToVIParams(QStringLiteral("file.mp3|1500"), p));
    EXPECT_TRUE(p.Path.isEmpty());
    EXPECT_EQ(p.Position, 99);
}

// A path's own "%n" must reach the text as it stands, whatever n is.
TEST(VIParamsTest, PercentSignsInThePathStayAsTheyAre)
{
    const char* const paths[] = {"/music/100%2 hits.mp3", "/v/%1.mp3", "/v/%6 and %5.mp3", "/v/a%20b.mp3",
                                 "/v/%%1.mp3"};
    for (const char* path : paths) {
        TVIParams p;
        p.Path = QString::fromUtf8(path);
        p.Position = 1500;
        p.Probability = 50;
        p.Level = 2.0;
        p.Expiration = false;
        p.Expires = 45000.5;
        const QString text = VIParamsToStr(p);
        EXPECT_EQ(text, QString::fromUtf8(path) + QStringLiteral("|1500|50|2.0|0|45000.50000000")) << path;
        TVIParams back;
        ASSERT_TRUE(StrToVIParams(text, back)) << path;
        EXPECT_EQ(back.Path, p.Path);
        EXPECT_EQ(back.Position, 1500);
        EXPECT_EQ(back.Probability, 50);
    }
}

TEST(FXParamsTest, ResetKeepsTheSwitchAndThePresetName)
{
    TFXParams fx;
    fx.AutoAmpOn = true;
    fx.SetAutoAmpPrsText(QStringLiteral("Speech"));
    fx.Reset();
    EXPECT_TRUE(fx.AutoAmpOn);
    EXPECT_EQ(fx.AutoAmpPrsText(), QStringLiteral("Speech"));
    EXPECT_FLOAT_EQ(fx.AutoAmpPreset.target_lev, 1.0f);
    EXPECT_FLOAT_EQ(fx.AutoAmpPreset.quiet_lev, 0.0354813389f);
    EXPECT_FLOAT_EQ(fx.AutoAmpPreset.rate, 0.1f);
    EXPECT_FLOAT_EQ(fx.AutoAmpPreset.delay, 1.0f);
    EXPECT_EQ(sizeof(TFXParams), 1u + 16u + 1u + 50u);
}

TEST(AudioExceptionTest, Messages)
{
    EXPECT_EQ(EAudioException(41).Message(), QStringLiteral("AudioException Code 41"));
    EAudioException e(8, QStringLiteral("Init failed (%d), 100%% sure"));
    EXPECT_EQ(e.Message(), QStringLiteral("Init failed (8), 100% sure"));
    EXPECT_EQ(e.ErrCode, 8);
}

} // namespace
