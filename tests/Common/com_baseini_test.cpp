/*
 * Checks how TBaseIni gets its defaults, goes to disk and comes back, and what is left on disk and
 * on screen when that fails. Most round trips save one object and read into a second, so a value
 * can match only if it went through the file. The fixture supplies the data folder, the DPI in
 * force and messages_, which records the message boxes; a silent path is proved by messages_
 * staying empty. Save reports a failure by returning false and showing one box, while the window
 * position file throws.
 */
#include "Common/com_baseini.h"

#include "Common/com_settingsfile.h"
#include "Utils/nv_inifile.h"
#include "tests/Common/com_settingstestenv.h"
#include "tests/support/sv_smalltmpfs.h"

#include <QDir>

#include <QFileInfo>
#include <QMetaProperty>

#include <gtest/gtest.h>

namespace {

using BaseIniTest = svtest::DataFolderTest;

// A property name and the value a fresh object must give for it. Reading by name through Qt's
// property system also checks that the property is registered, not just that the field is set.
struct TKeyDefault {
    const char* Key;
    QVariant Value;
};

TEST_F(BaseIniTest, FirstStartWithoutAFileHasTheDefaults)
{
    TBaseIni ini;
    // A missing file is a normal first start: Read returns false, shows no box and leaves the
    // defaults in place.
    EXPECT_FALSE(ini.Read(false));
    EXPECT_TRUE(messages_.Texts().isEmpty());

    const TKeyDefault defaults[] = {
        {"ListColor", int(clWindow)},
        {"ItemSpacing", 0},
        {"OverwriteCopy", false},
        {"LastVolume", 100},
        {"LastBaseId", -1},
        {"LastDir", QString()},
        {"IncludeAudio", true},
        {"IncludeVideo", false},
        {"SPPos", 1},
        {"FnPlaylistColType", 0},
        {"MarkEmptyTags", true},
        {"LastRptTestFolder", QString()},
        {"FilenameColumn", 0},
        {"TitleSortArtist", true},
        {"AUFolders", QString()},
        {"AUTime", 0.125},
        {"AUDays", QString()},
        {"AUNormalize", false},
        {"AUSilence", false},
        {"AUMix", false},
        {"AUBPM", false},
        {"AUMixStart", false},
        {"AUAddTags", false},
        {"AUAddTagsOnlyNew", false},
        {"AUTags", QString()},
        {"MixThreshold", -14.0},
        {"MixSkipNonZero", true},
        {"MixStartThreshold", -4.0},
        {"MixStartSkipNonZero", true},
        {"TargetLufs", -9.0},
        {"NormalizeSkipNonZero", true},
        {"BpmSkip", false},
        {"SilenceSkipNonZero", true},
        {"BatchProcessChecked", QStringLiteral("11101")},
        {"BatchProcessSelectedOnly", false},
        {"BatchPageIndex", 0},
        {"Style", QString()},
        {"SavedDPI", 96},
    };
    for (const TKeyDefault& d : defaults)
        EXPECT_EQ(ini.property(d.Key), d.Value) << d.Key;
    EXPECT_EQ(ini.ListViewFont.Name, QStringLiteral("Segoe UI"));
    EXPECT_EQ(ini.ListViewFont.Height, -12);
    EXPECT_EQ(ini.ListColumns->Count(), 0);
    // Counts the properties added below QObject: the 38 in the table plus ListViewFont and
    // ListColumns. A new property breaks this check until the count is raised, which is the
    // reminder to add its default above.
    EXPECT_EQ(TBaseIni::staticMetaObject.propertyCount() - QObject::staticMetaObject.propertyCount(), 40);
}

// The start-up look at whether a library was open reads a damaged base.ini's
// backup in memory and leaves everything to the real load: no copy, no
// restore, no log line (which called base.ini the player's file), no box.
TEST_F(BaseIniTest, TheLookAtTheLastLibraryWritesAndLogsNothing)
{
    TBaseIni saved;
    // Differs from the default of -1, so a true answer below can only come from the saved data.
    saved.LastBaseId = 7;
    ASSERT_TRUE(saved.Save(UsrDir));
    const QString file = TBaseIni::FileName(UsrDir);
    // The backup is written by hand as an exact copy of the good file, so it stays readable while
    // base.ini is damaged in two ways: emptied, and cut off inside a value.
    svtest::WriteFileBytes(file + QStringLiteral(".bak"), svtest::ReadFileBytes(file));
    for (const QByteArray& damaged : {QByteArray(), QByteArray("object TBaseIni\n  LastBaseId = \x01\x02")}) {
        svtest::WriteFileBytes(file, damaged);
        // Hidden entries are listed too, so that a temporary or renamed copy would show up in the
        // comparison.
        const QStringList before = QDir(Path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        EXPECT_TRUE(LibraryWasOpenAtLastClose(UsrDir));
        EXPECT_EQ(svtest::ReadFileBytes(file), damaged);
        EXPECT_EQ(QDir(Path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
        EXPECT_TRUE(messages_.Texts().isEmpty());
    }
}

// Nearly every value set here differs from its default, so a property that is dropped on saving or
// reading comes back different.
TEST_F(BaseIniTest, SavedValuesReadBack)
{
    TBaseIni a;
    a.ListViewFont = {QStringLiteral("DejaVu Sans"), -14, clNavy, fsBold};
    a.ListColor = TColor(0x203040);
    TMyColumn* c = a.ListColumns->Add();
    c->Width = 80;
    c->Pos = 0;
    c->Visible = true;
    a.LastBaseId = 7;
    a.LastDir = QStringLiteral("/music");
    a.IncludeVideo = true;
    a.AUTime = 0.75;
    a.AUDays = QStringLiteral("1,3,5");
    a.MixThreshold = 0;      // a zero double must not come back as the default
    a.MixStartThreshold = -6.5;
    a.TargetLufs = -14.0;
    a.MixSkipNonZero = false;
    // Digits that must stay text: read as a number, this would shrink to a single 0.
    a.BatchProcessChecked = QStringLiteral("00000");
    a.Style = QStringLiteral("Carbon");
    ASSERT_TRUE(a.Save());
    // The very first save already leaves a backup beside the file.
    EXPECT_TRUE(QFileInfo::exists(UsrDir + QStringLiteral("base.ini.bak")));
    const QByteArray text = svtest::ReadFileBytes(UsrDir + QStringLiteral("base.ini"));
    EXPECT_TRUE(text.startsWith("object TBaseIni\n")) << text.constData();
    // Doubles are written with a d suffix. 0.75 has an exact binary form, so the text has no
    // rounding digits.
    EXPECT_TRUE(text.contains("AUTime = 0.75d"));

    TBaseIni b;
    ASSERT_TRUE(b.Read(true));
    // Compares all the written properties at once. The single checks after it are still needed,
    // because a value missing from both texts would go unnoticed here.
    EXPECT_EQ(ComponentToText(&b), ComponentToText(&a));
    EXPECT_EQ(b.MixThreshold, 0.0);
    EXPECT_EQ(b.MixStartThreshold, -6.5);
    EXPECT_EQ(b.TargetLufs, -14.0);
    EXPECT_EQ(b.ListViewFont, a.ListViewFont);
    ASSERT_EQ(b.ListColumns->Count(), 1);
    EXPECT_EQ(b.ListColumns->GetItem(0)->Width, 80);
    EXPECT_EQ(b.Style, QStringLiteral("Carbon"));
}

TEST_F(BaseIniTest, FontSavedAt120DpiReadsAt96)
{
    // The DPI must be set before the object is made, as the constructor already scales the default
    // font: -12 * 120 / 96 = -15.
    AtDpi(120);
    TBaseIni a;
    EXPECT_EQ(a.ListViewFont.Height, -15);
    EXPECT_EQ(a.SavedDPI, 120);
    ASSERT_TRUE(a.Save());

    AtDpi(96);
    TBaseIni b;
    ASSERT_TRUE(b.Read(false));
    // Read scales the height from the DPI stored in the file to the current one: -15 * 96 / 120 =
    // -12. SavedDPI then becomes 96, so saving and reading again does not scale a second time.
    EXPECT_EQ(b.ListViewFont.Height, -12);
    EXPECT_EQ(b.SavedDPI, 96);
}

TEST_F(BaseIniTest, SaveErrorIsShownWithTheFileName)
{
    TBaseIni ini;
    // The folder does not exist, so the write must fail; the caller gets false, not an exception.
    EXPECT_FALSE(ini.Save(Path(QStringLiteral("no/such/folder"))));
    ASSERT_EQ(messages_.Texts().size(), 1);
    EXPECT_TRUE(messages_.Texts()[0].startsWith(QStringLiteral("Error saving file (base.ini): ")));
    EXPECT_TRUE(messages_.Texts()[0].endsWith(QLatin1Char('.')));
    EXPECT_EQ(messages_.Captions()[0], QStringLiteral("Error"));
    EXPECT_EQ(messages_.Flags()[0], MB_ICONERROR);
}

// Closing the library manager on a full disk: base.ini, its backup and the
// position file stay as they were, and the save error is shown.
TEST_F(BaseIniTest, SaveOnAFullDiskKeepsEveryFileAndShowsTheError)
{
    svtest::TSmallTmpfs fs;
    // A real file system of 1 MiB, so the error comes from the system itself. Where mounting is
    // not possible, the test is skipped.
    if (!fs.Mount(Path(QStringLiteral("disk")), 1024 * 1024))
        GTEST_SKIP() << fs.WhyNot().toStdString();
    const QString dir = Path(QStringLiteral("disk"));
    TBaseIni first;
    first.LastDir = QStringLiteral("/music/first");
    ASSERT_TRUE(first.Save(dir));
    // The good contents are kept before the disk is filled, for comparison after the failed
    // writes.
    const QByteArray base = svtest::ReadFileBytes(dir + QStringLiteral("/base.ini"));
    TMemIniFile pos(dir + QStringLiteral("/windowpos.ini"));
    pos.WriteInteger(QStringLiteral("Librova"), QStringLiteral("X"), 10);
    pos.UpdateFile();
    const QByteArray posBytes = svtest::ReadFileBytes(pos.FileName());
    fs.Fill();

    TBaseIni later;
    // Reading must still work with no space left.
    ASSERT_TRUE(later.Read(false, dir));
    // Larger than the old file, small enough for a writer's buffer: the
    // failure shows only when the buffer is flushed.
    later.LastDir = QStringLiteral("/music/").repeated(400);
    // LastDir is now 7 * 400 = 2800 characters, so the new text cannot fit in the space of the old
    // one.
    EXPECT_FALSE(later.Save(dir));
    pos.WriteString(QStringLiteral("Librova"), QStringLiteral("Padding"), QStringLiteral("p").repeated(9000));
    EXPECT_THROW(pos.UpdateFile(), EIniFileError);

    EXPECT_EQ(svtest::ReadFileBytes(dir + QStringLiteral("/base.ini")), base);
    // The backup was made by the first save and has the same contents. A failed save must not
    // replace it with anything else.
    EXPECT_EQ(svtest::ReadFileBytes(dir + QStringLiteral("/base.ini.bak")), base);
    EXPECT_EQ(svtest::ReadFileBytes(pos.FileName()), posBytes);
    // A partly written file left behind by either failed write would raise this count.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 4); // no temporary left
    // Only the failed Save shows a box; the position file's error reached the test as an
    // exception.
    ASSERT_EQ(messages_.Texts().size(), 1);
    // The system's own text for a full disk is taken from strerror, so the check does not depend
    // on the language of the machine.
    EXPECT_EQ(messages_.Texts()[0], QStringLiteral("Error saving file (base.ini): Cannot write file \"%1/base.ini\". "
                                                 "%2.")
                                      .arg(dir, QString::fromLocal8Bit(strerror(ENOSPC))));
    EXPECT_EQ(messages_.Captions()[0], QStringLiteral("Error"));
}

} // namespace
