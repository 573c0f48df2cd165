#pragma once

// Settings files: a settings object (a QObject whose Q_PROPERTYs are its keys,
// see Common/com_streamtypes.h) stored as the text form of a component stream.
// The player program of the suite reads and writes the same files, so the
// format below is fixed; change nothing here without changing both programs.
//
// Text form
//   object TClassName            ("object Name: TClassName" when objectName is set)
//     Key = value                two blanks per nesting level
//   end                          last line; lines end with "\n"
// Keys come in Qt's property order: parent class first, then declaration
// order. QObject's own objectName is not a key.
//
// What is written
//   - QString: when not empty. double: when not 0. Every other scalar (int,
//     qint64, bool, enum, set, colour, float, date-time) always.
//   - A key with a storage default, Q_CLASSINFO("default:<Key>", "<text>"), is
//     written only when its value text differs from <text> (for a QString key
//     <text> may also be the plain value). Then an empty text or a 0 double
//     is written too, so it reads back as itself and not as the default.
//   - STORED false: never. READ-only scalars: never (nothing could read them
//     back). A null QObject* key: nothing.
//   - QStringList: only when it has entries ("Key.Strings = (" ... ")"), so an
//     emptied list reads back as the constructor's entries.
//   - TCollection*: always; empty as "Key = <>". Reading an empty collection
//     keeps the constructor's items, a non-empty one replaces them (Clear,
//     then Add and fill per "item").
//   - TFontSetting: always, as Key.Charset, Key.Color, Key.Height, Key.Name,
//     Key.Style in that order.
//   - Any other QObject*: its keys as dotted keys "Key.Sub = ...", recursively.
//   - A secret (kind "secret", Common/com_secrets.h): when not empty, as the
//     protected "enc1:..." text; the clear text is never written.
//
// Values
//   integer      decimal with "-" ("$" hexadecimal is read too)
//   double       rounded to 16 significant digits, fixed point with 18
//                decimals and "." (1.5 -> 1.500000000000000000,
//                1/3 -> 0.333333333333333300); read: any number form
//   float        shortest round-trip form + "s" (2.5s)
//   date-time    kind "datetime": the day count, shortest form + "d" (0.125d)
//   currency     kind "currency" (a double): shortest form + "c"
//   bool         True / False
//   enum         the Q_ENUM identifier; a set (Q_FLAG) as [a, b] or []
//   colour       kind "color": the identifier of a named colour (clRed,
//                clWindowText, ...), otherwise the decimal integer
//   text         runs of codes 32..126 except ' in quotes, every other UTF-16
//                code unit as #nnn ('It'#39's'); '' when empty. Longer than 64
//                characters: starts on the next line one level deeper and
//                continues with " +" after every 64 characters.
//   list         Key.Strings = (       one text per line one level deeper,
//                  'a'                 ")" right after the last one
//                  'b')
//   collection   Key = <               "item" ... "end" per item, the item's
//                  item                keys one level deeper, ">" right after
//                    Sub = 1           the last "end"
//                  end>
// The file is plain ASCII unless a name or identifier holds a character above
// 127; then the whole file is UTF-8 with a byte-order mark. The reader takes
// either, CR LF or LF line ends, and '' inside quotes.
//
// Reading is tolerant: the whole text is parsed first (a malformed text raises
// EParserError before anything is applied), then each key is applied on its
// own. Keys the class does not have (with their whole value, however many
// lines it spans) and values of the wrong kind are skipped. The first line
// must name the object's class or one of its parent classes (the meta-object
// chain); another class raises EParserError. The object name in the file is
// ignored, and so are nested "object ... end" blocks. Objects, lists,
// collections and dotted names nested deeper than 32 levels, and files above
// kMaxSettingsFileSize, are not read (EParserError, EStreamError).
//
// Saving writes the whole text through TAtomicFileWriter
// (platform/fs/sv_atomicfile.h): a temporary file in the same folder, every
// write checked, fsync, rename, fsync of the folder. A text larger than the
// reader accepts is not written (EStreamError saying so). On any failure the
// settings file stays byte-identical and EStreamError reaches the caller; a
// file whose owner, group and permissions the new copy cannot keep is not
// replaced. Every open for reading waits on nothing (a FIFO in a file's
// place) and reads regular files only.
// BackupSettingsFile copies to "<file>.bak" the same way, so a failed backup
// leaves the old backup as it was.
//
// Thread rules: the one state between calls is the set of files kept as they
// are (see LoadSettingsFile), under its own lock: loads change it, saves on
// any thread consult it. The object is read and written on the calling
// thread, which must own it (settings live on the main thread).
// Message boxes go through MyMessageBox (queued when called off the main
// thread).

#include "Utils/nv_types.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class QObject;
struct QMetaObject;

// The largest file the readers accept and the writers write: far beyond any
// settings file of ours (a profile of 30,000 ads fits), a bound against
// absurd input that would otherwise be read into memory whole.
inline constexpr qint64 kMaxSettingsFileSize = 64 * 1024 * 1024;

// A file that cannot be opened, created, read or written.
class EStreamError : public Exception {
public:
    using Exception::Exception;
};

// A text that is not a component stream of the expected class.
class EParserError : public Exception {
public:
    using Exception::Exception;
};

// The text form of instance, as SaveComponentToTextFile writes it (ASCII, or
// UTF-8 with a byte-order mark). Raises Exception when a secret cannot be
// protected.
QByteArray ComponentToText(const QObject* instance);

// Applies a text form to root (see "Reading" above). skipped, when given,
// receives the keys that were not applied. Raises EParserError.
void TextToComponent(QObject* root, const QByteArray& text, QStringList* skipped = nullptr);

// Writes instance to fileName (see "Saving" above). Raises EStreamError when
// the file cannot be written completely, or is kept as it is by its load
// (KeptAsIs, see LoadSettingsFile); the old file then stays as it was.
void SaveComponentToTextFile(const QObject* instance, const QString& fileName);

// Reads fileName into root. Raises EStreamError when the file cannot be
// opened or read, EParserError when its text is malformed.
void LoadComponentFromTextFile(QObject* root, const QString& fileName, QStringList* skipped = nullptr);
// The same, for readers that only need to know whether it worked: false on a
// stream or parser error (the object keeps what was applied, or its defaults).
bool TryLoadComponentFromTextFile(QObject* root, const QString& fileName);

// Binary form (the saved playlist state; the player writes it, this system
// only reads it): "TPF0", the root's class and name as short strings
// (length byte + UTF-8, or the ANSI code page from older writers), its
// properties as name + value-type byte + value, a 0 byte, child components
// (read past, not applied), a 0 byte. Values are little-endian: integers of
// 1, 2, 4 or 8 bytes, 10-byte extended, double, single, currency (an integer
// in 1/10000), date (a double day count), short, long, UTF-16 and UTF-8
// strings, identifiers, True/False, nil/Null, binary data, sets (names up to
// an empty one), lists and collections (each item a list of properties,
// optionally after its index), each list ended by a 0 byte. The whole
// stream is read before anything is applied, and applied by the rules of
// the text form ("Reading" above): same class check, same skipping.
// Raises EParserError for a stream without the signature or with an unknown
// value type or more than maxItems collection items in all (each item costs
// an object, and an item can be a single byte), EStreamError ("Stream read
// error") for one that ends early.
inline constexpr qsizetype kMaxStreamItems = 1000000;
void BinaryToComponent(QObject* root, const QByteArray& data, QStringList* skipped = nullptr,
                       qsizetype maxItems = kMaxStreamItems);
// BinaryToComponent on the bytes of fileName (a regular file of at most
// kMaxSettingsFileSize, opened without waiting on a FIFO); EStreamError when the file
// cannot be opened or read or is larger.
void LoadComponentFromFile(QObject* root, const QString& fileName, QStringList* skipped = nullptr,
                           qsizetype maxItems = kMaxStreamItems);

// Copies fileName to fileName + ".bak", replacing it only when the whole copy
// succeeded. A failure shows "Copy failed: <backup> (<system error>)" (error
// icon, no caption) and is not raised; the old backup stays.
void BackupSettingsFile(const QString& fileName);

// Before a load of one of our own files: when fileName is missing, empty or
// cannot be opened and fileName + ".bak" exists, the backup is copied over
// it. Anything but a regular file in its place (a FIFO, a folder) is left
// for the load, which takes it for damaged; no open here waits on a FIFO. A
// failed copy because of an I/O error, a missing folder or file, or an
// unusable or too long path is passed over silently; any other failure
// raises EStreamError (raiseErrors) or shows "Unable to load file ..."
// (caption "Error"). Within a load (below) that box comes only when the
// defaults are used; when the backup's values are read instead, the log says
// that the file could not be restored.
void RestoreSettingsFile(const QString& fileName, bool raiseErrors);

// The read of every settings class:
//   1. RestoreSettingsFile(file, raiseRestoreErrors): a missing or empty file
//      is replaced from its backup.
//   2. No file: nothing is read (the constructor's values stay).
//   3. Otherwise the file is loaded. When it cannot be read (stream error;
//      anything but a regular file counts as one), is empty, or does not
//      parse (parser error, nothing applied):
//      - a file that does not parse is first copied to "<file>.damaged"
//        (see below), so nothing of it is lost;
//      - when "<file>.bak" parses, its values are applied and, for a file
//        that did not parse and was kept, the backup is written over it;
//        the event goes to the program's log. Defaults therefore never reach
//        a save while a good backup exists, and the next save cannot write
//        them over it;
//      - otherwise the constructor's values stay, FileUnusable is set and
//        the event is logged. A file whose contents are now nowhere else
//        (it could not be read, or it did not parse and no copy could be
//        made) is kept as it is (KeptAsIs): until a later load reads it, or
//        finds it gone, no save of this run replaces it (see
//        SaveSettingsObject).
// The damaged copy is "<file>.damaged", or "<file>.damaged.1" to ".9" when
// that name holds other bytes; a copy with the same bytes is not made again.
// Other exceptions (a restore error with raiseRestoreErrors) pass.
struct TSettingsReadResult {
    // The file exists (for a player's file: or its backup, see
    // ReadPlayersSettingsFile).
    bool FileFound = false;
    // False after a stream error that no backup made good (the Part of each
    // settings class keeps this flag for stream errors only).
    bool ReadSuccessful = true;
    // Why the file itself gave no values: the message of the stream or
    // parser error, or that it is empty (or missing).
    QString ReadErrorText;
    // The file did not parse; DamagedCopy names the kept copy (empty when
    // none could be made).
    bool Damaged = false;
    QString DamagedCopy;
    // The values come from "<file>.bak".
    bool RestoredFromBackup = false;
    // The file exists but neither it nor its backup could be applied: the
    // object holds the constructor's values.
    bool FileUnusable = false;
    // FileUnusable, and what the file holds is kept nowhere else: saves to it
    // are refused.
    bool KeptAsIs = false;

    // The file could not be restored from its backup before the load ("Unable
    // to load file ... Failed to restore file from backup."); said by the
    // load's box unless the caller tells it (TRestoreFailure::Result).
    QString RestoreError;

    // Values were applied from the file or its backup.
    bool Applied() const { return FileFound && !FileUnusable; }
};
TSettingsReadResult LoadSettingsFile(QObject* instance, const QString& fileName, bool raiseRestoreErrors);
// How a load tells a failed restore from the backup: its box (what the bool
// form's false does), an EStreamError (true), or only RestoreError of the
// result, for a caller whose own message says it together with what the
// load gave.
enum class TRestoreFailure { Box, Raise, Result };
TSettingsReadResult LoadSettingsFile(QObject* instance, const QString& fileName, TRestoreFailure restoreFailure);
// A look at one of our own files ahead of its real load (a start-up check):
// read as LoadSettingsFile reads it, its backup where the file gives no
// values, but nothing is restored, copied, logged or shown; the real load
// does that.
TSettingsReadResult PeekSettingsFile(QObject* instance, const QString& fileName);
// LoadSettingsFile(instance, fileName, false).
TSettingsReadResult ReadSettingsObject(QObject* instance, const QString& fileName);
// The read of a file that the player owns and writes in place (player.ini,
// system.ini, its profiles and styles, ...): as LoadSettingsFile, but the
// file is never written, not even to restore it. A missing, empty,
// unreadable or damaged file gives the values of its backup in memory (a
// damaged one is copied to "<file>.damaged" first, and the event logged);
// a missing file whose backup exists counts as found. Raises nothing of a
// restore.
TSettingsReadResult ReadPlayersSettingsFile(QObject* instance, const QString& fileName);

// The player's files are never written here, not even to restore them. A
// settings class of such a file says so with Q_CLASSINFO("fileOwner",
// "player") (TPlayerIni, TSystemIni, TProfile, TSVStyle), and every file read
// through ReadPlayersSettingsFile counts as the player's for the rest of the
// run. The writers below (SaveComponentToTextFile, WriteSettingsText,
// SaveSettingsObject, BackupSettingsFile) refuse both with
// PlayersFileRefusal's text, whatever the caller.
bool IsPlayersFileClass(const QMetaObject* metaObject);
bool IsPlayersFile(const QString& fileName);
// The refusal of a write of instance (may be null) to fileName; empty when
// neither is the player's.
QString PlayersFileRefusal(const QObject* instance, const QString& fileName);

// For a file kept as it is: the text that its settings cannot be saved (no
// full stop), and from now on this run's saves to it say nothing more; for
// a window that tells the user at once. Empty for any other file.
QString TakeSettingsSaveRefusal(const QString& fileName);

// The save pattern: save, then back up (unless backup is false). Any error
// shows MyMessageBox(errorText(<error message>), "Error", MB_ICONERROR) and
// returns false; nothing is raised.
// A file kept as it is by its load (KeptAsIs) is not written: the first
// attempt of the run shows why (as an error) and returns false; later ones
// show nothing and return true, since the user knows and nothing can be
// retried.
bool SaveSettingsObject(const QObject* instance, const QString& fileName,
                        const std::function<QString(const QString& error)>& errorText, bool backup = true);
// The writing half of that pattern, for a text made before with
// ComponentToText (on the object's thread; this half may run on any other):
// writes it as SaveComponentToTextFile does, then backs up. Returns the
// error message, empty on success; shows no box of its own (a failed backup
// shows BackupSettingsFile's) and raises nothing. A kept file (see above):
// the refusal the first time, empty later.
QString WriteSettingsText(const QByteArray& text, const QString& fileName, bool backup = true);

// The named colours of the files: identifier for a TColor value, and back.
// Empty / false when the value or name is not one of them.
QString ColorToIdent(int color);
bool IdentToColor(const QString& ident, int* color);
