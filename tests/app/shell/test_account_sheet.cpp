// The account sheet's settings acting on the running program: the local connection's switch opens and
// closes the endpoint at once and hands out its command and key, a busy port is said and keeps the key in,
// sharing with AI withdraws the consent the next AI action asks for, and keeping chats reaches the server.
#include "tests/app/shell/AppFixture.h"

#include "Kestrune/agent/AIConsent.h"
#include "Kestrune/home/AccountSheetModel.h"
#include "Kestrune/link/LocalConnection.h"
#include "Kestrune/link/PhoneBridge.h"
#include "Kestrune/shell/Theme.h"
#include "Kestrune/storage/SecretStore.h"
#include "server/PhoneRoutes.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTcpServer>
#include <QTcpSocket>

using namespace kestrune;

namespace {

struct AccountSheet : AppFixture {
    QString textOf(const QString& name) const {
        QQuickItem* item = find(name);
        return item ? item->property("text").toString() : QString();
    }
    bool visible(const QString& name) const {
        QQuickItem* item = find(name);
        return item && item->isVisible();
    }
    void openSheet() {
        ASSERT_EVENTUALLY(route() == "home");
        QTest::keyClick(window, Qt::Key_Comma, Qt::ControlModifier);
        ASSERT_EVENTUALLY(visible("localConnectionSwitch"));
    }
    static QString clipboard() { return QGuiApplication::clipboard()->text(); }

    /// The status code of one request to the endpoint with that key (0: no answer, -1: no connection).
    static int statusWithKey(quint16 port, const QString& key) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(5000)) return -1;
        socket.write("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) +
                     "\r\nAuthorization: Bearer " + key.toUtf8() +
                     "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: 2\r\n\r\n{}");
        QByteArray answer;
        waitUntil([&] {
            socket.waitForReadyRead(50);
            answer += socket.readAll();
            return answer.contains("\r\n") || socket.state() == QAbstractSocket::UnconnectedState;
        });
        const QList<QByteArray> words = answer.left(answer.indexOf("\r\n")).split(' ');
        return words.size() >= 2 ? words[1].toInt() : 0;
    }
    static bool portOpen(quint16 port) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        return socket.waitForConnected(2000);
    }
};

TEST_F(AccountSheet, TheLocalConnectionSwitchOpensAndClosesTheEndpointAndHandsOutItsKey) {
    signedInBefore();
    start();
    openSheet();
    EXPECT_FALSE(visible("localConnectionStatus"));
    EXPECT_FALSE(visible("localCopyCommand"));
    LocalConnection& local = app->localConnection();
    EXPECT_FALSE(local.running());

    click("localConnectionSwitch");
    ASSERT_EVENTUALLY(local.running());
    EXPECT_TRUE(defaults->boolValue("localConnection"));
    const quint16 port = local.endpointPort();
    ASSERT_NE(port, 0);
    const QString address = QStringLiteral("http://127.0.0.1:%1/mcp").arg(port);
    ASSERT_EVENTUALLY(textOf("localConnectionStatus") == "On at " + address);
    EXPECT_EQ(find("localConnectionDot")->property("color").value<QColor>(), app->theme().green());

    // The command and the key, each marked "Copied" until the other is copied.
    click("localCopyCommand");
    const QString oldKey = local.key();
    ASSERT_EVENTUALLY(clipboard() == "claude mcp add --transport http kestrune-mac " + address +
                                         " --header \"Authorization: Bearer " + oldKey + "\"");
    ASSERT_EVENTUALLY(textOf("localCopyCommand") == "Copied");
    click("localCopyKey");
    ASSERT_EVENTUALLY(clipboard() == oldKey);
    ASSERT_EVENTUALLY(textOf("localCopyKey") == "Copied");
    EXPECT_EQ(textOf("localCopyCommand"), "Copy for Claude Code");
    ASSERT_EVENTUALLY(textOf("localCopyKey") == "Copy key");  // 2 s on

    // The key is taken (the request goes on to the app token), a wrong one refused.
    EXPECT_NE(statusWithKey(port, oldKey), 401);
    EXPECT_EQ(statusWithKey(port, oldKey + "x"), 401);

    // A new key refuses the old one from the next request on.
    click("localNewKey");
    ASSERT_EVENTUALLY(local.key() != oldKey);
    EXPECT_EQ(statusWithKey(port, oldKey), 401);
    EXPECT_NE(statusWithKey(port, local.key()), 401);
    click("localCopyKey");
    ASSERT_EVENTUALLY(clipboard() == local.key());

    // Off: the port closes at once and the card folds.
    click("localConnectionSwitch");
    ASSERT_EVENTUALLY(!local.running());
    EXPECT_FALSE(portOpen(port));
    EXPECT_FALSE(defaults->boolValue("localConnection"));
    ASSERT_EVENTUALLY(!visible("localConnectionStatus"));

    // On again: the same address.
    click("localConnectionSwitch");
    ASSERT_EVENTUALLY(local.running());
    EXPECT_EQ(local.endpointPort(), port);
    EXPECT_TRUE(portOpen(port));
}

TEST_F(AccountSheet, APortHeldByAnotherProgramIsSaidAndTheKeyIsNotHandedOut) {
    QTcpServer squatter;
    ASSERT_TRUE(squatter.listen(QHostAddress::LocalHost, 0));
    LocalConnection::Options options;
    options.defaults = defaults.get();
    options.endpointPort = squatter.serverPort();
    LocalConnection own(std::move(options));
    localConnection = &own;
    signedInBefore();
    start();
    openSheet();
    QGuiApplication::clipboard()->setText("before");

    click("localConnectionSwitch");
    const QString expected = QStringLiteral(
                                 "Couldn't open port %1: another program is using it. Quit that program, "
                                 "then switch this off and on again.")
                                 .arg(squatter.serverPort());
    ASSERT_EVENTUALLY(textOf("localConnectionStatus") == expected);
    EXPECT_FALSE(own.running());
    EXPECT_EQ(find("localConnectionDot")->property("color").value<QColor>(), app->theme().orange());
    EXPECT_FALSE(find("localCopyCommand")->isEnabled());
    EXPECT_FALSE(find("localCopyKey")->isEnabled());
    app->accountSheet().copyKey();
    EXPECT_EQ(clipboard(), "before");

    // Once the port is free, off and on again opens it.
    squatter.close();
    click("localConnectionSwitch");
    click("localConnectionSwitch");
    ASSERT_EVENTUALLY(own.running());
    ASSERT_EVENTUALLY(textOf("localConnectionStatus").startsWith("On at http://127.0.0.1:"));
    EXPECT_TRUE(find("localCopyKey")->isEnabled());
    engine.reset();  // the app goes before the connection it uses
    app.reset();
}

TEST_F(AccountSheet, TheSwitchLeftOnStartsTheEndpointWithTheApp) {
    defaults->setValue("localConnection", true);
    signedInBefore();
    start();
    ASSERT_EVENTUALLY(app->localConnection().running());
    openSheet();
    ASSERT_EVENTUALLY(textOf("localConnectionStatus").startsWith("On at http://127.0.0.1:"));
}

TEST_F(AccountSheet, TurningSharingOffMakesTheNextAIActionAskAgain) {
    defaults->setValue(AIConsent::key, true);
    signedInBefore();
    start();
    ASSERT_TRUE(app->consent().granted());
    openSheet();
    ASSERT_EVENTUALLY(visible("turnOffSharing"));
    click("turnOffSharing");
    ASSERT_EVENTUALLY(!app->consent().granted());
    EXPECT_FALSE(defaults->boolValue(AIConsent::key, true));
    ASSERT_EVENTUALLY(!visible("turnOffSharing"));

    bool ran = false;
    app->consent().ask([&ran] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_TRUE(app->consent().asking());
}

TEST_F(AccountSheet, AKeepChatsChangeReachesTheServerAtOnce) {
    PhoneRoutes phone{http};
    serverLink = true;
    signedInBefore();
    start();
    ASSERT_EVENTUALLY(phone.online());
    ASSERT_TRUE(phone.waitForMessage("prefs"));
    EXPECT_TRUE(phone.receivedOfType("prefs").last().value("keepChats").toBool());
    openSheet();
    click("keepChatsSwitch");
    ASSERT_TRUE(phone.waitForMessage("prefs", 2));
    EXPECT_FALSE(phone.receivedOfType("prefs").last().value("keepChats").toBool(true));
    click("keepChatsSwitch");
    ASSERT_TRUE(phone.waitForMessage("prefs", 3));
    EXPECT_TRUE(phone.receivedOfType("prefs").last().value("keepChats").toBool());
}

// Deleting the account takes its settings and secrets with it: server addresses, the relay and phone
// tokens, the AI consent and the local connection (its key no longer opens anything).
TEST_F(AccountSheet, DeletingTheAccountLeavesNothingOfItForTheNextOne) {
    signedInBefore();
    defaults->setValue(AIConsent::key, true);
    defaults->setValue("localConnection", true);
    defaults->setValue("relayURL", "https://relay.example");
    defaults->setValue("keepChats", false);
    SecretStore::write("relayToken", "relay-secret");
    SecretStore::write("phoneToken", "phone-secret");
    start();
    ASSERT_EVENTUALLY(app->localConnection().running());
    const QString oldKey = app->localConnection().key();
    ASSERT_TRUE(app->consent().granted());
    openSheet();
    ASSERT_EVENTUALLY(visible("deleteAccountButton"));
    click("deleteAccountButton");
    ASSERT_EVENTUALLY(visible("confirmDeleteAccount"));
    click("confirmDeleteAccount");
    ASSERT_EVENTUALLY(identity.users().isEmpty());
    ASSERT_EVENTUALLY(!app->consent().granted());
    EXPECT_FALSE(app->localConnection().running());
    EXPECT_NE(app->localConnection().key(), oldKey);
    EXPECT_NE(SecretStore::read("localConnectionKey").value_or(oldKey), oldKey);
    for (const char* key : {"relayURL", "connectorURL", "localConnection", "keepChats", "aiConsent.v1"})
        EXPECT_FALSE(defaults->contains(key)) << key;
    EXPECT_FALSE(SecretStore::read("relayToken"));
    EXPECT_FALSE(SecretStore::read("phoneToken"));
}

}  // namespace
