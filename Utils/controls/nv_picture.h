#pragma once

// Cover-art pictures as the track-information store hands them over: a
// stream of encoded bytes. Recognising the format, saving the bytes under the
// right extension, drawing scaled to fit, thumbnails, and the grey
// placeholder. Decoding is Qt's (PNG, BMP, GIF built in; JPEG through the
// libjpeg image plug-in); nothing here converts between formats.
//
// Main thread only (dialogs and message boxes).

#include <QImage>
#include <QString>

#include <functional>

class QIODevice;
class QPainter;
class QWidget;

constexpr int pfPNG = 0;
constexpr int pfJPEG = 1;
constexpr int pfBMP = 2;
constexpr int pfGIF = 3;
constexpr int pfUnknown = 4;

// Reads the first 8 bytes from position 0 and leaves the stream after them.
// A stream of 8 bytes or less is pfUnknown. JPEG (FF D8), PNG (the 8-byte
// signature), BMP ("BM"), GIF ("GIF"), in this order.
int DetectPictureFormat(QIODevice* stream);
int DetectPictureFormat(const QByteArray& bytes);

// "png", "jpg", "bmp", "gif", or empty for pfUnknown.
QString PictureFormatExtension(int format);
// "PNG|*.png" ... and "*.*" for pfUnknown, in the platform's filter form
// ("PNG (*.png)", "All files (*)").
QString PictureFormatFilter(int format);

// Writes the whole stream from its start to fileName (replacing it) in
// blocks of 1 MiB. Returns an empty text, or the error.
QString SaveArtworkToFile(QIODevice* stream, const QString& fileName);

// Asks for the file name: gets the default extension and the filter, returns
// the chosen file or empty for Cancel. The default is the save dialog.
using TArtworkFileChooser = std::function<QString(const QString& defaultSuffix, const QString& filter)>;

// Lets the user save the picture bytes. Nothing for an absent or empty
// stream; an unrecognised format is warned about ("Image format is not
// detected") before the dialog offers every file. A write error is shown as
// "Error saving artwork: <error>".
void SaveArtworkAs(QIODevice* stream, QWidget* parent = nullptr, const TArtworkFileChooser& chooser = {});

// The fitted size of a width × height picture in a box × box square, the
// aspect ratio kept (truncated).
QSize FitPictureSize(int width, int height, int box);

// Draws the picture at (0, 0) with the given size, or, when height is 0,
// fitted into a width × width square (width and height then return the
// fitted size). False when the bytes cannot be decoded.
bool DrawPictureFit(QIODevice* stream, QPainter* painter, int& width, int& height);

// A width × height image (width × width when height is 0) with the picture:
// filled black and the fitted picture centred in it, or with transparent set
// filled transparent and the picture at (0, 0) with its white pixels left
// out. An undecodable picture leaves the plain fill.
QImage MakeThumbnail(QIODevice* stream, int width, int height, bool transparent);

// A width × height image in uniform grey (120, 120, 120); a null image for
// sizes that are not positive.
QImage MakeBlankArtwork(int width, int height);
