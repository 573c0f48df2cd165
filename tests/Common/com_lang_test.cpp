/*
 * Covers two kinds of translation. TranslateComponent changes the texts of an object tree, first
 * through a table keyed by the original text, then through a section keyed by object name, and is
 * tried on TFakeWindow, a tree of plain QObjects. The numbered strings are one process-wide table:
 * LoadLangStringsFrom lays a file over the built-in texts, and LangString and GetGenderName read
 * the result. Tests of that table reset it afterwards so that later tests start from the defaults.
 */
#include "Common/com_lang.h"

#include "tests/support/sv_testenv.h"

#include <QFileInfo>
#include <QObject>
#include <QVariant>

#include <memory>

namespace {

// A window as the translation sees it: objects with "text" / "title"
// properties, one of them a frame.
struct TFakeWindow {
    // Owns the whole tree: the objects made by Add are its descendants and die with it, so the raw
    // pointers below are valid as long as the window is.
    std::unique_ptr<QObject> Root = std::make_unique<QObject>();

    QObject* Add(QObject* parent, const char* name, const char* prop, const char* value)
    {
        auto* o = new QObject(parent);
        o->setObjectName(QString::fromLatin1(name));
        // QObject does not declare these names, so setProperty creates dynamic properties. Without
        // a prop the object has no text at all, as frames and pnlNoText need.
        if (prop)
            o->setProperty(prop, QString::fromUtf8(value));
        return o;
    }

    QObject *BtnCancel, *BtnUpper, *LblInfo, *GrpOptions, *BtnSave, *BtnOk, *LblEmpty, *Frame, *FrBtn, *FrLabel,
        *InnerFrame, *InnerBtn, *NoText;

    TFakeWindow()
    {
        QObject* root = Root.get();
        root->setObjectName("MainForm");
        root->setProperty("windowTitle", QStringLiteral("Main"));
        BtnCancel = Add(root, "btnCancel", "text", "Cancel");
        GrpOptions = Add(root, "grpOptions", "title", "Options");
        BtnUpper = Add(GrpOptions, "btnUpper", "text", "CANCEL");  // deeper, outside any frame
        LblInfo = Add(GrpOptions, "lblInfo", "text", "Info");
        BtnSave = Add(root, "btnSave", "text", "&Save");
        BtnOk = Add(root, "btnOk", "text", "Okay");
        LblEmpty = Add(root, "lblEmpty", "text", "Empty");
        NoText = Add(root, "pnlNoText", nullptr, nullptr);
        Frame = Add(root, "frTags", nullptr, nullptr);
        // This flag is what marks an object as a frame; everything below it counts as inside.
        Frame->setProperty("svFrame", true);
        // Same name and text as the button outside the frame, so a difference in the result can
        // come only from the frame.
        FrBtn = Add(Frame, "btnCancel", "text", "Cancel");
        FrLabel = Add(Frame, "frLabel", "text", "Frame label");
        InnerFrame = Add(Frame, "frInner", nullptr, nullptr);
        // A frame within a frame, to show that the choice about frames holds at every depth.
        InnerFrame->setProperty("svFrame", true);
        InnerBtn = Add(InnerFrame, "innerBtn", "text", "Cancel");
    }
};

QString Text(QObject* o, const char* prop = "text")
{
    return o->property(prop).toString();
}

class TranslateComponentTest : public svtest::TempDirTest {
protected:
    void SetUp() override
    {
        svtest::TempDirTest::SetUp();
        LangFile = Path("lang_b.ini");
        // The file starts with a byte order mark, which must not hide the first section header.
        // [TranslationStrings] maps an original text to its translation; [Main.Captions] maps an
        // object name to a text, with "@" for the window itself.
        svtest::WriteFileBytes(LangFile, QByteArray("\xEF\xBB\xBF") + QString::fromUtf8(
            "[TranslationStrings]\n"
            "cancel=Abbrechen\n"
            "&Save=&Speichern\n"
            "Options=Optionen\n"
            "Empty=\n"
            "Info=Hinweis\n"
            "[Main.Captions]\n"
            "@='Hauptfenster'\n"
            "BTNOK='OK'\n"
            "btnSave='Sichern ''jetzt'''\n"
            "lblEmpty=\n"
            "frLabel=Rahmen\n"
            "pnlNoText=ignored\n"
            "noSuchObject=x\n").toUtf8());
    }
    QString LangFile;
};

TEST_F(TranslateComponentTest, TableThenSectionWithoutFrames)
{
    TFakeWindow w;
    TranslateComponent(w.Root.get(), LangFile, "Main.Captions", "Caption", false);

    EXPECT_EQ(Text(w.Root.get(), "windowTitle"), "Hauptfenster");
    EXPECT_EQ(Text(w.BtnCancel), "Abbrechen");
    EXPECT_EQ(Text(w.BtnUpper), "Abbrechen");          // the table ignores case
    EXPECT_EQ(Text(w.GrpOptions, "title"), "Optionen");  // no "text": the title
    EXPECT_EQ(Text(w.LblInfo), "Hinweis");
    EXPECT_EQ(Text(w.BtnOk), "OK");                      // name ignores case, quotes removed
    // The table would give "&Speichern". The section value loses its outer quotes, and each
    // doubled quote inside becomes one: 'Sichern ''jetzt''' turns into Sichern 'jetzt'.
    EXPECT_EQ(Text(w.BtnSave), "Sichern 'jetzt'");       // the section wins over the table
    // The table's own "Empty=" would have left the text alone; it is the lblEmpty entry of the
    // section that clears it.
    EXPECT_EQ(Text(w.LblEmpty), "");                     // empty section value empties it
    // The section has an entry for pnlNoText, but setting it blindly would create a new dynamic
    // property. An invalid QVariant shows that none was added.
    EXPECT_FALSE(w.NoText->property("text").isValid());  // no property is made up
    EXPECT_FALSE(w.NoText->property("title").isValid());

    // Inside frames nothing changes, not by the table, not by name.
    EXPECT_EQ(Text(w.FrBtn), "Cancel");
    EXPECT_EQ(Text(w.FrLabel), "Frame label");
    EXPECT_EQ(Text(w.InnerBtn), "Cancel");
}

TEST_F(TranslateComponentTest, WithFramesReachesFramesAndFramesInFrames)
{
    TFakeWindow w;
    // The same section serves objects inside frames, so frLabel is found by name although it sits
    // one level down.
    TranslateComponent(w.Root.get(), LangFile, "Main.Captions", "Caption", true);
    EXPECT_EQ(Text(w.FrBtn), "Abbrechen");
    EXPECT_EQ(Text(w.FrLabel), "Rahmen");
    EXPECT_EQ(Text(w.InnerBtn), "Abbrechen");
    EXPECT_EQ(Text(w.BtnCancel), "Abbrechen");
}

TEST_F(TranslateComponentTest, EmptyTranslationOtherPropertyAndMissingFile)
{
    {
        TFakeWindow w;
        // "Empty=" in the table counts as absent.
        auto* lbl = w.Add(w.Root.get(), "lblOther", "text", "Empty");
        // A null section name switches off the lookup by object name and leaves the table alone in
        // effect.
        TranslateComponent(w.Root.get(), LangFile, QString(), "Caption", false);
        EXPECT_EQ(Text(lbl), "Empty");
        EXPECT_EQ(Text(w.BtnCancel), "Abbrechen");
        EXPECT_EQ(Text(w.Root.get(), "windowTitle"), "Main");  // no section: no "@"
    }
    {
        // Another property: only that one is looked at.
        TFakeWindow w;
        w.BtnCancel->setProperty("toolTip", QStringLiteral("Cancel"));
        TranslateComponent(w.Root.get(), LangFile, "Main.Captions", "toolTip", false);
        EXPECT_EQ(Text(w.BtnCancel, "toolTip"), "Abbrechen");
        EXPECT_EQ(Text(w.BtnCancel), "Cancel");
        // The section names btnOk, but the button has no toolTip, so the entry is skipped and no
        // property is added.
        EXPECT_FALSE(w.BtnOk->property("toolTip").isValid());
    }
    {
        TFakeWindow w;
        // Without a file the window keeps its texts; a failed read must not blank them.
        TranslateComponent(w.Root.get(), Path("missing.ini"), "Main.Captions", "Caption", true);
        EXPECT_EQ(Text(w.BtnCancel), "Cancel");
        EXPECT_EQ(Text(w.Root.get(), "windowTitle"), "Main");
    }
}

class LangStringsTest : public svtest::TempDirTest {
protected:
    void TearDown() override
    {
        // The loaded strings outlive the fixture, so without this reset a German text could leak
        // into whichever test runs next.
        ResetLangStrings();
        svtest::TempDirTest::TearDown();
    }
};

TEST_F(LangStringsTest, LanguageFileOverlaysDefaultsWithTabAsLineBreak)
{
    const QString fn = Path("lang.ini");
    svtest::WriteFileBytes(fn, QByteArray("[Strings]\n"
                                          "s31=Sicher?\n"
                                          "s45='Line one\tline two'\n"
                                          "s21='Letzte Wiederholung: '\n"
                                          "s17=\n"
                                          "s81=out of range\n"));
    LoadLangStringsFrom(fn);
    EXPECT_EQ(LangString(31), "Sicher?");
    // The file keeps each string on one line and uses a tab for the break: "Line one", tab, "line
    // two" comes back with a newline in between.
    EXPECT_EQ(LangString(45), "Line one\nline two");
    // The quotes in the file protect the trailing blank, which callers need when they append a
    // value.
    EXPECT_EQ(LangString(21), "Letzte Wiederholung: ");
    EXPECT_EQ(LangString(30), "Not found.");  // missing key keeps the default
    EXPECT_EQ(LangString(36), "Please save Librova before using this feature.");
    EXPECT_EQ(LangString(46), "> right-click: seek \n> middle-click: switch mode");
    // Here a key with an empty value counts and gives an empty text, unlike an empty entry in the
    // translation table above.
    EXPECT_EQ(LangString(17), "");
    // An index outside the table gives an empty string, even when the file has a key for it; a
    // negative one does too.
    EXPECT_EQ(LangString(81), "");
    EXPECT_EQ(LangString(-1), "");

    // A reload from a file without the key gives the default again.
    LoadLangStringsFrom(Path("none.ini"));
    // none.ini does not exist, so a missing file acts like an empty one. Each load starts from the
    // defaults again, not from what the previous load left.
    EXPECT_EQ(LangString(31), "Are you sure?");
}

TEST_F(LangStringsTest, ShippedEnglishFileMatchesTheBuiltInTexts)
{
    // The staged copy of resources/: __FILE__ may be relative to a build
    // folder (ccache's base_dir), the stage never is.
    const QString shipped = QStringLiteral(SONVERO_STAGE_DIR "/Lang/En/lang.ini");
    // This must stop the test: with the file missing, the defaults would stay loaded and the
    // comparison below would pass without having checked anything.
    ASSERT_TRUE(QFileInfo::exists(shipped)) << shipped.toStdString();
    LoadLangStringsFrom(shipped);
    for (int i = 0; i < kLangStringCount; ++i)
        EXPECT_EQ(LangString(i), DefaultLangString(i)) << "s" << i;
    // A literal check next to the loop, which compares two results with each other and would miss
    // a blank lost on both sides.
    EXPECT_EQ(LangString(21), "Last repeat: ");
}

TEST_F(LangStringsTest, GenderNames)
{
    const QString fn = Path("lang.ini");
    svtest::WriteFileBytes(fn, QByteArray("[Strings]\ns23=Männergruppe\ns18=Mann\n"));
    LoadLangStringsFrom(fn);
    // With english set, the loaded file is ignored: gender 1 gives "Male", otherwise "Mann" from
    // s18. Gender 4 reads s23, so there is no fixed offset between code and string number. Duet
    // has no key in the file and falls back to the default; codes outside 1 to 6 give an empty
    // name.
    const struct {
        int gender;
        bool english;
        const char* name;
    } cases[] = {
        {1, true, "Male"},          {1, false, "Mann"},   {4, true, "Male Group"},
        {4, false, "Männergruppe"}, {5, true, "Female Group"}, {6, false, "Duet"},
        {2, false, "Female"},       {3, true, "Group"},   {0, true, ""},
        {7, false, ""},             {-1, true, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetGenderName(c.gender, c.english), QString::fromUtf8(c.name)) << c.gender << c.english;
}

}  // namespace
