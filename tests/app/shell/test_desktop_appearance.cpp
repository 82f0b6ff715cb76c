// The theme following the desktop's light or dark preference while the program runs, as the desktop
// portal gives it: a portal of the test's own on a bus of the test's own.
#include "tests/app/shell/AppFixture.h"

#include "Kestrune/shell/DesktopAppearance.h"
#include "Kestrune/shell/Theme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>

namespace kestrune {
namespace {

const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");

// Each row gives a raw reply and the preference expected from it; an empty optional means the
// desktop states none. The string "1" is there because QVariant would readily convert it to the
// number 1, so the reader has to check the type and not just convert.
TEST(DesktopAppearanceValues, ThePortalsColourSchemeReadsAsAPreference) {
    const auto wrapped = [](const QVariant& v) { return QVariant::fromValue(QDBusVariant(v)); };
    const struct {
        const char* what;
        QVariant value;
        std::optional<bool> dark;
    } cases[] = {
        {"1: prefers dark", QVariant(1u), true},
        {"2: prefers light", QVariant(2u), false},
        {"0: no preference", QVariant(0u), std::nullopt},
        {"wrapped once, as the signal sends it", wrapped(1u), true},
        {"wrapped twice, as the older Read answers", wrapped(wrapped(2u)), false},
        {"a number it does not know", QVariant(7u), std::nullopt},
        {"a string", QVariant(QStringLiteral("1")), std::nullopt},
        {"nothing", QVariant(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(DesktopAppearance::darkFrom(c.value), c.dark) << c.what;
}

/// The desktop portal's settings with one setting, `color-scheme`, that the test changes.
struct FakePortal : QDBusVirtualObject {
    uint scheme = 0;
    // The connection is registered under a fixed name that the destructor closes again, so only
    // one FakePortal may exist at a time; a second would share the first one's connection and lose
    // it when the first is destroyed.
    QDBusConnection bus;
    explicit FakePortal(const QString& address)
        : bus(QDBusConnection::connectToBus(address, QStringLiteral("fake-portal"))) {}
    ~FakePortal() override { QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal")); }

    // The object is registered before the service name is claimed, so whoever sees the name appear
    // can already call the object.
    bool publish() {
        return bus.registerVirtualObject(portalPath, this) &&
               bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
    }
    QString introspect(const QString&) const override { return {}; }
    // Returning false leaves the message to Qt, which answers it as an unknown call; true means a
    // reply has been sent here. Missing arguments read as empty strings and so end in the NotFound
    // reply.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != settingsInterface || message.member() != QLatin1String("Read")) return false;
        const QVariantList args = message.arguments();
        if (args.value(0).toString() == QLatin1String("org.freedesktop.appearance") &&
            args.value(1).toString() == QLatin1String("color-scheme"))
            // As the portal answers: the value in a variant in the reply's variant.
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(scheme))))));
        else
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                                     QStringLiteral("no such setting")));
        return true;
    }
    // Stores the value before signalling, so a Read made in response to the signal gets the new
    // one. The signal wraps the value in one variant, where Read's reply uses two.
    void change(uint value, const QString& key = QStringLiteral("color-scheme")) {
        scheme = value;
        QDBusMessage signal = QDBusMessage::createSignal(portalPath, settingsInterface, QStringLiteral("SettingChanged"));
        signal << QStringLiteral("org.freedesktop.appearance") << key << QVariant::fromValue(QDBusVariant(value));
        bus.send(signal);
    }
};

struct DesktopAppearanceApp : AppFixture {
    QProcess daemon;
    std::unique_ptr<FakePortal> portal;

    void SetUp() override {
        AppFixture::SetUp();
        // With --nofork the daemon stays this process's child, so terminate() reaches it, and
        // --print-address=1 makes it write its address to standard output, where it is read as the
        // first line.
        daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        ASSERT_TRUE(daemon.waitForStarted());
        ASSERT_TRUE(daemon.waitForReadyRead(10000));
        desktopBus = QString::fromUtf8(daemon.readLine()).trimmed();
        ASSERT_FALSE(desktopBus.isEmpty());
    }
    // Undoes SetUp in reverse: the fixture first, then the portal's connection, and the bus they
    // use last. The portal is null in a test that never started one, and reset() allows that.
    void TearDown() override {
        AppFixture::TearDown();
        portal.reset();
        daemon.terminate();
        daemon.waitForFinished();
    }
    void startPortal(uint scheme) {
        portal = std::make_unique<FakePortal>(desktopBus);
        // Set before publishing, so the first Read already gets this value and not the default 0.
        portal->scheme = scheme;
        ASSERT_TRUE(portal->publish());
    }
};

TEST_F(DesktopAppearanceApp, TheSystemThemeFollowsTheDesktopWhileTheProgramRuns) {
    startPortal(1);
    start();
    Theme& theme = app->theme();
    ASSERT_EQ(theme.appearance(), "system");
    EXPECT_EVENTUALLY(theme.dark()) << "the desktop prefers dark at the start";
    // Taken only once the theme is dark, as the colour that the later comparisons measure against.
    const QColor darkBackground = window->color();

    portal->change(2);
    EXPECT_EVENTUALLY(!theme.dark()) << "the desktop turned light";
    EXPECT_EVENTUALLY(window->color() != darkBackground) << "the window's colours follow";

    // The value is 1, the one that means dark, while the theme is light: a listener that ignored
    // the setting's name would turn dark and be caught.
    portal->change(1, QStringLiteral("accent-color"));  // another setting changes nothing
    // The condition never holds, so this waits out the full 200 ms and gives a wrong reaction time
    // to show.
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(theme.dark());

    portal->change(1);
    EXPECT_EVENTUALLY(theme.dark());
    EXPECT_EVENTUALLY(window->color() == darkBackground);

    theme.setAppearance("light");  // a chosen appearance wins over the desktop's
    EXPECT_FALSE(theme.dark());
    // Under "system" this signal would turn the theme dark, as the same call did above.
    portal->change(1);
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(theme.dark());
    hideWindow();
}

// The bus is running but nobody owns the portal's name on it, so the theme must keep its starting
// value, the one systemIsDark() gives.
TEST_F(DesktopAppearanceApp, WithoutAPortalTheThemeStaysAsItStarts) {
    start();
    const bool startedDark = app->theme().dark();
    waitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(app->theme().dark(), startedDark);
    EXPECT_EQ(app->theme().dark(), Theme::systemIsDark());
    hideWindow();
}

}  // namespace
}  // namespace kestrune
