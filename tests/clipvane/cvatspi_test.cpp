// What a screen reader on the desktop hears: the staged program on a
// virtual screen (Xvfb) with a session bus of its own, read through the
// accessibility bus (AT-SPI) the way a screen reader reads it, not through
// Qt's interfaces inside the program.

#include "tests/clipvane/cv_windowfixture.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QStandardPaths>

#include <functional>
#include <memory>
#include <optional>

namespace {

using cvtest::ProgramTest;
using svtest::PumpEventsUntil;

const QString kAtSpiBusLauncher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kValue = QStringLiteral("org.a11y.atspi.Value");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// A virtual screen and a session bus of the test's own, ended by their
// process ids.
class TDesktopSession {
public:
    ~TDesktopSession()
    {
        for (QProcess* p : {&FBus, &FScreen}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(3000))
                    p->kill();
                p->waitForFinished(3000);
            }
        }
    }

    bool Start()
    {
        FScreen.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                               QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                                               QStringLiteral("1280x1024x24")});
        FBus.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        if (!FScreen.waitForStarted(10000) || !FBus.waitForStarted(10000))
            return false;
        QByteArray display, address;
        PumpEventsUntil(
            [&] {
                display += FScreen.readAllStandardOutput();
                address += FBus.readAllStandardOutput();
                return display.contains('\n') && address.contains('\n');
            },
            20000);
        Display = QStringLiteral(":") + QString::fromLatin1(display.trimmed());
        BusAddress = QString::fromLatin1(address.trimmed());
        return display.contains('\n') && !BusAddress.isEmpty();
    }

    QString Display;
    QString BusAddress;

private:
    QProcess FScreen;
    QProcess FBus;
};

// One accessible object on the accessibility bus.
struct TAtSpiObject {
    QString Service;
    QString Path;
};

class TAtSpiReader {
public:
    explicit TAtSpiReader(const QDBusConnection& bus) : FBus(bus) {}

    QList<TAtSpiObject> Children(const TAtSpiObject& o) const
    {
        QList<TAtSpiObject> r;
        const QDBusMessage reply = Call(o, kAccessible, QStringLiteral("GetChildren"), {});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return r;
        const QDBusArgument arg = reply.arguments().at(0).value<QDBusArgument>();
        arg.beginArray();
        while (!arg.atEnd()) {
            TAtSpiObject child;
            QDBusObjectPath path;
            arg.beginStructure();
            arg >> child.Service >> path;
            arg.endStructure();
            child.Path = path.path();
            r << child;
        }
        arg.endArray();
        return r;
    }

    QVariant Property(const TAtSpiObject& o, const QString& iface, const QString& name) const
    {
        const QDBusMessage reply = Call(o, kProperties, QStringLiteral("Get"), {iface, name});
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().at(0).value<QDBusVariant>().variant();
    }

    bool SetProperty(const TAtSpiObject& o, const QString& iface, const QString& name, const QVariant& value) const
    {
        return Call(o, kProperties, QStringLiteral("Set"), {iface, name, QVariant::fromValue(QDBusVariant(value))})
                   .type() == QDBusMessage::ReplyMessage;
    }

    QString RoleName(const TAtSpiObject& o) const
    {
        const QDBusMessage reply = Call(o, kAccessible, QStringLiteral("GetRoleName"), {});
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                   ? reply.arguments().at(0).toString()
                   : QString();
    }

    // The whole text of an object of the text interface; empty when it has
    // none.
    QString Text(const TAtSpiObject& o) const
    {
        const QDBusMessage reply =
            Call(o, QStringLiteral("org.a11y.atspi.Text"), QStringLiteral("GetText"), {0, -1});
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                   ? reply.arguments().at(0).toString()
                   : QString();
    }

    // The key of an item's first action ("Ctrl++"); empty when it has none.
    QString KeyBinding(const TAtSpiObject& o) const
    {
        const QDBusMessage reply = Call(o, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("GetKeyBinding"), {0});
        return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                   ? reply.arguments().at(0).toString()
                   : QString();
    }

    // The first object below the desktop, depth first, whose name is name
    // (and whose role is roleName, "combo box", when one is given).
    std::optional<TAtSpiObject> Find(const QString& name, const QString& roleName = {}) const
    {
        int budget = 5000;
        std::function<std::optional<TAtSpiObject>(const TAtSpiObject&, int)> walk =
            [&](const TAtSpiObject& o, int depth) -> std::optional<TAtSpiObject> {
            if (--budget < 0 || depth > 40)
                return std::nullopt;
            if (Property(o, kAccessible, QStringLiteral("Name")).toString() == name &&
                (roleName.isEmpty() || RoleName(o) == roleName))
                return o;
            for (const TAtSpiObject& c : Children(o))
                if (auto hit = walk(c, depth + 1))
                    return hit;
            return std::nullopt;
        };
        return walk({QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root")}, 0);
    }

private:
    QDBusMessage Call(const TAtSpiObject& o, const QString& iface, const QString& method, const QVariantList& args) const
    {
        QDBusMessage m = QDBusMessage::createMethodCall(o.Service, o.Path, iface, method);
        m.setArguments(args);
        return FBus.call(m, QDBus::Block, 5000);
    }

    QDBusConnection FBus;
};

// The staged program on a desktop of the test's own, read through its
// accessibility bus.
class AtSpiTest : public ProgramTest {
protected:
    void TearDown() override
    {
        // The program goes before its screen and its bus do.
        if (Program.state() != QProcess::NotRunning) {
            Program.kill();
            Program.waitForFinished(5000);
        }
        Reader.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("cv-a11y"));
        QDBusConnection::disconnectFromBus(QStringLiteral("cv-session"));
        Desktop.reset();
        ProgramTest::TearDown();
    }

    // Skips the test where the desktop's programs are missing.
    void StartOnDesktop()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty() ||
            !QFile::exists(kAtSpiBusLauncher))
            GTEST_SKIP() << "needs Xvfb, dbus-daemon and at-spi2-core";
        Desktop = std::make_unique<TDesktopSession>();
        ASSERT_TRUE(Desktop->Start());
        QProcessEnvironment env;
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), Desktop->Display);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), Desktop->BusAddress);
        env.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        ASSERT_NO_FATAL_FAILURE(StartStaged(false, env, 20.0));

        QDBusConnection session = QDBusConnection::connectToBus(Desktop->BusAddress, QStringLiteral("cv-session"));
        ASSERT_TRUE(session.isConnected());
        const QDBusMessage address = session.call(
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress")),
            QDBus::Block, 10000);
        ASSERT_EQ(address.type(), QDBusMessage::ReplyMessage) << qPrintable(address.errorMessage());
        QDBusConnection a11y =
            QDBusConnection::connectToBus(address.arguments().at(0).toString(), QStringLiteral("cv-a11y"));
        ASSERT_TRUE(a11y.isConnected());
        Reader = std::make_unique<TAtSpiReader>(a11y);
    }

    std::unique_ptr<TDesktopSession> Desktop;
    std::unique_ptr<TAtSpiReader> Reader;
};

// The waveform's value is the cursor's time in seconds, which a screen
// reader reads and sets through AT-SPI's value interface; the lists are
// named by their labels there too, and their items are their text.
TEST_F(AtSpiTest, AScreenReaderReadsAndSetsTheWaveformsTimeThroughAtSpi)
{
    ASSERT_NO_FATAL_FAILURE(StartOnDesktop());
    const TAtSpiReader& reader = *Reader;
    std::optional<TAtSpiObject> wave;
    ASSERT_TRUE(PumpEventsUntil([&] { return (wave = reader.Find(QStringLiteral("Waveform"))).has_value(); }, 30000))
        << Program.readAllStandardError().constData();
    // Its waveform is read before its value means a time.
    ASSERT_TRUE(PumpEventsUntil(
        [&] { return reader.Property(*wave, kValue, QStringLiteral("MaximumValue")).toDouble() > 19.0; }, 30000));
    EXPECT_DOUBLE_EQ(reader.Property(*wave, kValue, QStringLiteral("MaximumValue")).toDouble(), 20.0);
    EXPECT_DOUBLE_EQ(reader.Property(*wave, kValue, QStringLiteral("CurrentValue")).toDouble(), 0.0);
    ASSERT_TRUE(reader.SetProperty(*wave, kValue, QStringLiteral("CurrentValue"), 12.5));
    EXPECT_DOUBLE_EQ(reader.Property(*wave, kValue, QStringLiteral("CurrentValue")).toDouble(), 12.5);

    // A list is heard by its label and its item: the item is its text.
    const std::optional<TAtSpiObject> fileType = reader.Find(QStringLiteral("File Type"), QStringLiteral("combo box"));
    ASSERT_TRUE(fileType.has_value());
    EXPECT_EQ(reader.Text(*fileType), QStringLiteral("Music"));
    EXPECT_TRUE(reader.Find(QStringLiteral("Rating")).has_value());
    EXPECT_TRUE(reader.Find(QStringLiteral("Detect BPM")).has_value());
}

// The window's menus are in the tree a screen reader walks, closed as they
// are: each by the name of the control it opens from, each item by its
// text, with the key it answers to.
TEST_F(AtSpiTest, AScreenReaderReachesEveryMenuAndItsItemsThroughAtSpi)
{
    ASSERT_NO_FATAL_FAILURE(StartOnDesktop());
    const TAtSpiReader& reader = *Reader;
    ASSERT_TRUE(PumpEventsUntil([&] { return reader.Find(QStringLiteral("Waveform")).has_value(); }, 30000))
        << Program.readAllStandardError().constData();
    const struct {
        const char* Menu;
        QStringList Items;
        QStringList Keys;
    } menus[] = {
        {"Waveform",
         {QStringLiteral("Zoom In (Ctrl+Plus)"), QStringLiteral("Zoom Out (Ctrl+-)"),
          QStringLiteral("Fit to Width (Ctrl+*)")},
         {QStringLiteral("Ctrl++"), QStringLiteral("Ctrl+-"), QStringLiteral("Ctrl+*")}},
        {"Style",
         {QStringLiteral("Windows"), QString(), QStringLiteral("Amethyst Kamri"), QStringLiteral("Carbon"),
          QStringLiteral("Windows10 SlateGray")},
         {QString(), QString(), QString(), QString(), QString()}},
        {"Voice Ins ...", {QStringLiteral("Play")}, {QString()}},
        {"Target level...", {QStringLiteral("Target level...")}, {QString()}},
    };
    for (const auto& m : menus) {
        const std::optional<TAtSpiObject> menu = reader.Find(QString::fromUtf8(m.Menu), QStringLiteral("popup menu"));
        ASSERT_TRUE(menu.has_value()) << m.Menu;
        QStringList items, keys;
        for (const TAtSpiObject& item : reader.Children(*menu)) {
            if (reader.RoleName(item) == QLatin1String("separator")) {
                items << QString();
                keys << QString();
                continue;
            }
            EXPECT_EQ(reader.RoleName(item), QStringLiteral("menu item")) << m.Menu;
            items << reader.Property(item, kAccessible, QStringLiteral("Name")).toString();
            keys << reader.KeyBinding(item);
        }
        EXPECT_EQ(items, m.Items) << m.Menu;
        EXPECT_EQ(keys, m.Keys) << m.Menu;
    }
}

} // namespace
