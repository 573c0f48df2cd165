// The tag-side readers on names that look like tracks but are no regular
// files (a FIFO, a socket, a dangling link) and on a link to a real track.
// Each must refuse the first three at once: a FIFO without a writer blocks a
// plain open for good, so a fault shows as a hang.

#include "Common/database/sv_apetag.h"
#include "Common/database/sv_id3v1.h"
#include "Common/database/sv_legacyimport.h"
#include "Common/database/sv_m3u.h"
#include "Common/database/sv_taglibbinding.h"
#include "platform/fs/sv_xattr.h"

#include "tests/support/sv_oddfiles.h"
#include "tests/tags/sv_taglibtestenv.h"

#include <sys/stat.h>

namespace {

// Builds on the tag library fixture for its temporary folder and its real audio files.
class OddFilesTest : public svtest::TagLibFileTest {
protected:
    // Tells whether the name is still the kind of object it was made as. A write that replaced it
    // with a regular file would make this false, and so would one that removed it.
    static bool StillNoRegularFile(const svtest::TOddFile& o)
    {
        struct stat st {};
        // lstat looks at the link itself; stat would follow the dangling link and fail. Any kind
        // other than FIFO and socket is expected to be a link.
        if (::lstat(QFile::encodeName(o.Path).constData(), &st) != 0)
            return false;
        return QString(o.Kind) == "FIFO" ? S_ISFIFO(st.st_mode)
             : QString(o.Kind) == "socket" ? S_ISSOCK(st.st_mode)
                                           : S_ISLNK(st.st_mode);
    }
};

TEST_F(OddFilesTest, TagLibraryRefusesThemAndReadsThroughALink)
{
    for (const svtest::TOddFile& o : svtest::MakeOddFiles(Path(), ".mp3")) {
        SCOPED_TRACE(o.Kind);
        TTagLibTagger t;
        // A marker that a failed read must leave in place.
        t.Title = "keep";
        EXPECT_FALSE(t.ReadFromFile(o.Path));
        EXPECT_EQ(t.Title, QStringLiteral("keep"));
        EXPECT_FALSE(t.SaveToFile(o.Path));
        int l, b, s, c;
        // Zero means success for this function, the reverse of the two calls above.
        EXPECT_NE(TagLibReadAudioProperties(o.Path, l, b, s, c), 0);
        EXPECT_TRUE(StillNoRegularFile(o));
    }

    const QString track = CopyFixture("mp3");
    // Only the part that needs real audio is skipped, since the odd files have been checked by
    // now.
    if (track.isEmpty())
        GTEST_SKIP() << "ffmpeg could not make an mp3 file";
    const QString link = svtest::LinkTo(track, Path("link.mp3"));
    TTagLibTagger w;
    w.Title = QStringLiteral("Through the link");
    w.Artist = QStringLiteral("Linked");
    ASSERT_TRUE(w.SaveToFile(link));
    EXPECT_TRUE(QFileInfo(link).isSymLink()) << "the write went through the link, not over it";
    // Reading by the real name shows that the tag landed in the target file.
    TTagLibTagger r;
    ASSERT_TRUE(r.ReadFromFile(track));
    EXPECT_EQ(r.Title, QStringLiteral("Through the link"));
    int l = 0, b = 0, s = 0, c = 0;
    EXPECT_EQ(TagLibReadAudioProperties(link, l, b, s, c), 0);
    EXPECT_EQ(s, 44100);
    EXPECT_EQ(c, 2);
}

// Runs four name extensions against each odd file, because the extension selects which readers
// apply.
TEST_F(OddFilesTest, TagFilePlaylistAndSidecarReadersRefuseThem)
{
    // Sidecars are APE tags in files of their own; ".svdata" names may be
    // missing, which reads as no tag.
    for (const QString ext : {".mp3", ".svdata", ".m3u", ".xml"}) {
        // The extension is also part of the base name, which keeps the files of one round apart
        // from those of the next in the shared folder.
        for (const svtest::TOddFile& o : svtest::MakeOddFiles(Path(), ext, QStringLiteral("odd") + ext.mid(1))) {
            SCOPED_TRACE(std::string(o.Kind) + " " + ext.toStdString());
            const bool dangling = QString(o.Kind) == "dangling link";
            if (ext == ".mp3" || ext == ".svdata") {
                TAPETag ape;
                // True for just one combination: a dangling .svdata link counts as a sidecar that
                // does not exist yet. The same link named .mp3 is a failed read. Either way no tag
                // may be present, as the next check shows.
                EXPECT_EQ(ape.ReadFromFile(o.Path), ext == ".svdata" && dangling);
                EXPECT_FALSE(ape.Exists());
                // Gives the tag something to save, so that the write below has real content to
                // refuse.
                ape.EditField("Title", "x");
                // Writing through the dangling link is left out here; the target is merely
                // missing, which is a different matter from an object of the wrong kind.
                if (!dangling) {
                    EXPECT_FALSE(ape.WriteToFile(o.Path));
                    EXPECT_FALSE(ape.LastError().isEmpty());
                }
                // The layer below the tag classes must refuse on its own, reporting this as an
                // empty optional and not as empty content.
                EXPECT_FALSE(OpenByteStore(o.Path)->ReadAll().has_value());
            }
            if (ext == ".mp3") {
                TID3v1Rec rec;
                EXPECT_FALSE(ReadID3v1(o.Path, rec));
                // A missing file asks for a message box; the others are refused.
                if (!dangling) {
                    EXPECT_FALSE(WriteID3v1(o.Path, EntryToID3v1(TPlaylistEntry())));
                }
            }
            if (ext == ".m3u") {
                QStringList lines{"keep"};
                // Opening follows the link, so a dangling one looks like a missing file, while a
                // FIFO or socket exists but cannot be read as text.
                EXPECT_EQ(ReadTextFileLines(o.Path, TTextEncoding::UTF8, lines),
                          dangling ? kTextFileMissing : kTextFileStreamError);
                EXPECT_EQ(lines, QStringList{"keep"});
                TPlaylistEntryArr entries;
                EXPECT_NE(LoadM3UPlaylistFile(o.Path, entries), kTextFileOK);
                EXPECT_TRUE(entries.isEmpty());
            }
            if (ext == ".xml") {
                TPlaylistEntryArr entries;
                // A non-empty string is the error, so the loader must not treat these like the
                // foreign extensions it silently ignores.
                EXPECT_FALSE(LoadLegacyXMLDatabase(o.Path, entries).isEmpty());
                EXPECT_TRUE(entries.isEmpty());
            }
            // Checked after the refused writes too, which must not have put a new file in the
            // place of the old object.
            EXPECT_TRUE(StillNoRegularFile(o));
        }
    }

    // Through a link every one of them reads the real file.
    const QString sidecar = Path("real.svdata");
    TAPETag ape;
    ape.EditField("Title", "Linked APE");
    ASSERT_TRUE(ape.WriteToFile(sidecar));
    TAPETag back;
    // Written under the real name and read through the link; the MP3 part below goes the other way
    // round.
    ASSERT_TRUE(back.ReadFromFile(svtest::LinkTo(sidecar, Path("link.svdata"))));
    EXPECT_EQ(back.SeekField("Title"), QByteArray("Linked APE"));
    EXPECT_EQ(OpenByteStore(Path("link.svdata"))->ReadAll(), svtest::ReadFileBytes(sidecar));

    const QString mp3 = Path("real.mp3");
    // An ID3v1 tag takes up the last 128 bytes of a file. These zeros hold none, so the title read
    // back can only come from the write through the link.
    svtest::WriteFileBytes(mp3, QByteArray(1000, '\0'));
    TPlaylistEntry e;
    e.Title = QStringLiteral("Linked ID3v1");
    ASSERT_TRUE(WriteID3v1(svtest::LinkTo(mp3, Path("link.mp3")), EntryToID3v1(e)));
    TID3v1Rec rec;
    ASSERT_TRUE(ReadID3v1(mp3, rec));
    TPlaylistEntry read;
    ID3v1ToEntry(rec, read);
    EXPECT_EQ(read.Title, QStringLiteral("Linked ID3v1"));

    const QString m3u = Path("real.m3u8");
    svtest::WriteFileBytes(m3u, "#EXTM3U\n/music/a.mp3\n");
    QStringList lines;
    // Here the link's own name carries the .m3u8 extension as well, and UTF-8 is passed as the
    // default, so both agree on the encoding.
    ASSERT_EQ(ReadTextFileLines(svtest::LinkTo(m3u, Path("link.m3u8")), TTextEncoding::UTF8, lines), kTextFileOK);
    EXPECT_EQ(lines, (QStringList{"#EXTM3U", "/music/a.mp3"}));
}

} // namespace
