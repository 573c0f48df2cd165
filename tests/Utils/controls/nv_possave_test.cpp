/*
 * Checks that a window's position, size and state survive a trip through an ini file by way of
 * TNvPosSave. The fixture owns one QWidget and a file path in a temporary folder; Saver() ties a
 * window to that file, and Read() opens the file afresh to see what reached the disk. RestorePos()
 * has to run first, even when the file holds no section yet: a SavePos() before it writes nothing.
 */
#include "Utils/controls/nv_possave.h"

#include "Utils/nv_inifile.h"
#include "Utils/nv_types.h"
#include "tests/support/sv_testenv.h"

#include <QFile>
#include <QWidget>

#include <memory>

namespace {

class PosSaveTest : public svtest::TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        file_ = Path("windowpos.ini");
        form_ = std::make_unique<QWidget>();
        form_->move(30, 40);
        form_->resize(300, 200);
    }
    std::unique_ptr<TNvPosSave> Saver(QWidget* form)
    {
        auto s = std::make_unique<TNvPosSave>(form);
        s->SetIniFileName(file_);
        s->SetKey("Librova");
        return s;
    }
    int Read(const QString& key)
    {
        // No test expects -999, so a missing key can't pass for a stored 0.
        return TMemIniFile(file_).ReadInteger("Librova", key, -999);
    }

    QString file_;
    std::unique_ptr<QWidget> form_;
};

TEST_F(PosSaveTest, SaveBeforeRestoreWritesNothing)
{
    auto saver = Saver(form_.get());
    saver->SavePos();
    EXPECT_FALSE(QFile::exists(file_));
    EXPECT_FALSE(saver->CanWrite());
}

TEST_F(PosSaveTest, NormalWindowRoundTrips)
{
    {
        auto saver = Saver(form_.get());
        saver->RestorePos();  // missing section: keeps the designed position
        EXPECT_EQ(form_->geometry(), QRect(30, 40, 300, 200));
        // Four different numbers, so a swap of two keys would show.
        form_->setGeometry(111, 122, 433, 244);
        saver->SavePos();
    }
    EXPECT_EQ(Read("X"), 111);
    EXPECT_EQ(Read("Y"), 122);
    EXPECT_EQ(Read("W"), 433);
    EXPECT_EQ(Read("H"), 244);
    EXPECT_EQ(Read("S"), 0);

    QWidget other;
    other.move(5, 6);
    other.resize(100, 100);
    Saver(&other)->RestorePos();
    EXPECT_EQ(other.geometry(), QRect(111, 122, 433, 244));
    EXPECT_FALSE(other.windowState() & Qt::WindowMaximized);
}

TEST_F(PosSaveTest, MaximizedWindowSavesNoSizeAndRestoresMaximized)
{
    {
        auto saver = Saver(form_.get());
        saver->RestorePos();
        form_->move(50, 60);
        form_->setWindowState(Qt::WindowMaximized);
        // A maximized window is stored as W=0, H=0 and S=1. The zeros mean "no size known" and
        // must not be applied on restore.
        saver->SavePos();
    }
    EXPECT_EQ(Read("W"), 0);
    EXPECT_EQ(Read("H"), 0);
    EXPECT_EQ(Read("S"), 1);

    QWidget other;
    other.move(1, 2);
    other.resize(320, 240);
    Saver(&other)->RestorePos();
    EXPECT_TRUE(other.windowState() & Qt::WindowMaximized);
    EXPECT_EQ(other.geometry().topLeft(), QPoint(Read("X"), Read("Y")));
    // The normal size stays the designed one, not 0 × 0.
    EXPECT_EQ(other.size(), QSize(320, 240));
}

TEST_F(PosSaveTest, OtherSectionsOfTheFileStay)
{
    svtest::WriteFileBytes(file_, "[Tags.Add]\nW=310\nH=330\n");
    auto saver = Saver(form_.get());
    saver->RestorePos();
    saver->SavePos();
    TMemIniFile ini(file_);
    EXPECT_EQ(ini.ReadInteger("Tags.Add", "W", 0), 310);
    // 300 is the designed width from SetUp(); the W=310 of the other section must not be mixed up
    // with it.
    EXPECT_EQ(ini.ReadInteger("Librova", "W", 0), 300);
}

TEST(PosSaveOwnerTest, OwnerMustBeAWindow)
{
    EXPECT_THROW(TNvPosSave(nullptr), Exception);
    QWidget form;
    QWidget child(&form);
    // The braces matter: as a statement, TNvPosSave(&child) would declare a reference named child.
    EXPECT_THROW(TNvPosSave{&child}, Exception);
}

} // namespace
