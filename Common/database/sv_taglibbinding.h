#pragma once

// Binding of the tag library (libsonvero_taglib.so, platform/taglib) and the
// tag object the track-information store and the tag editor use.
//
// One global loader provides the five operations: the library loaded at run
// time from the program folder, or the tag helper-process client when the
// helper mode is on (that client registers its factory here). An operation a
// loader could not bind stays null and its callers report failure: false
// from the tagger, -5 from the audio-properties wrapper.
//
// Thread rules: taggers, the wrappers below and ReadTagFromFileName may be
// used from any thread. Every call into ReadTag and ReadAudioProperties is
// made under this unit's lock held for reading, so reads of files run in
// parallel; WriteTag, WriteArtwork and SetCodePage hold it for writing and
// run alone (a loader's reads must be safe to run at once). Lock order: the
// track-information store's lock first, then this one; nothing here takes
// another lock while holding it. The global loader is replaced (InitTagLoader, SetTagLoader,
// FreeTagLoader) at set-up and shutdown on the main thread, and its fields
// are changed (ReadTag = ReadTagFromFileName) only then; calls already in
// progress finish first. A TTagger object belongs to one thread at a time.

#include "platform/taglib/sonvero_taglib_abi.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

class QBuffer;
class QIODevice;
class QLibrary;

// The five operations; null = not bound. No virtual operations besides the
// destructor: helper-process clients fill the fields with their own routines.
class TTagLibLoaderBase {
public:
    TTagLibLoaderBase() = default;
    virtual ~TTagLibLoaderBase() = default;
    TTagLibLoaderBase(const TTagLibLoaderBase&) = delete;
    TTagLibLoaderBase& operator=(const TTagLibLoaderBase&) = delete;

    TReadTag ReadTag = nullptr;
    TWriteTag WriteTag = nullptr;
    TWriteArtwork WriteArtwork = nullptr;
    TReadProperties ReadAudioProperties = nullptr;
    TTagLibSetCodePage SetCodePage = nullptr;
    // Optional: hands the library the calling thread's save Cancel
    // (platform/fs/sv_savecancel.h) around each write. A loader that writes
    // in another process forwards the Cancel itself.
    TTagLibSetSaveCancel SetSaveCancel = nullptr;
};

class TTagLibLoader : public TTagLibLoaderBase {
public:
    // Loads folder + "libsonvero_taglib.so" (folder with or without a
    // trailing "/"); an empty folder means AppDir, or the executable's folder
    // while AppDir is not set. Binds the five exports in the order of the
    // fields and stops at the first one missing; SetSaveCancel is bound when
    // the library has it. On failure LoadError() holds the
    // system's text and, with showErrors, the box "libsonvero_taglib.so
    // loading error: <text>" (caption "Error", error icon) is shown through
    // MyMessageBox.
    explicit TTagLibLoader(const QString& folder = QString(), bool showErrors = true);
    // Unloads the library.
    ~TTagLibLoader() override;

    // The box text of a failed load; empty after a complete one.
    QString LoadErrorMessage() const;
    const QString& LoadError() const { return FLoadError; }

    std::unique_ptr<QLibrary> hDLL;

private:
    QString FLoadError;
};

// The global loader. Created on first use as a TTagLibLoader when no
// set-up has run (AppDir must be set by then); raises Exception "Tag loader
// not initialized." after FreeTagLoader.
TTagLibLoaderBase& TagLoader();
// Replaces the global loader by a new one: the helper-process client when
// the helper mode is on and a factory is registered, else a TTagLibLoader
// on AppDir (showing the loading-error box when it fails).
void InitTagLoader();
// Puts the given loader in place (set-up and tests); null frees the current
// one, after which TagLoader raises until a loader is set again.
void SetTagLoader(std::unique_ptr<TTagLibLoaderBase> loader);
void FreeTagLoader();

using TTagLoaderFactory = std::function<std::unique_ptr<TTagLibLoaderBase>()>;
// Set by the tag helper-process client at its start.
void SetTagHelperLoaderFactory(TTagLoaderFactory factory);
void SetTagHelperMode(bool on);
bool TagHelperMode();

// The text between artists (setting MultipleArtistSeparator); ", " while
// it is empty. The library keeps several artists separated by BEL (U+0007).
void SetMultipleArtistSeparator(const QString& separator);
QString MultipleArtistSeparator();

// The replacement of ReadTag while tags are disabled (setting DisableTags):
// artist and title from the file name ("Artist - Title.mp3"), every other
// text field empty, bpm untouched, year and track number 0; result 0.
extern "C" int32_t ReadTagFromFileName(SvBStr fn, TTaggerData* data);

// ReadAudioProperties under the lock: -5 when the operation is not bound;
// the four values are 0 unless the call succeeds. length in milliseconds,
// bitrate in kbit/s, samplerate in Hz.
int TagLibReadAudioProperties(const QString& FN, int& length, int& bitrate, int& samplerate, int& channels);
// "Stereo 128kbps 44.1kHz" ("Mono", "Stereo" or "<n> ch").
QString GetAudioPropertiesStr(const QString& FN);
// The same, but empty when the file's audio cannot be read (no "0 ch").
QString ReadableAudioPropertiesStr(const QString& FN);
QString AudioPropertiesText(int bitrate, int samplerate, int channels);
// SetCodePage under the lock, when it is bound.
void TagLibSetCodePage(quint32 cp);

// Strings of the library's boundary (see sonvero_taglib_abi.h).
SvBStr StringToBStr(const QString& s);
SvBStr BytesToBStr(const QByteArray& b);
QString BStrToString(const char16_t* s);
QByteArray BStrToBytes(const char16_t* s);

// The tag object: what one file's ordinary tags hold, as text.
class TTagger {
public:
    TTagger();
    virtual ~TTagger();
    TTagger(const TTagger&) = delete;
    TTagger& operator=(const TTagger&) = delete;

    // Reads the file's tags into the fields and, with NeedPicture, its cover
    // into Picture. True (and Exists set) when the tags were read.
    virtual bool ReadFromFile(const QString& FN) = 0;
    // Writes artist, album, title, genre, comment, year, track number,
    // publisher, album artist, composer and copyright; lyrics, BPM, replay
    // gain and the picture in the file stay as they are. Both saves answer
    // to the calling thread's save Cancel (platform/fs/sv_savecancel.h): a
    // cancelled one fails with the file as it was (SaveDropped), a
    // successful one marks the file's save past its point.
    virtual bool SaveToFile(const QString& FileName) = 0;
    // Writes Picture as the file's cover; an empty picture removes the
    // cover. False when no picture was ever set or read.
    virtual bool SaveArtwork(const QString& FileName) = 0;

    // The owned picture, positioned at 0 after a read; null until a picture
    // is set or read.
    QBuffer* Picture() const { return FPicture.get(); }
    QByteArray PictureData() const;
    // Copies all of source (from its start when it can seek; 1 MiB at a
    // time) into the tagger's own picture. Null leaves an empty picture,
    // which SaveArtwork writes as "no cover".
    void SetPicture(QIODevice* source);
    void SetPicture(const QByteArray& bytes);

    bool Exists() const { return FExists; }

    int Size = 0;
    bool NeedPicture = false;
    QString TrackNumber;
    QString ReplayGain_T;
    QString ReplayGain_A;
    QString Year;
    QString Genre;
    QString Comment;
    QString Track;
    QString Composer;
    QString Title;
    QString Artist;
    QString Album;
    QString Publisher;
    QString AlbumArtist;
    QString Lyrics;
    QString Copyright;
    QString BPM;

protected:
    QBuffer& EnsurePicture();
    bool FExists = false;

private:
    std::unique_ptr<QBuffer> FPicture;
};

// The tagger over the global loader.
class TTagLibTagger : public TTagger {
public:
    bool ReadFromFile(const QString& FN) override;
    bool SaveToFile(const QString& FileName) override;
    bool SaveArtwork(const QString& FileName) override;
};
