/*
 * Exercises the M3U code from raw bytes up to finished entries and playing times. Text reading
 * comes first: size limit, choice of encoding and line splitting. Then come the rules that tell
 * relative paths, absolute paths and commands apart, which the playlist loader applies to each
 * path line. The later tests write whole playlists or folders to disk, load them and compare the
 * entries, and the last group sums durations, partly through an installable hook. The ANSI code
 * page and that hook outlive a single call, so the fixtures that change them put them back.
 */
#include "Common/database/sv_m3u.h"

#include "Utils/nv_ansi.h"

#include "tests/support/sv_testenv.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStringEncoder>

#include <vector>

namespace {

// The encoder writes no byte order mark by default, so cases that need one put it in front
// themselves. The return type turns the encoder's lazy result into bytes while e still exists.
QByteArray Utf16(const QString& s, QStringConverter::Encoding enc)
{
    QStringEncoder e(enc);
    return e.encode(s);
}

// ---- Reading text files ----

class M3UTextFileTest : public svtest::TempDirTest {
protected:
    // The code page stays set after the test that chose it. Resetting it here also covers a test
    // that an ASSERT ended early.
    void TearDown() override
    {
        SetAnsiCodePage(kDefaultAnsiCodePage);
        TempDirTest::TearDown();
    }
};

TEST_F(M3UTextFileTest, SizeLimitIsTwentyMiBInclusive)
{
    // 20 MiB of 1024-byte lines: the largest file that is still read.
    QByteArray line(1023, 'x');
    // 1023 characters and the break make 1024 bytes, so 20480 such lines come to exactly 20971520
    // bytes.
    line.append('\n');
    QByteArray data;
    data.reserve(kMaxTextFileSize + 1);
    while (data.size() < kMaxTextFileSize)
        data.append(line);
    // The literal pins the constant itself: if kMaxTextFileSize changed, the loop would stop at
    // another size and this would fail.
    ASSERT_EQ(data.size(), 20971520);
    const QString fn = Path("big.m3u");
    svtest::WriteFileBytes(fn, data);

    QStringList lines;
    ASSERT_EQ(ReadTextFileLines(fn, TTextEncoding::Ansi, lines), kTextFileOK);
    // The last line ends in a break, and that break does not open a further empty line.
    EXPECT_EQ(lines.size(), 20480);
    EXPECT_EQ(lines.first(), QString(1023, u'x'));

    // One byte more is refused and leaves the lines alone.
    {
        // The inner scope closes the file, which flushes the extra byte to disk before the reader
        // looks at the size.
        QFile f(fn);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("y");
    }
    lines = QStringList{QStringLiteral("kept")};
    EXPECT_EQ(ReadTextFileLines(fn, TTextEncoding::Ansi, lines), kTextFileTooLarge);
    EXPECT_EQ(lines, QStringList{QStringLiteral("kept")});
    TPlaylistEntryArr entries(1);
    entries[0].Filename = QStringLiteral("kept");
    // The playlist loader passes the reader's code on and must not clear the entries before it
    // knows that the text could be read.
    EXPECT_EQ(LoadM3UPlaylistFile(fn, entries), kTextFileTooLarge);
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].Filename, QStringLiteral("kept"));
}

// Three ways to fail, sharing one lines variable: a missing name and a folder both count as
// missing, while a file that opens but cannot be read gives the stream error. None of them may
// touch the lines.
TEST_F(M3UTextFileTest, MissingFolderAndUnreadable)
{
    QStringList lines{QStringLiteral("kept")};
    EXPECT_EQ(ReadTextFileLines(Path("none.m3u"), TTextEncoding::Ansi, lines), kTextFileMissing);
    QDir(Path()).mkdir(QStringLiteral("dir.m3u"));
    EXPECT_EQ(ReadTextFileLines(Path("dir.m3u"), TTextEncoding::Ansi, lines), kTextFileMissing);
    // Opens, but every read fails (address 0 of the process is never mapped).
    EXPECT_EQ(ReadTextFileLines(QStringLiteral("/proc/self/mem"), TTextEncoding::Ansi, lines), kTextFileStreamError);
    EXPECT_EQ(lines, QStringList{QStringLiteral("kept")});
}

// One file to be written and read back. The label shows up in the failure trace.
struct EncodingCase {
    const char* label;
    const char* fileName;
    QByteArray bytes;
    // Decides only when neither a byte order mark nor the .m3u8 extension has settled the
    // encoding.
    TTextEncoding defaultEncoding;
    QStringList expected;
    // Last and defaulted, so that just the cases that need another code page have to name one.
    int codePage = kDefaultAnsiCodePage;
};

// The order of precedence is byte order mark, then the .m3u8 extension, then the caller's default.
// The same UTF-8 bytes therefore read correctly as .m3u8 but turn into two characters per accented
// letter as .m3u without a mark.
TEST_F(M3UTextFileTest, EncodingsAndLineBreaks)
{
    const QString text = QStringLiteral("Café – Straße\nЖук");
    const QStringList textLines{QStringLiteral("Café – Straße"), QStringLiteral("Жук")};
    // Literals are split after some hex escapes because a following letter such as e or a would be
    // taken as another hex digit. In the odd-length case the bytes after the mark are 61 00 62:
    // the first two form "a" and the lone 62 is dropped. Invalid UTF-8 discards the whole text,
    // the good first line included, and yet the result is kTextFileOK. In the line break case,
    // "d\n\n\r\ne\n" gives d, two empty lines and e.
    const std::vector<EncodingCase> cases = {
        {"UTF-8 BOM in .m3u", "a.m3u", "\xEF\xBB\xBF" + text.toUtf8(), TTextEncoding::Ansi, textLines},
        {"UTF-8 without BOM in .m3u8", "a.m3u8", text.toUtf8(), TTextEncoding::Ansi, textLines},
        {"extension in any case", "a.M3U8", text.toUtf8(), TTextEncoding::Ansi, textLines},
        {"UTF-8 default without BOM", "a.txt", text.toUtf8(), TTextEncoding::UTF8, textLines},
        {"UTF-8 without BOM in .m3u is ANSI", "a.m3u", "Caf\xC3\xA9", TTextEncoding::Ansi,
         {QStringLiteral("CafÃ©")}},
        {"ANSI 1252", "a.m3u", "Caf\xE9 \x80\r\nStra\xDF" "e", TTextEncoding::Ansi,
         {QStringLiteral("Café €"), QStringLiteral("Straße")}},
        {"ANSI of the configured code page", "a.m3u", "\xC6\xF3\xEA", TTextEncoding::Ansi, {QStringLiteral("Жук")},
         1251},
        {"invalid UTF-8 gives no text", "a.m3u8", "ok\nCaf\xE9\n", TTextEncoding::Ansi, {}},
        {"UTF-16 LE BOM beats .m3u8", "a.m3u8", "\xFF\xFE" + Utf16(text, QStringConverter::Utf16LE),
         TTextEncoding::Ansi, textLines},
        {"UTF-16 BE BOM", "a.m3u", "\xFE\xFF" + Utf16(text, QStringConverter::Utf16BE), TTextEncoding::Ansi,
         textLines},
        {"UTF-16 LE default without BOM", "a.txt", Utf16(text, QStringConverter::Utf16LE), TTextEncoding::UTF16LE,
         textLines},
        {"odd UTF-16 byte count drops the last byte", "a.txt", QByteArray("\xFF\xFE" "a\0b", 5), TTextEncoding::Ansi,
         {QStringLiteral("a")}},
        {"NUL becomes U+0014", "a.m3u", QByteArray("a\0b", 3), TTextEncoding::Ansi,
         {QStringLiteral("a\x14" "b")}},
        {"CR, LF, CR LF; blank lines kept; final break adds none", "a.m3u", "a\r\nb\rc\nd\n\n\r\ne\n",
         TTextEncoding::Ansi,
         {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"), QString(), QString(),
          QStringLiteral("e")}},
        {"empty file", "a.m3u", QByteArray(), TTextEncoding::Ansi, {}},
        {"BOM only", "a.m3u", "\xEF\xBB\xBF", TTextEncoding::Ansi, {}},
    };
    for (const EncodingCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Set for each case, so that the 1251 case does not carry over into the ones after it.
        ASSERT_TRUE(SetAnsiCodePage(c.codePage));
        const QString fn = Path(QString::fromLatin1(c.fileName));
        svtest::WriteFileBytes(fn, c.bytes);
        // The old line must vanish even where the file yields no lines, which shows that a
        // successful read replaces the list.
        QStringList lines{QStringLiteral("old")};
        ASSERT_EQ(ReadTextFileLines(fn, c.defaultEncoding, lines), kTextFileOK);
        EXPECT_EQ(lines, c.expected);
        QFile::remove(fn);
    }
}

// ---- Path rules ----

TEST(M3UPathRules, RelativeAbsoluteAndCommands)
{
    struct Case {
        const char* s;
        // The expected answer. The second table reuses this field for "is a command", so its name
        // fits only the first.
        bool relative;
    };
    // A single leading backslash still counts as relative because it lacks a drive, whereas a
    // leading slash is a complete Linux path. A double backslash, a drive letter with its colon
    // and a URL scheme in any case are absolute. Empty text counts as relative.
    const Case relCases[] = {
        {"music/a.mp3", true},       {"music\\a.mp3", true}, {"\\music\\a.mp3", true}, {"a", true},
        {"", true},                  {"/music/a.mp3", false}, {"C:\\x.mp3", false},    {"\\\\srv\\share\\x.mp3", false},
        {"HTTP://host/s", false},    {"d:", false},
    };
    for (const Case& c : relCases)
        EXPECT_EQ(IsRelativePlaylistPath(QString::fromUtf8(c.s)), c.relative) << c.s;

    // Case does not matter, but the form does: "pause 5" lacks the # and is no command, and
    // beep.wav must be the whole name, not the end of a path.
    const Case cmdCases[] = {
        {"TTS=Hello", true},   {"saytime=x", true}, {"DTMF=123", true},    {"teaser=3", true},
        {"Pause #30", true},   {"pause 5", false},  {"container=a|b", true}, {"Beep.wav", true},
        {"x/beep.wav", false}, {"music.mp3", false},
    };
    for (const Case& c : cmdCases)
        EXPECT_EQ(IsPlaylistCommand(QString::fromUtf8(c.s)), c.relative) << c.s;
}

// The form of the playlist's own name selects the rules, not the system the test runs on, so
// Windows results can be checked with names that need not exist.
TEST(M3UPathRules, MakeAbsoluteWindowsAndLinuxPlaylists)
{
    struct Case {
        const char* s;
        const char* playlist;
        const char* expected;
    };
    // A rooted path takes the drive or, for a network playlist, the server and share: "\a.mp3"
    // next to "\\srv\share\lists\x.m3u" becomes "\\srv\share\a.mp3". Under Windows rules slashes
    // further inside the path stay as they are. A ".." is kept and not folded away.
    const Case cases[] = {
        // A playlist file in Windows form keeps the Windows rules.
        {"music\\a.mp3", "D:\\lists\\x.m3u", "D:\\lists\\music\\a.mp3"},
        {"\\music\\a.mp3", "D:\\lists\\x.m3u", "D:\\music\\a.mp3"},
        {"/music/a.mp3", "D:\\lists\\x.m3u", "D:\\music/a.mp3"},
        {"\\a.mp3", "\\\\srv\\share\\lists\\x.m3u", "\\\\srv\\share\\a.mp3"},
        {"a.mp3", "\\\\srv\\share\\lists\\x.m3u", "\\\\srv\\share\\lists\\a.mp3"},
        // A Linux playlist: Windows delimiters become '/', a rooted path stays rooted.
        {"music\\a.mp3", "/pl/lists/x.m3u", "/pl/lists/music/a.mp3"},
        {"music/sub/a.mp3", "/pl/lists/x.m3u", "/pl/lists/music/sub/a.mp3"},
        {"..\\up\\a.mp3", "/pl/lists/x.m3u", "/pl/lists/../up/a.mp3"},
        {"\\music\\a.mp3", "/pl/lists/x.m3u", "/music/a.mp3"},
        {"a.mp3", "/x.m3u", "/a.mp3"},
        // Shorter than two characters: unchanged.
        {"a", "/pl/lists/x.m3u", "a"},
        {"\\", "D:\\lists\\x.m3u", "\\"},
    };
    for (const Case& c : cases) {
        QString s = QString::fromUtf8(c.s);
        // The path is rewritten in place, so s holds the result afterwards.
        MakeAbsolutePlaylistPath(s, QString::fromUtf8(c.playlist));
        EXPECT_EQ(s, QString::fromUtf8(c.expected)) << c.s << " in " << c.playlist;
    }
}

// ---- Playlists ----

class M3UPlaylistTest : public svtest::TempDirTest {
protected:
    // The base class has to run first, since it provides the folder that Path builds on. The
    // playlist file itself is not created here, only its name is fixed.
    void SetUp() override
    {
        TempDirTest::SetUp();
        dir_ = Path("lists");
        QDir().mkpath(dir_);
        fn_ = dir_ + QStringLiteral("/x.m3u");
    }

    // Overwrites the same playlist on each call and starts from an empty array. The check is an
    // EXPECT because the ASSERT macros return without a value and so cannot be used in a function
    // that returns one.
    TPlaylistEntryArr Load(const QByteArray& content)
    {
        svtest::WriteFileBytes(fn_, content);
        TPlaylistEntryArr entries;
        EXPECT_EQ(LoadM3UPlaylistFile(fn_, entries), kTextFileOK);
        return entries;
    }

    // Carries no trailing slash; the tests add it when they build an expected path.
    QString dir_;
    QString fn_;
};

TEST_F(M3UPlaylistTest, ExtInfEntryWithWindowsRelativePath)
{
    const TPlaylistEntryArr e = Load("#EXTM3U\r\n#EXTINF:215,Artist - Song\r\nmusic\\a.mp3\r\n");
    ASSERT_EQ(e.size(), 1);
    // The text after the comma goes into the title as a whole. Unlike a file name, it is not split
    // at " - ".
    EXPECT_EQ(e[0].Title, QStringLiteral("Artist - Song"));
    EXPECT_EQ(e[0].Artist, QString());
    // Seconds in the file become milliseconds in the entry: 215 gives 215000.
    EXPECT_EQ(e[0].Duration, 215000);
    EXPECT_EQ(e[0].Filename, dir_ + QStringLiteral("/music/a.mp3"));
    EXPECT_EQ(e[0].TrackId, -1);
    // The remaining fields are those of the empty entry: points "not set".
    TPlaylistEntry expected = EmptyPlaylistEntry;
    expected.Title = e[0].Title;
    expected.Duration = e[0].Duration;
    expected.Filename = e[0].Filename;
    EXPECT_TRUE(e[0] == expected);
    EXPECT_EQ(e[0].RealDuration(), 215000);
}

// Goes through the path rules by way of the loader. A relative line is joined to the playlist's
// folder with its backslashes turned; commands, URLs, absolute paths and track-list sources come
// out exactly as written.
TEST_F(M3UPlaylistTest, PathLinesResolvedOrKept)
{
    struct Case {
        const char* line;
        QString expected;  // empty: the line itself
    };
    const QString d = dir_ + u'/';
    // An asterisk followed by two upper-case hex digits marks a track-list source, optionally with
    // "|" and a name behind it. "a" stays bare since paths shorter than two characters are left
    // alone.
    const std::vector<Case> cases = {
        {"music/a.mp3", d + "music/a.mp3"},
        {"music\\sub\\a.mp3", d + "music/sub/a.mp3"},
        {"\\music\\a.mp3", QStringLiteral("/music/a.mp3")},
        {"../up/a.mp3", d + "../up/a.mp3"},
        {"/abs/a.mp3", {}},
        {"C:\\x.mp3", {}},
        {"\\\\server\\share\\x.mp3", {}},
        {"http://host:8000/stream", {}},
        {"DTMF=123#", {}},
        {"pause #30", {}},
        {"tts=Good morning", {}},
        {"saytime=x", {}},
        {"teaser=3", {}},
        {"container=a.mp3|b.mp3", {}},
        {"beep.wav", {}},
        {"News at ten.comment", {}},
        {"Top.hourmarker", {}},
        {"stop.command", {}},
        {"rock*04", {}},
        {"rock*0F|Rock", {}},
        {"rock*0f", d + "rock*0f"},  // lower-case digits make no track-list source
        {"a", {}},
    };
    QByteArray content;
    for (const Case& c : cases)
        content += QByteArray(c.line) + "\n";
    const TPlaylistEntryArr e = Load(content);
    // Each line gives one entry even though the content has no #EXTM3U header, so line i can be
    // compared with entry i below.
    ASSERT_EQ(e.size(), static_cast<qsizetype>(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
        const QString line = QString::fromUtf8(cases[i].line);
        EXPECT_EQ(e[i].Filename, cases[i].expected.isEmpty() ? line : cases[i].expected) << cases[i].line;
        EXPECT_EQ(e[i].Duration, 0) << cases[i].line;
    }
}

// Without an #EXTINF line the file name supplies both fields: the folder and extension go, " - "
// separates artist from title, and the underscore becomes a blank. A URL also containing " - "
// must leave both empty.
TEST_F(M3UPlaylistTest, ArtistAndTitleFromFileNameButNotFromUrl)
{
    const TPlaylistEntryArr e = Load("music/Queen - Bohemian_Rhapsody.mp3\nhttp://radio.example/x - y\n");
    ASSERT_EQ(e.size(), 2);
    EXPECT_EQ(e[0].Artist, QStringLiteral("Queen"));
    EXPECT_EQ(e[0].Title, QStringLiteral("Bohemian Rhapsody"));
    EXPECT_EQ(e[1].Artist, QString());
    EXPECT_EQ(e[1].Title, QString());
    EXPECT_EQ(e[1].Filename, QStringLiteral("http://radio.example/x - y"));
}

TEST_F(M3UPlaylistTest, ExtInfForms)
{
    // Each #EXTINF line is held until the next path line completes it. The second #EXTM3U adds no
    // entry, and the final #EXTINF has no path after it but still produces an entry with an empty
    // file name.
    const TPlaylistEntryArr e = Load(
        " #EXTM3U \n"
        "#EXTINF:-1,Radio One\n"        // unknown length
        "http://r1.example/live\n"
        "#EXTINF:abc,Bad\n"             // not a number
        "b.mp3\n"
        "#EXTINF:2.5 , Half\n"          // decimals; the title keeps its blank
        "c.mp3\n"
        "#EXTINF:42\n"                  // no comma: all of it is the title
        "d.mp3\n"
        "junk #EXTINF:7,Inside\n"       // found anywhere in the line
        "e.mp3\n"
        "#EXTINF:99999999999,Huge\n"    // does not fit in the record
        "f.mp3\n"
        "#EXTM3U\n"
        "#EXTINF:3,Last without path\n");
    struct Expected {
        // In milliseconds. Lengths that are negative, not numeric or too large become 0:
        // 99999999999 s is far above the 2147483647 ms that 32 bits can hold.
        qint32 duration;
        const char* title;
        QString filename;
    };
    const std::vector<Expected> expected = {
        {0, "Radio One", QStringLiteral("http://r1.example/live")},
        {0, "Bad", dir_ + "/b.mp3"},
        {2500, " Half", dir_ + "/c.mp3"},
        {0, "42", dir_ + "/d.mp3"},
        {7000, "Inside", dir_ + "/e.mp3"},
        {0, "Huge", dir_ + "/f.mp3"},
        {3000, "Last without path", QString()},
    };
    ASSERT_EQ(e.size(), static_cast<qsizetype>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].title);
        EXPECT_EQ(e[i].Duration, expected[i].duration);
        EXPECT_EQ(e[i].Title, QString::fromUtf8(expected[i].title));
        // A title from #EXTINF keeps the loader from filling the artist out of the file name.
        EXPECT_EQ(e[i].Artist, QString());
        EXPECT_EQ(e[i].Filename, expected[i].filename);
    }
}

TEST_F(M3UPlaylistTest, BlankLineGivesEmptyEntryAndOrderHolds)
{
    QByteArray content = "#EXTM3U\n";
    // The blank line follows path 150 and takes index 151, so later paths sit one place further
    // on: 151.mp3 at 152 and 299.mp3 at 300, 301 entries in total.
    for (int i = 0; i < 300; ++i) {
        content += "/m/" + QByteArray::number(i) + ".mp3\n";
        if (i == 150)
            content += "\n";
    }
    const TPlaylistEntryArr e = Load(content);
    ASSERT_EQ(e.size(), 301);
    EXPECT_EQ(e[150].Filename, QStringLiteral("/m/150.mp3"));
    EXPECT_EQ(e[151].Filename, QString());
    EXPECT_EQ(e[151].Artist, QString());
    EXPECT_EQ(e[152].Filename, QStringLiteral("/m/151.mp3"));
    EXPECT_EQ(e[300].Filename, QStringLiteral("/m/299.mp3"));
}

TEST_F(M3UPlaylistTest, EncodingOfPlaylistFiles)
{
    // .m3u: ANSI unless it has a BOM; .m3u8: UTF-8.
    const QString name = QStringLiteral("/m/Café.mp3");
    svtest::WriteFileBytes(fn_, "\xEF\xBB\xBF#EXTM3U\n" + name.toUtf8() + "\n");
    TPlaylistEntryArr e;
    ASSERT_EQ(LoadM3UPlaylistFile(fn_, e), kTextFileOK);
    ASSERT_EQ(e.size(), 1);
    EXPECT_EQ(e[0].Filename, name);

    // Encoded with the code page in force, the same one the loader uses for a .m3u without a mark,
    // so the accented letter survives the round trip.
    svtest::WriteFileBytes(fn_, "#EXTM3U\n" + AnsiEncode(name) + "\n");
    ASSERT_EQ(LoadM3UPlaylistFile(fn_, e), kTextFileOK);
    ASSERT_EQ(e.size(), 1);
    EXPECT_EQ(e[0].Filename, name);

    const QString fn8 = dir_ + QStringLiteral("/y.m3u8");
    svtest::WriteFileBytes(fn8, "#EXTM3U\n" + name.toUtf8() + "\n");
    ASSERT_EQ(LoadM3UPlaylistFile(fn8, e), kTextFileOK);
    ASSERT_EQ(e.size(), 1);
    EXPECT_EQ(e[0].Filename, name);
}

TEST_F(M3UPlaylistTest, TextModeAndErrorsAndReplacement)
{
    // Text mode: the same parsing, but a pasted text has no folder, so
    // relative paths stay as they are.
    TPlaylistEntryArr e;
    // The last argument says what the first one is: true for the playlist text itself, false for a
    // file name. The text mixes both kinds of line break and ends without one.
    ASSERT_EQ(LoadM3UPlaylist(QStringLiteral("#EXTM3U\r\n#EXTINF:5,T\r\nmusic\\a.mp3\n/abs/b.mp3"), e, true),
              kTextFileOK);
    ASSERT_EQ(e.size(), 2);
    EXPECT_EQ(e[0].Filename, QStringLiteral("music\\a.mp3"));
    EXPECT_EQ(e[0].Duration, 5000);
    EXPECT_EQ(e[1].Filename, QStringLiteral("/abs/b.mp3"));

    // A missing file leaves the entries; a good one replaces them.
    EXPECT_EQ(LoadM3UPlaylistFile(dir_ + QStringLiteral("/none.m3u"), e), kTextFileMissing);
    ASSERT_EQ(e.size(), 2);
    svtest::WriteFileBytes(fn_, "/one.mp3\n");
    ASSERT_EQ(LoadM3UPlaylist(fn_, e, false), kTextFileOK);
    ASSERT_EQ(e.size(), 1);
    EXPECT_EQ(e[0].Filename, QStringLiteral("/one.mp3"));
    svtest::WriteFileBytes(fn_, "#EXTM3U\n");
    // A playlist with nothing but its header is a success, so the entry from the previous load
    // must go.
    ASSERT_EQ(LoadM3UPlaylist(fn_, e, false), kTextFileOK);
    EXPECT_TRUE(e.isEmpty());
}

// ---- Folders ----

TEST_F(M3UPlaylistTest, FolderAsPlaylist)
{
    const QString f = Path("folder");
    // The extension decides, in any case: FLAC and mkv count and so does the hidden ogg file,
    // while txt and a name without extension do not.
    for (const char* name : {"a.mp3", "B - Song.FLAC", "notes.txt", ".hidden.ogg", "noext", "clip.mkv"})
        svtest::WriteFileBytes(f + u'/' + QString::fromUtf8(name), "x");
    svtest::WriteFileBytes(f + QStringLiteral("/sub/d.mp3"), "x");
    // A folder with a track's name must not be taken for a track, and d.mp3 in sub shows that
    // subfolders are not searched.
    QDir(f).mkdir(QStringLiteral("dir.mp3"));

    // A trailing slash on the argument must not lead to a double slash in the file names.
    for (const QString& arg : {f, f + u'/'}) {
        SCOPED_TRACE(arg.toStdString());
        TPlaylistEntryArr e(3);
        ASSERT_EQ(LoadFolderAsPlaylist(arg, e), 4);
        ASSERT_EQ(e.size(), 4);
        // Compared as sets because the order of the folder listing is not part of what is checked.
        QSet<QString> files, artists;
        for (const TPlaylistEntry& t : e) {
            files.insert(t.Filename);
            artists.insert(t.Artist);
            EXPECT_EQ(t.Title, QString());
            EXPECT_EQ(t.TrackId, -1);
            EXPECT_EQ(t.CueOut, -1);
        }
        EXPECT_EQ(files, (QSet<QString>{f + "/a.mp3", f + "/B - Song.FLAC", f + "/.hidden.ogg", f + "/clip.mkv"}));
        // The base name goes into the artist undivided, even for "B - Song", which a playlist line
        // would split.
        EXPECT_EQ(artists, (QSet<QString>{"a", "B - Song", ".hidden", "clip"}));
    }

    TPlaylistEntryArr e(2);
    // A missing folder reads as an empty one, so the two entries from before are dropped.
    EXPECT_EQ(LoadFolderAsPlaylist(Path("missing"), e), 0);
    EXPECT_TRUE(e.isEmpty());
}

// ---- Durations ----

class M3UDurationTest : public M3UPlaylistTest {
protected:
    // The hook installed by a test refers to a local variable of that test, so it must be removed
    // before another test can call it.
    void TearDown() override
    {
        SetM3UEntryDurationHook({});
        M3UPlaylistTest::TearDown();
    }

    // Leaves the file in place, so a test can measure it again after changing the hook.
    int Duration(const QByteArray& content)
    {
        svtest::WriteFileBytes(fn_, content);
        return GetM3UDuration(fn_);
    }
};

// No hook is installed here, so path lines without #EXTINF add nothing. In the first case 215 + 0
// + 100 makes 315, with c.mp3 left uncounted.
TEST_F(M3UDurationTest, SumsExtInfLines)
{
    struct Case {
        const char* label;
        QByteArray content;
        int seconds;
    };
    // The header must be the first line, or the result is 0. An #EXTINF without a comma counts
    // nothing here, just as the playlist loader takes it for a title. Two lengths of 1.5 give 3,
    // so fractions are summed before the result is cut to whole seconds.
    const std::vector<Case> cases = {
        {"plain", "#EXTM3U\n#EXTINF:215,A\na.mp3\n#EXTINF:abc,B\nb.mp3\nc.mp3\n#EXTINF:100,C\nd.mp3\n", 315},
        {"header trimmed, CR LF", " #EXTM3U \r\n#EXTINF:10,A\r\na.mp3\r\n", 10},
        // The line after an #EXTINF line is its path, even when it is another #EXTINF line.
        {"line after #EXTINF skipped", "#EXTM3U\n#EXTINF:10,A\n#EXTINF:20,B\n#EXTINF:30,C\nc.mp3\n", 40},
        {"no comma counts 0", "#EXTM3U\n#EXTINF:50\na.mp3\n#EXTINF:-1,Stream\nhttp://x\n", 0},
        {"decimals add up", "#EXTM3U\n#EXTINF:1.5,A\na\n#EXTINF:1.5,B\nb\n", 3},
        {"no header", "#EXTINF:10,A\na.mp3\n", 0},
        {"header not first", "\n#EXTM3U\n#EXTINF:10,A\na.mp3\n", 0},
        {"empty", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Duration(c.content), c.seconds);
    }
    // There is no error code in this interface: an unreadable playlist just lasts 0 seconds.
    EXPECT_EQ(GetM3UDuration(dir_ + QStringLiteral("/none.m3u")), 0);

    const QString fn8 = dir_ + QStringLiteral("/y.m3u8");
    svtest::WriteFileBytes(fn8, "\xEF\xBB\xBF#EXTM3U\n#EXTINF:12,Ä\n/a.mp3\n");
    EXPECT_EQ(GetM3UDuration(fn8), 12);
}

TEST_F(M3UDurationTest, HookMeasuresLinesWithoutExtInf)
{
    QStringList asked;
    // Answers in milliseconds, with 0 for a length it cannot tell, and records which names it was
    // asked for and in what order.
    SetM3UEntryDurationHook([&asked](const QString& fn) -> qint64 {
        asked.append(fn);
        return fn.endsWith(QLatin1String("unknown.mp3")) ? 0 : 1500;
    });
    // The sum is 10000 + 1500 + 1500 + 0 + 1500 = 14500 ms, which is cut to 14 s.
    const int seconds = Duration(
        "#EXTM3U\n"
        "#EXTINF:10,A\n"
        "a.mp3\n"            // has its length already
        "music\\b.mp3\n"     // 1.5 s
        "/abs/c.mp3\n"       // 1.5 s
        "unknown.mp3\n"      // 0
        "pause #5\n"         // the hook decides about special entries
        "\n"
        "#EXTVLCOPT:x\n"
        "other.m3u8\n");     // playlists inside playlists are not followed
    EXPECT_EQ(seconds, 10 + 4);  // 10 s + 3 x 1.5 s, whole seconds
    // Relative names reach the hook already resolved against the playlist's folder, and the pause
    // command arrives unchanged. Blank lines, other # lines and the nested playlist are never
    // passed on.
    EXPECT_EQ(asked, (QStringList{dir_ + "/music/b.mp3", "/abs/c.mp3", dir_ + "/unknown.mp3", "pause #5"}));

    // An empty function removes the hook. The file is still the one written above, so just the 10
    // s from its #EXTINF line remain.
    SetM3UEntryDurationHook({});
    asked.clear();
    EXPECT_EQ(GetM3UDuration(fn_), 10);
    EXPECT_TRUE(asked.isEmpty());
}

} // namespace
