/*
 * Recognises, saves and draws encoded pictures that arrive as a byte stream. Saving copies the
 * bytes unchanged, and the detected format only picks the suffix and dialog filter. Drawing
 * decodes the whole stream, scales the image and paints it; MakeThumbnail builds on DrawPictureFit
 * for that. The functions share the stream's read position, so each one that reads a seekable
 * stream goes back to the start first.
 */
#include "Utils/controls/nv_picture.h"

#include "Utils/controls/nv_filedialogs.h"
#include "Utils/nv_messagebox.h"
#include "platform/fs/sv_atomicfile.h"

#include <QApplication>
#include <QIODevice>
#include <QPainter>

namespace {

constexpr qint64 kCopyBlock = 1024 * 1024;

QByteArray ReadAll(QIODevice* stream)
{
    // A closed stream is opened here and left open for the caller. One that cannot be opened
    // yields no bytes, which later decodes to a null image.
    if (!stream || (!stream->isOpen() && !stream->open(QIODevice::ReadOnly)))
        return QByteArray();
    if (!stream->isSequential())
        stream->seek(0);
    return stream->readAll();
}

// Decodes the whole stream.
QImage DecodePicture(QIODevice* stream)
{
    QImage img;
    img.loadFromData(ReadAll(stream));
    return img;
}

// The format of the first 8 bytes of a longer stream.
int DetectHead(const QByteArray& head)
{
    // A read can return fewer bytes than asked for, and the signature comparison below needs all
    // 8.
    if (head.size() < 8)
        return pfUnknown;
    const auto b = reinterpret_cast<const unsigned char*>(head.constData());
    if (b[0] == 0xFF && b[1] == 0xD8)
        return pfJPEG;
    static const unsigned char png[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (memcmp(b, png, 8) == 0)
        return pfPNG;
    if (b[0] == 'B' && b[1] == 'M')
        return pfBMP;
    if (b[0] == 'G' && b[1] == 'I' && b[2] == 'F')
        return pfGIF;
    return pfUnknown;
}

} // namespace

int DetectPictureFormat(const QByteArray& bytes)
{
    return bytes.size() <= 8 ? pfUnknown : DetectHead(bytes.left(8));
}

int DetectPictureFormat(QIODevice* stream)
{
    // The stream must already be open: unlike ReadAll, this does not open it, and a failed read
    // ends as pfUnknown.
    if (!stream || stream->size() <= 8)
        return pfUnknown;
    stream->seek(0);
    return DetectHead(stream->read(8));
}

QString PictureFormatExtension(int format)
{
    switch (format) {
    case pfPNG:
        return QStringLiteral("png");
    case pfJPEG:
        return QStringLiteral("jpg");
    case pfBMP:
        return QStringLiteral("bmp");
    case pfGIF:
        return QStringLiteral("gif");
    default:
        return QString();
    }
}

QString PictureFormatFilter(int format)
{
    switch (format) {
    case pfPNG:
        return QStringLiteral("PNG (*.png)");
    case pfJPEG:
        return QStringLiteral("JPEG (*.jpg)");
    case pfBMP:
        return QStringLiteral("BMP (*.bmp)");
    case pfGIF:
        return QStringLiteral("GIF (*.gif)");
    default:
        return QStringLiteral("*.* (*)");
    }
}

QString SaveArtworkToFile(QIODevice* stream, const QString& fileName)
{
    if (!stream)
        return QStringLiteral("No picture");
    // Needed after DetectPictureFormat, which leaves the position at 8; without the rewind the
    // file would lack its first 8 bytes.
    if (!stream->isSequential() && !stream->seek(0))
        return stream->errorString();
    // Complete or not at all: a full disk keeps the old file.
    TAtomicFileWriter out(fileName);
    if (!out.Open())
        return out.ErrorString();
    for (;;) {
        const QByteArray block = stream->read(kCopyBlock);
        if (block.isEmpty())
            break;
        if (!out.Write(block))
            return out.ErrorString();
    }
    if (!out.Commit())
        return out.ErrorString();
    return QString();
}

void SaveArtworkAs(QIODevice* stream, QWidget* parent, const TArtworkFileChooser& chooser)
{
    if (!stream || stream->size() == 0)
        return;
    const int format = DetectPictureFormat(stream);
    // Only a warning: the bytes can still be saved, with an empty suffix and the catch-all filter.
    if (format == pfUnknown)
        MyMessageBox(QStringLiteral("Image format is not detected"), QStringLiteral("Warning"), MB_ICONWARNING);
    const QString suffix = PictureFormatExtension(format);
    const QString filter = PictureFormatFilter(format);
    QString fileName;
    if (chooser) {
        fileName = chooser(suffix, filter);
    } else {
        fileName = SaveFileNameDialog(parent ? parent : QApplication::activeWindow(), QStringLiteral("picture"),
                                      filter, suffix);
    }
    if (fileName.isEmpty())
        return;
    const QString err = SaveArtworkToFile(stream, fileName);
    if (!err.isEmpty())
        MyMessageBox(QStringLiteral("Error saving artwork: ") + err, QStringLiteral("Error"), MB_ICONERROR);
}

QSize FitPictureSize(int width, int height, int box)
{
    // Without a usable size there is no ratio to keep, so the full square is returned.
    if (width <= 0 || height <= 0)
        return QSize(box, box);
    // The longer side becomes box and the other follows: 1000 × 333 in a box of 100 gives 100 ×
    // 33. The product is taken in 64 bits because height * box can exceed an int.
    if (height < width)
        return QSize(box, int(qint64(height) * box / width));
    if (width < height)
        return QSize(int(qint64(width) * box / height), box);
    return QSize(box, box);
}

bool DrawPictureFit(QIODevice* stream, QPainter* painter, int& width, int& height)
{
    const QImage img = DecodePicture(stream);
    if (img.isNull() || !painter)
        return false;
    // Height 0 asks for fitting, and both references are overwritten; with any other height the
    // picture is stretched to the given size.
    if (height == 0) {
        const QSize s = FitPictureSize(img.width(), img.height(), width);
        width = s.width();
        height = s.height();
    }
    // Fitting can truncate a side to 0, as with 1000 × 1 in a box of 100. Nothing is drawn then,
    // but the picture did decode, so the result is still true.
    if (width <= 0 || height <= 0)
        return true;
    // Scaling the picture itself keeps its borders clean (no blend with
    // whatever lies outside it).
    painter->drawImage(QPoint(0, 0), img.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return true;
}

QImage MakeThumbnail(QIODevice* stream, int width, int height, bool transparent)
{
    const int h = height == 0 ? width : height;
    if (width <= 0 || h <= 0)
        return QImage();
    QImage result(width, h, QImage::Format_ARGB32);
    result.fill(transparent ? Qt::transparent : Qt::black);

    QImage drawn(width, h, QImage::Format_ARGB32);
    drawn.fill(Qt::black);
    // Passes the caller's height, not h: a 0 must reach DrawPictureFit to select fitting, and the
    // drawn size comes back in w and fh.
    int w = width, fh = height;
    bool ok;
    {
        // The inner block ends this painter before the pixels of drawn are read.
        QPainter p(&drawn);
        ok = DrawPictureFit(stream, &p, w, fh);
    }
    if (!ok)
        return result;

    if (transparent) {
        for (int y = 0; y < qMin(fh, h); ++y) {
            const QRgb* src = reinterpret_cast<const QRgb*>(drawn.constScanLine(y));
            QRgb* dst = reinterpret_cast<QRgb*>(result.scanLine(y));
            for (int x = 0; x < qMin(w, width); ++x) {
                // Compares colour only, without alpha. Just exact white is skipped, so 0xFEFEFE is
                // still copied. Since drawn starts out black, see-through parts of the picture
                // arrive here as black and are copied opaque.
                if ((src[x] & 0xFFFFFF) != 0xFFFFFF)
                    dst[x] = src[x] | 0xFF000000u;
            }
        }
        return result;
    }
    // With height 0 the shorter side is centred: a 100 × 50 picture in a 64 square is drawn 64 ×
    // 32, so y = 32 - 16 = 16.
    int x = 0, y = 0;
    if (w < fh)
        x = fh / 2 - w / 2;
    else if (fh < w)
        y = w / 2 - fh / 2;
    QPainter p(&result);
    p.drawImage(QPoint(x, y), drawn, QRect(0, 0, w, fh));
    return result;
}

QImage MakeBlankArtwork(int width, int height)
{
    if (width <= 0 || height <= 0)
        return QImage();
    QImage img(width, height, QImage::Format_RGB32);
    img.fill(QColor(120, 120, 120));
    return img;
}
