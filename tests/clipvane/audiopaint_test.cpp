#include "clipvane/forms/audiopaint.h"

#include "tests/clipvane/cv_testenv.h"

#include <QCoreApplication>
#include <QMouseEvent>

#include <cmath>

namespace {

// Four times as many peaks a second as the widest view has pixels.
constexpr int kRate = 32000;
constexpr int kHeight = 200;

class AudioPaintTest : public svtest::TempDirTest {
protected:
    // A 10 s mono float file: full scale from 2.0 to 2.1 s, half scale from
    // 7.0 to 7.05 s, and a short full-scale burst across 4.096 s.
    void LoadBursts(TAudioPaint& ap)
    {
        const QString wav = Path(QStringLiteral("bursts.wav"));
        ASSERT_TRUE(cvtest::MakeFloatWav(wav,
                                         QStringLiteral("'if(between(t,2,2.1),1,0)+if(between(t,7,7.05),0.5,0)+"
                                                        "if(between(t,4.094,4.098),1,0)'"),
                                         kRate, 10));
        std::vector<TSliceResult> slices;
        for (int i = 0; i < kWaveformSlices; ++i)
            slices.push_back(ReadWaveformSlice(wav, i));
        TWaveformData d = JoinWaveformSlices(slices);
        ASSERT_TRUE(d.Opened);
        ap.FileData = std::move(d.FileData);
        ap.FileLen = d.FileLen;
        ap.BytesInSecond = d.BytesInSecond;
        ap.MaxFileData = d.MaxFileData;
        ap.DataReady = true;
        ap.ColorBack = TColor(0xF2F2F2);
        ap.ColorLine = TColor(0x6D7104);
        ap.SetShowZeroLevel(true);
    }

    QImage Render(TAudioPaint& ap, int width, const QString& name)
    {
        ap.resize(width, kHeight);
        ap.NeedRepaint();
        const QImage img = ap.grab().toImage();
        img.save(Path(name));
        const QByteArray dir = qgetenv("SONVERO_TEST_PNG_DIR");
        if (!dir.isEmpty())
            img.save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + name);
        return img;
    }

    static QColor Line() { return QColor(0x04, 0x71, 0x6D); }
    static QColor Back() { return QColor(0xF2, 0xF2, 0xF2); }
    // Full scale reaches Trunc(1 / 1.15 x H / 2) from the middle.
    static int FullScaleRows() { return int(1.0 / 1.15 * kHeight / 2); }
};

TEST_F(AudioPaintTest, At1000PixelsTheBurstsStandAtTheirSecondsTimesThePixelsPerSecond)
{
    TAudioPaint ap;
    ASSERT_NO_FATAL_FAILURE(LoadBursts(ap));
    const QImage img = Render(ap, 1000, QStringLiteral("waveform_1000.png"));
    ASSERT_EQ(ap.StripWidths(), std::vector<int>({1000}));
    const int mid = kHeight / 2;
    const int full = FullScaleRows();
    // 100 pixels a second: the full-scale burst covers columns 200..210 up
    // to the level lines, the half-scale one 700..705 halfway.
    EXPECT_EQ(img.pixelColor(205, mid - full + 3), Line());
    EXPECT_EQ(img.pixelColor(205, mid + full - 3), Line());
    EXPECT_EQ(img.pixelColor(702, mid - full / 2 + 3), Line());
    EXPECT_EQ(img.pixelColor(702, mid - full / 2 - 4), Back());
    for (int x : {100, 195, 216, 500, 690, 712, 900})
        EXPECT_EQ(img.pixelColor(x, mid - 10), Back()) << x;
    // The level lines lie where a full-scale sample reaches at 0 dB; the
    // track's largest sample is 1.0, so they are light blue.
    EXPECT_EQ(img.pixelColor(100, mid - full), QColor(0x91, 0xB1, 0xFF));
    EXPECT_EQ(img.pixelColor(100, mid + full), QColor(0x91, 0xB1, 0xFF));
    // The centre line, a fifth brighter than the waveform.
    EXPECT_EQ(img.pixelColor(100, mid), QColor(0x05, 0x88, 0x83));
}

TEST_F(AudioPaintTest, At20000PixelsTheStripsJoinWithoutGapAtTheirBorders)
{
    TAudioPaint ap;
    ASSERT_NO_FATAL_FAILURE(LoadBursts(ap));
    const QImage img = Render(ap, 20000, QStringLiteral("waveform_20000.png"));
    EXPECT_EQ(ap.StripWidths(), std::vector<int>({8192, 8192, 3616}));
    const int mid = kHeight / 2;
    const int top = mid - FullScaleRows() + 3;
    // 2000 pixels a second.
    for (int x : {4010, 4100, 4190})
        EXPECT_EQ(img.pixelColor(x, top), Line()) << x;
    for (int x : {8190, 8191, 8192, 8193})
        EXPECT_EQ(img.pixelColor(x, top), Line()) << "across the strip border at " << x;
    EXPECT_EQ(img.pixelColor(14050, mid - FullScaleRows() / 2 + 3), Line());
    for (int x : {3980, 4215, 8180, 8210, 14120, 19990})
        EXPECT_EQ(img.pixelColor(x, mid - 10), Back()) << x;
}

TEST_F(AudioPaintTest, AGainMovesTheBarsNotTheLevelLinesWhichTurnRedWhenTheTrackWouldClip)
{
    TAudioPaint ap;
    ASSERT_NO_FATAL_FAILURE(LoadBursts(ap));
    ap.SetLevelChange(6.0);
    const QImage img = Render(ap, 1000, QStringLiteral("waveform_gain.png"));
    const int mid = kHeight / 2;
    // Half scale at +6 dB reaches about full scale.
    EXPECT_EQ(img.pixelColor(702, mid - FullScaleRows() + 4), Line());
    EXPECT_EQ(img.pixelColor(100, mid - FullScaleRows()), QColor(0xE6, 0, 0));
    // The full-scale burst is clamped at the edge.
    EXPECT_EQ(img.pixelColor(205, 1), Line());
}

TEST_F(AudioPaintTest, PixelAndTimeMappingsAndMouse)
{
    TAudioPaint ap;
    EXPECT_EQ(ap.PixelToMs(10), -1);
    EXPECT_EQ(ap.MsToPixel(10), -1);
    EXPECT_EQ(ap.GetCursorPosPx(), 0);
    ap.resize(1000, kHeight);
    // Without data a press moves nothing.
    QMouseEvent early(QEvent::MouseButtonPress, QPointF(300, 50), QPointF(300, 50), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&ap, &early);
    EXPECT_EQ(ap.CursorPos(), 0);

    ASSERT_NO_FATAL_FAILURE(LoadBursts(ap));
    ap.resize(1000, kHeight);
    EXPECT_EQ(ap.WidthF(), 1000.0);
    EXPECT_EQ(ap.MsToPixel(2000), 200);
    EXPECT_EQ(ap.PixelToMs(200), 2000);

    QMouseEvent click(QEvent::MouseButtonPress, QPointF(250, 50), QPointF(250, 50), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(&ap, &click);
    EXPECT_EQ(ap.CursorPos(), ap.FileLen * 250 / 1000);
    EXPECT_EQ(ap.GetCursorPosPx(), 250);

    // A label dragged past either end stops at 0 and at the track's length.
    auto* label = new TAPLabel{QStringLiteral("Mix"), 2000, 10, TColor(0x0000FF)};
    ap.Labels.append(label);
    const auto mouse = [&ap](QEvent::Type type, int x, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(x, 50), QPointF(x, 50), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(&ap, &e);
    };
    mouse(QEvent::MouseMove, 201, Qt::NoButton);
    mouse(QEvent::MouseButtonPress, 201, Qt::LeftButton);
    EXPECT_TRUE(ap.FDragging);
    mouse(QEvent::MouseMove, -50, Qt::LeftButton);
    EXPECT_EQ(label->Pos, 0);
    mouse(QEvent::MouseMove, 5000, Qt::LeftButton);
    EXPECT_EQ(label->Pos, ap.FileLen * 1000 / ap.BytesInSecond);
    mouse(QEvent::MouseButtonRelease, 5000, Qt::NoButton);
    EXPECT_FALSE(ap.FDragging);
}

} // namespace
