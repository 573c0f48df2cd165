/*
 * Moves track tags, artwork and audio properties between QString-based callers and one global
 * loader, whose function pointers come from a dynamic library or from a helper factory. An
 * operation converts its text to length-prefixed strings, calls the loader under gTagLock, and
 * converts the results back once the call reports success. Reads share the lock; writes and loader
 * changes hold it alone. The first operation creates the library loader by itself, whereas helper
 * mode takes effect only through InitTagLoader. After FreeTagLoader, operations fail until another
 * loader is set.
 */
#include "Common/database/sv_taglibbinding.h"

#include "Common/com_paths.h"
#include "Common/sv_entrykinds.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_types.h"
#include "platform/fs/sv_savecancel.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QReadWriteLock>

#include <type_traits>

#include <array>

namespace {

// Stands between several artists in the text exchanged with a loader; TTagLibTagger swaps it for
// the user's separator on reading and back on saving.
constexpr QChar kBel(u'\a');
constexpr qint64 kCopyBufferSize = 1024 * 1024;

// The unit's lock: held for reading around every call into ReadTag and
// ReadAudioProperties (the library reads files in parallel), and for writing
// around the other operations and while the global loader is replaced.
QReadWriteLock gTagLock;

// NotStarted lets the first use create a loader; Freed has no loader either but forbids that, so a
// late call after FreeTagLoader cannot load the library again.
enum class TLoaderState { NotStarted, Active, Freed };

// Guarded by gTagLock.
std::unique_ptr<TTagLibLoaderBase> gLoader;
TLoaderState gState = TLoaderState::NotStarted;
TTagLoaderFactory gHelperFactory;
bool gHelperMode = false;
// Empty means the default ", ".
QString gArtistSeparator;

// The caller already holds gTagLock, for reading or writing.
QString EffectiveSeparatorLocked()
{
    return gArtistSeparator.isEmpty() ? QStringLiteral(", ") : gArtistSeparator;
}

// The global loader with the lock held; the first use creates the library
// loader. Its error box is returned through boxText, to be shown once the
// lock is released (a box shown under the lock could block every tag call
// of the process behind a modal loop).
TTagLibLoaderBase* LoaderLocked(QString* boxText)
{
    // Needs the write lock, since it may set gLoader and gState. Only the library loader is made
    // here, whatever gHelperMode says.
    if (gState == TLoaderState::NotStarted) {
        auto loader = std::make_unique<TTagLibLoader>(QString(), false);
        *boxText = loader->LoadErrorMessage();
        // Kept even when loading failed: the state becomes Active, so the load is not retried and
        // its error is reported once; operations then find unbound functions and return
        // kSvTagNotBound.
        gLoader = std::move(loader);
        gState = TLoaderState::Active;
    }
    return gLoader.get();
}

void ShowLoadError(const QString& text)
{
    if (!text.isEmpty())
        MyMessageBox(text, QStringLiteral("Error"), MB_ICONERROR);
}

// Runs call(loader) under the write lock; returns its result, or failure
// when there is no loader.
template <class R, class F>
R WithLoader(R failure, F&& call)
{
    // Filled under the lock, shown after the inner block has released it.
    QString box;
    R r = failure;
    {
        QWriteLocker lock(&gTagLock);
        if (TTagLibLoaderBase* l = LoaderLocked(&box))
            r = call(*l);
    }
    ShowLoadError(box);
    return r;
}

// The same under the read lock, for the operations that only read files.
// The first use of all makes the loader, under the write lock.
template <class R, class F>
R WithLoaderReading(R failure, F&& call)
{
    {
        QReadLocker lock(&gTagLock);
        // Once the state has left NotStarted, a null gLoader means it was freed, which is a
        // failure and no reason to create one.
        if (gState != TLoaderState::NotStarted)
            return gLoader ? call(*gLoader) : failure;
    }
    // The read lock is gone by now, as it cannot be upgraded in place. Another thread may create
    // the loader in between; LoaderLocked tests the state again, so only one is made.
    return WithLoader(failure, call);
}

// A string this side allocates and frees.
class TOwnedBStr {
public:
    // Takes ownership of the string, which may be null when a callee is to fill it through Ref.
    // Copying is deleted because two owners would free the same string twice.
    explicit TOwnedBStr(SvBStr s) : FStr(s) {}
    ~TOwnedBStr() { SvFreeString(FStr); }
    TOwnedBStr(const TOwnedBStr&) = delete;
    TOwnedBStr& operator=(const TOwnedBStr&) = delete;
    SvBStr* Ref() { return &FStr; }
    SvBStr Get() const { return FStr; }

private:
    SvBStr FStr;
};

// One write of the library with the calling thread's save Cancel handed to
// it; a write that succeeded has changed the file.
template <class F>
bool SaveWithCancel(F&& write)
{
    if (SaveDropped())
        return false; // cancelled before this file's save changed anything
    // Setting the cancel state, writing and clearing it again happen under one hold of the write
    // lock, so no other thread's write can run with this thread's state.
    const bool ok = WithLoader(kSvTagNotBound, [&](TTagLibLoaderBase& loader) {
        TSaveCancelState* state = ThreadSaveCancelState();
        // SetSaveCancel is optional in a loader; without it the write runs with no cancel state
        // handed over here.
        if (state && loader.SetSaveCancel)
            loader.SetSaveCancel(state);
        const int32_t r = write(loader);
        // Cleared before the lock is released, so the library does not keep a pointer to this
        // save's state for the next write.
        if (state && loader.SetSaveCancel)
            loader.SetSaveCancel(nullptr);
        return r;
    }) == kSvTagOk;
    if (ok)
        SaveChangedFile();
    return ok;
}

// Zero stands for "not set" in a tag, so it becomes empty text; 1999 becomes "1999".
QString NumberText(uintptr_t n)
{
    return n == 0 ? QString() : QString::number(static_cast<quint64>(n));
}

// Inverse of NumberText: " 7 " gives 7, while empty text, "3/12" or a number beyond the range of
// uint gives 0.
uintptr_t TextNumber(const QString& s)
{
    bool ok = false;
    const uint n = s.trimmed().toUInt(&ok);
    return ok ? n : 0;
}

} // namespace

// Strings ---------------------------------------------------------------------

SvBStr StringToBStr(const QString& s)
{
    return SvAllocString(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<uint32_t>(s.size()));
}

SvBStr BytesToBStr(const QByteArray& b)
{
    // The length counts bytes, not characters, so binary data such as a picture may have an odd
    // size and contain zeros.
    return SvAllocStringByteLen(b.constData(), static_cast<uint32_t>(b.size()));
}

// The length comes from the string's own prefix, in bytes, hence the halving: 10 bytes are 5
// UTF-16 units. Null gives an empty string.
QString BStrToString(const char16_t* s)
{
    return s ? QString::fromUtf16(s, SvStringByteLen(s) / 2) : QString();
}

QByteArray BStrToBytes(const char16_t* s)
{
    return s ? QByteArray(reinterpret_cast<const char*>(s), SvStringByteLen(s)) : QByteArray();
}

// Loader ----------------------------------------------------------------------

TTagLibLoader::TTagLibLoader(const QString& folder, bool showErrors)
{
    // The folder is looked for in order: the argument, AppDir, then the program's directory, which
    // Qt can tell only while an application object exists.
    QString dir = folder;
    if (dir.isEmpty())
        dir = AppDir;
    if (dir.isEmpty() && QCoreApplication::instance())
        dir = QCoreApplication::applicationDirPath();
    hDLL = std::make_unique<QLibrary>(QDir(dir).filePath(QString::fromLatin1(kSvTagLibFileName)));
    if (!hDLL->load()) {
        FLoadError = hDLL->errorString();
    } else {
        // The first missing export sets FLoadError and makes the later calls do nothing, so the
        // message names the first failure. Functions bound before it stay set.
        const auto bind = [this](auto& field, const char* name) {
            if (!FLoadError.isEmpty())
                return;
            field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(hDLL->resolve(name));
            if (!field)
                FLoadError = hDLL->errorString();
        };
        bind(ReadTag, kSvExportReadTag);
        bind(WriteTag, kSvExportWriteTag);
        bind(WriteArtwork, kSvExportWriteArtwork);
        bind(ReadAudioProperties, kSvExportReadAudioProperties);
        bind(SetCodePage, kSvExportSetCodePage);
        // Resolved apart from the others because its absence is no load error; SaveWithCancel
        // tests the pointer before use.
        if (FLoadError.isEmpty())
            SetSaveCancel = reinterpret_cast<TTagLibSetSaveCancel>(hDLL->resolve(kSvExportSetSaveCancel));
    }
    if (showErrors)
        ShowLoadError(LoadErrorMessage());
}

TTagLibLoader::~TTagLibLoader()
{
    // The library stays loaded for the life of the process: a loader that
    // replaces this one may already use it, and unloading TagLib's static
    // state under a running caller is not safe.
}

QString TTagLibLoader::LoadErrorMessage() const
{
    if (FLoadError.isEmpty())
        return QString();
    return QString::fromLatin1(kSvTagLibFileName) + QStringLiteral(" loading error: ") + FLoadError;
}

// Creates the library loader on first use and throws once the loader has been freed. The lock is
// no longer held on return, so the reference is good only until SetTagLoader or FreeTagLoader
// replaces the loader.
TTagLibLoaderBase& TagLoader()
{
    QString box;
    TTagLibLoaderBase* l;
    {
        QWriteLocker lock(&gTagLock);
        l = LoaderLocked(&box);
    }
    ShowLoadError(box);
    if (!l)
        throw Exception(QStringLiteral("Tag loader not initialized."));
    return *l;
}

void InitTagLoader()
{
    // Stays empty outside helper mode, which leads to the library loader below.
    TTagLoaderFactory factory;
    {
        QWriteLocker lock(&gTagLock);
        if (gHelperMode)
            factory = gHelperFactory;
    }
    // Built outside the lock: the library loader may show its error box.
    std::unique_ptr<TTagLibLoaderBase> loader = factory ? factory() : nullptr;
    // Also the fallback when the factory returns null.
    if (!loader)
        loader = std::make_unique<TTagLibLoader>();
    // The old loader is destroyed in this call, after the new one was built, so for a moment both
    // exist.
    SetTagLoader(std::move(loader));
}

// Takes ownership. The write lock waits for running operations to leave the old loader; passing
// null sets the Freed state.
void SetTagLoader(std::unique_ptr<TTagLibLoaderBase> loader)
{
    std::unique_ptr<TTagLibLoaderBase> old;
    {
        QWriteLocker lock(&gTagLock);
        old = std::move(gLoader);
        gLoader = std::move(loader);
        gState = gLoader ? TLoaderState::Active : TLoaderState::Freed;
    }
    // The old loader goes once no call can be inside it any more.
    old.reset();
}

void FreeTagLoader()
{
    SetTagLoader(nullptr);
}

void SetTagHelperLoaderFactory(TTagLoaderFactory factory)
{
    QWriteLocker lock(&gTagLock);
    gHelperFactory = std::move(factory);
}

// Only records the choice: the current loader goes on serving until InitTagLoader is called.
void SetTagHelperMode(bool on)
{
    QWriteLocker lock(&gTagLock);
    gHelperMode = on;
}

bool TagHelperMode()
{
    QReadLocker lock(&gTagLock);
    return gHelperMode;
}

void SetMultipleArtistSeparator(const QString& separator)
{
    QWriteLocker lock(&gTagLock);
    gArtistSeparator = separator;
}

QString MultipleArtistSeparator()
{
    QReadLocker lock(&gTagLock);
    return EffectiveSeparatorLocked();
}

// Operations ------------------------------------------------------------------

extern "C" int32_t ReadTagFromFileName(SvBStr fn, TTaggerData* data)
{
    if (!data)
        return kSvTagBadArguments;
    // Tags guessed from the name alone, without a loader. Targets that are null are skipped; the
    // others are overwritten without freeing what they held, and the new strings belong to the
    // caller.
    QString artist, title;
    ArtistTitleFromFileName(BStrToString(fn), artist, title);
    const auto put = [](SvBStr* p, const QString& s) {
        if (p)
            *p = StringToBStr(s);
    };
    put(data->artist, artist);
    put(data->title, title);
    for (SvBStr* p : {data->picture_data, data->album, data->genre, data->comment, data->replaygain_t,
                      data->replaygain_a, data->publisher, data->albumartist, data->lyrics, data->composer,
                      data->copyright})
        put(p, QString());
    for (uintptr_t* p : {data->year, data->tracknumber})
        if (p)
            *p = 0;
    return kSvTagOk;
}

int TagLibReadAudioProperties(const QString& FN, int& length, int& bitrate, int& samplerate, int& channels)
{
    length = bitrate = samplerate = channels = 0;
    const TOwnedBStr fn(StringToBStr(FN));
    // Locals take the results, so values a failing call may have written never reach the caller,
    // who sees zeros instead.
    int32_t l = 0, b = 0, s = 0, c = 0;
    const int r = WithLoaderReading(kSvTagNotBound, [&](TTagLibLoaderBase& loader) {
        return loader.ReadAudioProperties ? loader.ReadAudioProperties(fn.Get(), &l, &b, &s, &c) : kSvTagNotBound;
    });
    if (r == kSvTagOk) {
        length = l;
        bitrate = b;
        samplerate = s;
        channels = c;
    }
    return r;
}

// Ignores the result code: an unreadable file gives "0 ch 0kbps 0.0kHz".
// ReadableAudioPropertiesStr returns empty text in that case.
QString GetAudioPropertiesStr(const QString& FN)
{
    int length, bitrate, samplerate, channels;
    TagLibReadAudioProperties(FN, length, bitrate, samplerate, channels);
    return AudioPropertiesText(bitrate, samplerate, channels);
}

QString ReadableAudioPropertiesStr(const QString& FN)
{
    int length, bitrate, samplerate, channels;
    if (TagLibReadAudioProperties(FN, length, bitrate, samplerate, channels) != kSvTagOk || channels <= 0)
        return {};
    return AudioPropertiesText(bitrate, samplerate, channels);
}

QString AudioPropertiesText(int bitrate, int samplerate, int channels)
{
    const QString ch = channels == 1 ? QStringLiteral("Mono")
                     : channels == 2 ? QStringLiteral("Stereo")
                                     : QStringLiteral("%1 ch").arg(channels);
    // The sample rate arrives in Hz: 2 channels, 320 and 44100 give "Stereo 320kbps 44.1kHz".
    return QStringLiteral("%1 %2kbps %3kHz").arg(ch).arg(bitrate).arg(samplerate / 1000.0, 0, 'f', 1);
}

void TagLibSetCodePage(quint32 cp)
{
    // Runs under the write lock, so the code page cannot change while a file is being read. The
    // returned 0 only satisfies the template.
    WithLoader(0, [&](TTagLibLoaderBase& loader) {
        if (loader.SetCodePage)
            loader.SetCodePage(cp);
        return 0;
    });
}

// Tagger ------------------------------------------------------------------------

TTagger::TTagger() = default;
TTagger::~TTagger() = default;

// The buffer is created open on first need; until then FPicture is null, which means no picture
// was ever set.
QBuffer& TTagger::EnsurePicture()
{
    if (!FPicture) {
        FPicture = std::make_unique<QBuffer>();
        FPicture->open(QIODevice::ReadWrite);
    }
    return *FPicture;
}

QByteArray TTagger::PictureData() const
{
    return FPicture ? FPicture->data() : QByteArray();
}

// Copies the source from its start, or from its current position if it is sequential. A null
// source leaves an existing but empty picture.
void TTagger::SetPicture(QIODevice* source)
{
    QBuffer& pic = EnsurePicture();
    pic.buffer().clear();
    pic.seek(0);
    if (source) {
        if (!source->isSequential())
            source->seek(0);
        QByteArray chunk;
        // An empty read ends the loop, at the end of the data as well as on an error. 2.5 MiB
        // arrive as chunks of 1, 1 and 0.5 MiB.
        while (!(chunk = source->read(kCopyBufferSize)).isEmpty())
            pic.buffer().append(chunk);
    }
    // The bytes were appended behind the device's back, so the position is put at the start for
    // the next reader.
    pic.seek(0);
}

void TTagger::SetPicture(const QByteArray& bytes)
{
    QBuffer& pic = EnsurePicture();
    pic.buffer() = bytes;
    pic.seek(0);
}

bool TTagLibTagger::ReadFromFile(const QString& FN)
{
    const TOwnedBStr fn(StringToBStr(FN));
    // They start null, the loader stores its allocations through Ref, and the destructors free
    // them on each way out, including failure.
    TOwnedBStr picture(nullptr), artist(nullptr), album(nullptr), title(nullptr), genre(nullptr), comment(nullptr),
        rgT(nullptr), rgA(nullptr), publisher(nullptr), albumArtist(nullptr), lyrics(nullptr), composer(nullptr),
        copyright(nullptr), bpm(nullptr);
    uintptr_t year = 0, track = 0;
    TTaggerData d{};
    d.need_picture = NeedPicture ? -1 : 0;
    d.picture_data = picture.Ref();
    d.artist = artist.Ref();
    d.album = album.Ref();
    d.title = title.Ref();
    d.genre = genre.Ref();
    d.comment = comment.Ref();
    d.year = &year;
    d.tracknumber = &track;
    d.replaygain_t = rgT.Ref();
    d.replaygain_a = rgA.Ref();
    d.publisher = publisher.Ref();
    d.albumartist = albumArtist.Ref();
    d.lyrics = lyrics.Ref();
    d.composer = composer.Ref();
    d.copyright = copyright.Ref();
    d.bpm = bpm.Ref();

    QString separator;
    const int r = WithLoaderReading(kSvTagNotBound, [&](TTagLibLoaderBase& loader) {
        // Read here because the lock is already held; MultipleArtistSeparator would lock it a
        // second time, and gTagLock is not recursive.
        separator = EffectiveSeparatorLocked();
        return loader.ReadTag ? loader.ReadTag(fn.Get(), &d) : kSvTagNotBound;
    });
    // Leaves before any field is assigned, so a failed read keeps the tagger's earlier contents.
    if (r != kSvTagOk)
        return false;

    FExists = true;
    // With the default separator, "A", BEL, "B" becomes "A, B".
    Artist = BStrToString(artist.Get()).replace(kBel, separator);
    Album = BStrToString(album.Get());
    Title = BStrToString(title.Get());
    Genre = BStrToString(genre.Get());
    Comment = BStrToString(comment.Get());
    Year = NumberText(year);
    TrackNumber = NumberText(track);
    ReplayGain_T = BStrToString(rgT.Get());
    ReplayGain_A = BStrToString(rgA.Get());
    // Without NeedPicture an earlier picture stays as it was; with it, a file that has none
    // empties the buffer.
    if (NeedPicture)
        SetPicture(BStrToBytes(picture.Get()));
    Publisher = BStrToString(publisher.Get());
    AlbumArtist = BStrToString(albumArtist.Get());
    Lyrics = BStrToString(lyrics.Get());
    Composer = BStrToString(composer.Get());
    Copyright = BStrToString(copyright.Get());
    BPM = BStrToString(bpm.Get());
    return true;
}

bool TTagLibTagger::SaveToFile(const QString& FileName)
{
    const TOwnedBStr fn(StringToBStr(FileName));
    // Turns each separator back into BEL. The read lock ends with the block, since SaveWithCancel
    // takes the write lock on the same thread and would otherwise wait for itself.
    QString artistText = Artist;
    {
        QReadLocker lock(&gTagLock);
        artistText.replace(EffectiveSeparatorLocked(), QString(kBel));
    }
    TOwnedBStr artist(StringToBStr(artistText)), album(StringToBStr(Album)), title(StringToBStr(Title)),
        genre(StringToBStr(Genre)), comment(StringToBStr(Comment)), publisher(StringToBStr(Publisher)),
        albumArtist(StringToBStr(AlbumArtist)), composer(StringToBStr(Composer)), copyright(StringToBStr(Copyright));
    // Text that is no plain number is passed on as 0.
    uintptr_t year = TextNumber(Year), track = TextNumber(TrackNumber);

    // Picture, replay gain, lyrics and BPM stay null: the library leaves
    // those items alone.
    TTaggerData d{};
    d.artist = artist.Ref();
    d.album = album.Ref();
    d.title = title.Ref();
    d.genre = genre.Ref();
    d.comment = comment.Ref();
    d.year = &year;
    d.tracknumber = &track;
    d.publisher = publisher.Ref();
    d.albumartist = albumArtist.Ref();
    d.composer = composer.Ref();
    d.copyright = copyright.Ref();

    return SaveWithCancel([&](TTagLibLoaderBase& loader) {
        return loader.WriteTag ? loader.WriteTag(fn.Get(), &d) : kSvTagNotBound;
    });
}

bool TTagLibTagger::SaveArtwork(const QString& FileName)
{
    // No picture means nothing to write, reported as failure. With the helper client as loader the
    // call fails in any case, as its WriteArtwork returns -1.
    if (!Picture())
        return false;
    const TOwnedBStr fn(StringToBStr(FileName));
    const TOwnedBStr pic(BytesToBStr(PictureData()));
    return SaveWithCancel([&](TTagLibLoaderBase& loader) {
        return loader.WriteArtwork ? loader.WriteArtwork(fn.Get(), pic.Get()) : kSvTagNotBound;
    });
}
