#pragma once

// The window tests' world: the core suites' fixture (temporary program and
// data folder, pinned clock, seeded generator, C locale, Sunday-first week)
// with the recording message-box sink (tests/support),
// a fixture profile written to "spotrela.ini" and the main window over it
// with its dialogs answered by the test.

#include "Common/com_settings.h"
#include "Utils/nv_messagebox.h"
#include "spotrela/forms/frm_adsmain.h"
#include "tests/spotrela/core/ad_sampleworld.h"
#include "tests/spotrela/core/ad_testenv.h"
#include "tests/support/sv_boxsink.h"

#include <QApplication>
#include <QCoreApplication>

#include <deque>
#include <memory>

namespace adformstest {

// A mono 16-bit 8 kHz WAV of ms milliseconds (small files of exact length).
inline void WriteShortWav(const QString& path, int ms)
{
    svtest::WriteFileBytes(path, adtest::ShortWavBytes(ms));
}

// Spotrela's language file "lang_ads.ini", holding AText, for as long as
// the object lives.
class TAdsLangFile {
public:
    explicit TAdsLangFile(const QByteArray& AText)
    {
        LangFileName = QStringLiteral("lang_ads.ini");
        svtest::WriteFileBytes(GetLangFileName(QString()), AText);
    }
    ~TAdsLangFile() { LangFileName = FSaved; }
    TAdsLangFile(const TAdsLangFile&) = delete;
    TAdsLangFile& operator=(const TAdsLangFile&) = delete;

private:
    QString FSaved = LangFileName;
};

class AdWindowTest : public adtest::AdTest {
protected:
    void SetUp() override
    {
        AdTest::SetUp();
        FPrevious = SetMessageBoxSink(&Sink);
        WeekStartsOnMonday = false;
        TAdsMainFrm::ResetSpaceMode();
        SetBlockTimes({8, 9}, {0, 30});
    }

    void TearDown() override
    {
        Frm.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetMessageBoxSink(FPrevious);
        AdTest::TearDown();
    }

    // Writes the global settings object as the default profile and opens
    // the window over it (its creation reads the file again).
    TAdsMainFrm* Open()
    {
        S->FirstRun = false;
        EXPECT_TRUE(S->Save(GetSettingsFileName()));
        return OpenAsStored();
    }

    // The window over the files as they are.
    TAdsMainFrm* OpenAsStored()
    {
        Frm = std::make_unique<TAdsMainFrm>();
        TAdsMainFrmDialogs& d = Frm->Dialogs();
        d.InputQuery = [this](const QString& caption, const QString&, QString& value) {
            Asked << caption;
            if (Inputs.empty())
                return false;
            value = Inputs.front();
            Inputs.pop_front();
            return true;
        };
        d.Export = [this] { ++Exports; };
        d.OpenFolder = [](const QString&) {};
        d.Help = [](const QString&) {};
        Frm->show();
        EXPECT_TRUE(Frm->InitDone());
        QCoreApplication::processEvents();
        S = SpotrelaIni;
        return Frm.get();
    }

    // The ad names of the settings object in collection order.
    QStringList AdNames() const
    {
        QStringList out;
        const TAdTracks* t = SpotrelaIni->GetAdTracks();
        for (int i = 0; i < t->Count(); ++i)
            out << t->GetItem(i)->GetValue()->DisplayName;
        return out;
    }

    // The settings as the file holds them now.
    std::unique_ptr<TSpotrelaIni> Stored(const QString& file = QString()) const
    {
        auto s = std::make_unique<TSpotrelaIni>();
        s->Read(file.isEmpty() ? GetSettingsFileName() : file);
        return s;
    }

    svtest::TFakeMessageBoxSink Sink;
    std::unique_ptr<TAdsMainFrm> Frm;
    std::deque<QString> Inputs;
    QStringList Asked;
    int Exports = 0;

private:
    TMessageBoxSink* FPrevious = nullptr;
};

} // namespace adformstest
