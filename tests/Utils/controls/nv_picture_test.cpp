/*
 * Checks picture detection by leading bytes, fitting and drawing, thumbnails, the blank artwork
 * and saving to disk. Most tests encode a plain coloured image in memory and pass it on through a
 * QBuffer, so expected sizes and pixels can be worked out by hand. The saving tests record message
 * boxes in a fake sink and give a callback in place of the file dialog. One also makes chosen
 * write steps fail through the file fault hook, which must be cleared before a save can succeed.
 */
#include "Utils/controls/nv_picture.h"

#include "Utils/nv_messagebox.h"
#include "platform/fs/sv_atomicfile.h"
#include "tests/support/sv_boxsink.h"
#include "tests/support/sv_testenv.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>

namespace {

QByteArray Encode(const QImage& img, const char* format)
{
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(img.save(&buf, format)) << format;
    return bytes;
}

QImage Solid(int w, int h, QColor c)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

TEST(PictureFormatTest, DetectedByTheFirstBytes)
{
    const QImage img = Solid(16, 16, Qt::red);
    // Just 16 leading bytes with no image behind them: detection does not need a picture that can
    // be decoded.
    QByteArray exif = QByteArray::fromHex("FFD8FFE1001845786966000049492A00");
    struct Case {
        const char* name;
        QByteArray bytes;
        int format;
    } cases[] = {
        {"png", Encode(img, "PNG"), pfPNG},
        {"jpeg", Encode(img, "JPEG"), pfJPEG},
        {"jpeg with exif", exif, pfJPEG},
        {"bmp", Encode(img, "BMP"), pfBMP},
        {"gif", QByteArray("GIF89a\x01\x00\x01\x00", 10), pfGIF},
        {"8 bytes of png signature", QByteArray::fromHex("89504E470D0A1A0A"), pfUnknown},
        {"text", QByteArray("just some text"), pfUnknown},
        {"empty", QByteArray(), pfUnknown},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DetectPictureFormat(c.bytes), c.format) << c.name;
        // QBuffer needs an array it may modify, and c is const.
        QByteArray copy = c.bytes;
        QBuffer buf(&copy);
        buf.open(QIODevice::ReadOnly);
        // Starts away from the beginning, so the stream overload must go back to byte 0 itself to
        // agree with the other one. Only buffers of up to 3 bytes start at 0.
        buf.seek(buf.size() > 3 ? 3 : 0);
        EXPECT_EQ(DetectPictureFormat(&buf), c.format) << c.name;
        // A longer stream is left at position 8 whatever its format, so callers must seek before
        // they read the picture. Shorter ones are not checked.
        if (c.bytes.size() > 8) {
            EXPECT_EQ(buf.pos(), 8) << c.name;
        }
    }
    EXPECT_EQ(PictureFormatExtension(pfJPEG), "jpg");
    EXPECT_EQ(PictureFormatExtension(pfUnknown), "");
}

TEST(PictureFitTest, FitKeepsTheAspectRatioTruncated)
{
    EXPECT_EQ(FitPictureSize(400, 200, 100), QSize(100, 50));
    EXPECT_EQ(FitPictureSize(200, 400, 100), QSize(50, 100));
    EXPECT_EQ(FitPictureSize(300, 300, 100), QSize(100, 100));
    // 200 * 100 / 300 is 66.67, and the fraction is cut off rather than rounded.
    EXPECT_EQ(FitPictureSize(300, 200, 100), QSize(100, 66));
}

TEST(PictureFitTest, DrawFitReturnsTheFittedSize)
{
    QByteArray bytes = Encode(Solid(400, 200, Qt::red), "PNG");
    QBuffer buf(&bytes);
    buf.open(QIODevice::ReadOnly);
    QImage target(120, 120, QImage::Format_RGB32);
    target.fill(Qt::black);
    QPainter p(&target);
    // w goes in as the side of the square to fit into, and both come back as the size drawn: 400 x
    // 200 in 100 gives 100 x 50.
    int w = 100, h = 0;
    EXPECT_TRUE(DrawPictureFit(&buf, &p, w, h));
    // An image can have only one active painter, so this one must end before p2 starts on the same
    // target.
    p.end();
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 50);
    // (99, 49) is the last pixel of the 100 x 50 picture; (50, 50) lies in the first row below it
    // and keeps the black fill.
    EXPECT_EQ(target.pixel(99, 49), qRgb(255, 0, 0));
    EXPECT_EQ(target.pixel(50, 50), qRgb(0, 0, 0));

    QByteArray junk("not a picture at all");
    QBuffer bad(&junk);
    bad.open(QIODevice::ReadOnly);
    QPainter p2(&target);
    w = 100, h = 0;
    EXPECT_FALSE(DrawPictureFit(&bad, &p2, w, h));
}

TEST(ThumbnailTest, FittedPictureIsCentredInTheSquare)
{
    struct Case {
        int w, h;
        // Where the scaled picture should lie in the 100 x 100 square. 400 x 200 shrinks to 100 x
        // 50, which leaves 50 rows, 25 of them above.
        QRect placed;
    } cases[] = {{400, 200, QRect(0, 25, 100, 50)}, {200, 400, QRect(25, 0, 50, 100)}};
    for (const Case& c : cases) {
        QByteArray bytes = Encode(Solid(c.w, c.h, Qt::red), "PNG");
        QBuffer buf(&bytes);
        buf.open(QIODevice::ReadOnly);
        const QImage t = MakeThumbnail(&buf, 100, 0, false);
        ASSERT_EQ(t.size(), QSize(100, 100));
        // QRect::bottomRight is the last pixel inside the rectangle, here (99, 74) for the wide
        // picture, so it must be red.
        for (const QPoint p : {c.placed.topLeft(), c.placed.bottomRight(), c.placed.center()})
            EXPECT_EQ(t.pixel(p), qRgb(255, 0, 0)) << c.w << "x" << c.h << " at " << p.x() << "," << p.y();
        for (const QPoint p : {c.placed.topLeft() - QPoint(1, 1), c.placed.bottomRight() + QPoint(1, 1)}) {
            if (t.rect().contains(p)) {
                EXPECT_EQ(t.pixel(p), qRgb(0, 0, 0)) << c.w << "x" << c.h << " at " << p.x() << "," << p.y();
            }
        }
    }
}

TEST(ThumbnailTest, TransparentThumbnailLeavesWhiteOut)
{
    QImage img = Solid(100, 100, Qt::white);
    // The unnamed painter is destroyed at the end of this statement, so the left half is blue
    // before the image is encoded. The right half stays white.
    QPainter(&img).fillRect(0, 0, 50, 100, Qt::blue);
    QByteArray bytes = Encode(img, "PNG");
    QBuffer buf(&bytes);
    buf.open(QIODevice::ReadOnly);
    const QImage t = MakeThumbnail(&buf, 100, 0, true);
    // x = 75 lies in the white half and becomes fully transparent; x = 25 lies in the blue half
    // and stays opaque. PNG is lossless, so the white arrives exact.
    EXPECT_EQ(qAlpha(t.pixel(75, 50)), 0);
    EXPECT_EQ(t.pixel(25, 50), qRgb(0, 0, 255));
}

TEST(ThumbnailTest, UndecodablePictureKeepsThePlainFill)
{
    QByteArray junk("\xFF\xD8 broken jpeg bytes");
    for (bool transparent : {false, true}) {
        QBuffer buf(&junk);
        buf.open(QIODevice::ReadOnly);
        const QImage t = MakeThumbnail(&buf, 40, 0, transparent);
        ASSERT_EQ(t.size(), QSize(40, 40));
        // The size is still the one asked for; the fill is opaque black, or fully transparent when
        // transparency is wanted.
        EXPECT_EQ(t.pixel(20, 20), transparent ? qRgba(0, 0, 0, 0) : qRgb(0, 0, 0)) << transparent;
    }
}

TEST(BlankArtworkTest, UniformGreyOfTheAskedSize)
{
    const QImage img = MakeBlankArtwork(64, 32);
    ASSERT_EQ(img.size(), QSize(64, 32));
    EXPECT_EQ(img.pixel(0, 0), qRgb(120, 120, 120));
    EXPECT_EQ(img.pixel(63, 31), qRgb(120, 120, 120));
    // A width of zero gives a null image.
    EXPECT_TRUE(MakeBlankArtwork(0, 10).isNull());
}

// Collects the message boxes in sink_ while each test saves into a temporary folder. The former
// sink is put back before the base class cleans up.
class SaveArtworkTest : public svtest::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        previous_ = SetMessageBoxSink(&sink_);
    }
    void TearDown() override
    {
        SetMessageBoxSink(previous_);
        TempDirTest::TearDown();
    }
    svtest::TFakeMessageBoxSink sink_;
    TMessageBoxSink* previous_ = nullptr;
};

TEST_F(SaveArtworkTest, SavesTheWholeStreamUnderTheFormatsExtension)
{
    QByteArray bytes = Encode(Solid(30, 20, Qt::green), "JPEG");
    QBuffer buf(&bytes);
    buf.open(QIODevice::ReadOnly);
    // The saved file must hold all bytes although the stream stands at 5, so the save has to
    // rewind it.
    buf.seek(5);
    QString offered;
    const QString target = Path("cover.jpg");
    // The callback gets the suffix and filter that a dialog would offer and returns the chosen
    // path.
    SaveArtworkAs(&buf, nullptr, [&](const QString& suffix, const QString& filter) {
        offered = suffix + "|" + filter;
        return target;
    });
    EXPECT_EQ(offered, "jpg|JPEG (*.jpg)");
    EXPECT_EQ(svtest::ReadFileBytes(target), bytes);
    EXPECT_TRUE(sink_.Boxes.isEmpty());
}

TEST_F(SaveArtworkTest, UnrecognisedStreamWarnsFirstThenOffersEveryFile)
{
    QByteArray bytes("this is not a picture");
    QBuffer buf(&bytes);
    buf.open(QIODevice::ReadOnly);
    // Stays -1 if the callback is never called, so the later check for 1 proves both that it ran
    // and that the warning came first.
    int warningsBeforeDialog = -1;
    SaveArtworkAs(&buf, nullptr, [&](const QString& suffix, const QString& filter) {
        warningsBeforeDialog = sink_.Boxes.size();
        EXPECT_EQ(suffix, "");
        EXPECT_EQ(filter, "*.* (*)");
        // An empty path means nothing was chosen; the save ends without another box.
        return QString();
    });
    EXPECT_EQ(warningsBeforeDialog, 1);
    ASSERT_EQ(sink_.Boxes.size(), 1);
    EXPECT_EQ(sink_.Shown()[0], "Warning: Image format is not detected");
    EXPECT_EQ(sink_.Boxes[0].Flags & MB_ICONMASK, MB_ICONWARNING);
}

TEST_F(SaveArtworkTest, WriteErrorIsShown)
{
    QByteArray bytes = Encode(Solid(8, 8, Qt::red), "PNG");
    QBuffer buf(&bytes);
    buf.open(QIODevice::ReadOnly);
    // The folder does not exist, so the file cannot be created there.
    SaveArtworkAs(&buf, nullptr, [&](const QString&, const QString&) { return Path("missing/dir/x.png"); });
    ASSERT_EQ(sink_.Boxes.size(), 1);
    EXPECT_TRUE(sink_.Shown()[0].startsWith("Error: Error saving artwork: ")) << sink_.Shown()[0].toStdString();
}

// A failed write, sync or rename keeps the picture that was there.
TEST_F(SaveArtworkTest, FailedSaveKeepsTheOldFile)
{
    const QString target = Path("cover.png");
    svtest::WriteFileBytes(target, "old picture");
    QByteArray bytes = Encode(Solid(8, 8, Qt::red), "PNG");
    QBuffer buf(&bytes);
    buf.open(QIODevice::ReadOnly);
    for (auto step : {TAtomicFileWriter::stWrite, TAtomicFileWriter::stSync, TAtomicFileWriter::stRename}) {
        // The hook returns an error number for the step under test and 0, meaning no fault, for
        // the others.
        SetFileFaultHook([step](TAtomicFileWriter::TStep s) { return s == step ? ENOSPC : 0; });
        EXPECT_EQ(SaveArtworkToFile(&buf, target), QString::fromLocal8Bit(strerror(ENOSPC))) << step;
        SetFileFaultHook({});
        EXPECT_EQ(svtest::ReadFileBytes(target), QByteArray("old picture")) << step;
        // Hidden files are listed too, so a temporary file left behind by the failed save would
        // show up.
        EXPECT_EQ(QDir(Path()).entryList(QDir::Files | QDir::Hidden), QStringList{"cover.png"}) << step;
    }
    // The same buffer is used again without a seek: the failed attempts must not cost the final
    // save any bytes.
    EXPECT_EQ(SaveArtworkToFile(&buf, target), QString());
    EXPECT_EQ(svtest::ReadFileBytes(target), bytes);
}

TEST_F(SaveArtworkTest, EmptyStreamDoesNothing)
{
    QByteArray none;
    QBuffer buf(&none);
    buf.open(QIODevice::ReadOnly);
    bool asked = false;
    SaveArtworkAs(&buf, nullptr, [&](const QString&, const QString&) {
        asked = true;
        return QString();
    });
    // A null stream is treated like an empty one: no question and no box.
    SaveArtworkAs(nullptr);
    EXPECT_FALSE(asked);
    EXPECT_TRUE(sink_.Boxes.isEmpty());
}

} // namespace
