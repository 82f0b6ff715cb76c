/*
 * Tests that drive a LocalConnection against a fake HTTP server, an identity the test sets and a
 * clock it moves by hand. One half covers the app token: it is fetched by POST with the identity
 * token, kept for the user it was fetched for, and fetched again once ten minutes or less of its
 * life remain. The other half covers the local key, which is kept in the secret store and outlasts
 * the object. The fixture's fetches() tells a reused token from a new one, and a second make()
 * over the same settings plays a restart of the app.
 */
#include "Kestrune/link/LocalConnection.h"
#include "Kestrune/storage/SecretStore.h"
#include "Kestrune/storage/UserDefaults.h"
#include "server/FakeServer.h"
#include "tests/support/app/SignedInIdentity.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using Status = AppTokenResult::Status;

using FakeIdentity = ::kestrune::testing::SignedInIdentity;

class LocalConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        // Set before the first connection is made, so that what follows XDG_DATA_HOME goes under
        // this test's temporary directory and not into the home directory.
        qputenv("XDG_DATA_HOME", temp.filePath("data").toUtf8());
        qputenv("KESTRUNE_SECRET_STORE", "file");
        ASSERT_TRUE(server.start());
        defaults = std::make_unique<UserDefaults>(temp.filePath("config/kestrune.conf"));
        defaults->setValue("connectorURL", server.baseUrl());
        now = QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
        connection = make();
    }

    std::unique_ptr<LocalConnection> make(std::chrono::milliseconds timeout = 10s) {
        LocalConnection::Options options;
        options.defaults = defaults.get();
        options.identity = &identity;
        // Reads the fixture's now at each call, so moving it also ages a token held by a
        // connection made earlier.
        options.clock = [this] { return now; };
        options.timeout = timeout;
        return std::make_unique<LocalConnection>(std::move(options));
    }

    // Has no value whatever the failure was; result() is the one that tells the reason.
    std::optional<QString> token() { return QCoro::waitFor(connection->appToken()); }
    AppTokenResult result() { return QCoro::waitFor(connection->requestAppToken()); }
    qsizetype fetches() const { return server.requestsTo("/app-token").size(); }

    static FakeServer::Reply tokenReply(const QString& token, std::optional<double> expiresIn) {
        QJsonObject answer{{"token", token}};
        if (expiresIn) answer.insert("expiresIn", *expiresIn);
        return FakeServer::Reply::json(answer);
    }

    QTemporaryDir temp;
    FakeServer server;
    std::unique_ptr<UserDefaults> defaults;
    FakeIdentity identity;
    QDateTime now;
    // Declared last and so destroyed first: the connection is given plain pointers to defaults and
    // identity, and its clock reads now.
    std::unique_ptr<LocalConnection> connection;
};

TEST_F(LocalConnectionTest, TheTokenIsFetchedWithTheIdentityTokenAndReusedUntilShortlyBeforeItExpires) {
    server.setAppToken(tokenReply("t1", 3600));
    EXPECT_EQ(token(), QString("t1"));
    ASSERT_EQ(fetches(), 1);
    const FakeServer::Request request = server.requestsTo("/app-token").first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("authorization"), "Bearer id-u1");
    EXPECT_TRUE(request.body.isEmpty());

    server.setAppToken(tokenReply("t2", 3600));
    // 2999 s have passed and 601 s are left, so the token is reused. One second later exactly 600
    // s are left, which already counts as too few.
    now = now.addSecs(3600 - 601);
    EXPECT_EQ(token(), QString("t1"));
    EXPECT_EQ(fetches(), 1);
    now = now.addSecs(1);  // 600 s left
    EXPECT_EQ(token(), QString("t2"));
    EXPECT_EQ(fetches(), 2);
}

TEST_F(LocalConnectionTest, WithoutExpiresInTheTokenLastsThreeHours) {
    server.setAppToken(tokenReply("t1", std::nullopt));
    EXPECT_EQ(token(), QString("t1"));
    // Three hours are 10800 s, less the margin of 600 s makes 10200 s: at 10199 s the token is
    // still kept. At 10200 s the server gives the same text again, so only the count shows the new
    // fetch.
    now = now.addSecs(10'199);
    EXPECT_EQ(token(), QString("t1"));
    EXPECT_EQ(fetches(), 1);
    now = now.addSecs(1);
    EXPECT_EQ(token(), QString("t1"));
    EXPECT_EQ(fetches(), 2);

    // An expiry that is not a number counts as absent.
    server.setAppToken(FakeServer::Reply::json({{"token", "t3"}, {"expiresIn", "soon"}}));
    now = now.addSecs(10'200);
    EXPECT_EQ(token(), QString("t3"));
    // Counted from the fetch of t3, again one second short of the margin: the unreadable expiry
    // gave it the full three hours.
    now = now.addSecs(10'199);
    EXPECT_EQ(token(), QString("t3"));
    EXPECT_EQ(fetches(), 3);
}

TEST_F(LocalConnectionTest, AnyOtherReplyGivesNoToken) {
    struct Case {
        const char* name;
        FakeServer::Reply reply;
        Status status;
    };
    // The body is a good one, so the status alone is what turns this reply down.
    FakeServer::Reply created = tokenReply("t1", 3600);
    created.status = 201;
    const std::vector<Case> cases = {
        {"status 201", created, Status::unreachable},
        {"token as a number", FakeServer::Reply::json({{"token", 5}}), Status::unreachable},
        {"no token", FakeServer::Reply::json({{"expiresIn", 60}}), Status::unreachable},
        {"not JSON", FakeServer::Reply::raw(200, "text/html", "<html></html>"), Status::unreachable},
        {"a JSON list", FakeServer::Reply::raw(200, "application/json", "[\"t1\"]"), Status::unreachable},
        {"server error", FakeServer::Reply::raw(502, "text/html", "bad gateway"), Status::unreachable},
        {"connection dropped", FakeServer::Reply::dropped(), Status::unreachable},
        {"too slow", tokenReply("t1", 3600).after(2s), Status::unreachable},
        {"identity turned down", FakeServer::Reply::raw(401, "application/json", "{}"), Status::signInNeeded},
    };
    // A short limit, so that the reply held back for 2 s runs into it and the case ends soon.
    connection = make(300ms);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.setAppToken(c.reply);
        EXPECT_EQ(result().status, c.status);
        // Also shows that no case left a token behind, since a kept one would be handed out here.
        EXPECT_EQ(token(), std::nullopt);
    }
}

TEST_F(LocalConnectionTest, TheTokenBelongsToTheUserWhoWasSignedIn) {
    server.setAppToken(tokenReply("t-u1", 3600));
    EXPECT_EQ(token(), QString("t-u1"));

    identity.status = FakeIdentity::Result::Status::signedOut;
    // The token kept for u1 has an hour left, yet it is withheld while signed out, and no request
    // is made.
    EXPECT_EQ(token(), std::nullopt);
    EXPECT_EQ(result().status, Status::signInNeeded);
    EXPECT_EQ(fetches(), 1);

    identity.status = FakeIdentity::Result::Status::ok;
    // The first token is still in date, so one not tied to its user would be given to u2 here.
    identity.user = "u2";
    server.setAppToken(tokenReply("t-u2", 3600));
    EXPECT_EQ(token(), QString("t-u2"));
    ASSERT_EQ(fetches(), 2);
    EXPECT_EQ(server.requestsTo("/app-token")[1].header("authorization"), "Bearer id-u2");

    // The identity service could not be asked: no token, and not a sign-in problem.
    identity.user = "u3";
    identity.status = FakeIdentity::Result::Status::unreachable;
    EXPECT_EQ(result().status, Status::unreachable);
    EXPECT_EQ(fetches(), 2);
}

TEST_F(LocalConnectionTest, TheIdentityTokenGoesOnlyToHttpsOrThisMachine) {
    for (const char* base : {"http://server.example.invalid", "::not a url"}) {
        SCOPED_TRACE(base);
        // The address is read at each request: the connection made in SetUp() picks up the change.
        defaults->setValue("connectorURL", QString::fromUtf8(base));
        EXPECT_EQ(result().status, Status::unreachable);
    }
    EXPECT_EQ(fetches(), 0);
}

TEST_F(LocalConnectionTest, AMadeKeyIsUrlSafeBase64OfThirtyTwoBytes) {
    // 32 bytes are 256 bits, which at 6 bits a character take 43 characters without padding; with
    // the 5 of the prefix that makes 48.
    const QRegularExpression form(QStringLiteral("^kvml_[A-Za-z0-9_-]{43}$"));
    QSet<QString> keys;
    for (int i = 0; i < 20; ++i) {
        const QString key = LocalConnection::makeLocalKey();
        EXPECT_EQ(key.size(), 48);
        EXPECT_TRUE(form.match(key).hasMatch()) << key.toStdString();
        keys.insert(key);
    }
    EXPECT_EQ(keys.size(), 20);
}

TEST_F(LocalConnectionTest, TheKeyIsASecretThatSurvivesARestart) {
    const QString first = connection->key();
    EXPECT_EQ(SecretStore::read("localConnectionKey"), first);
    // Writes out pending settings first, so that the file searched below is up to date.
    defaults->sync();
    QFile settings(defaults->filePath());
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    EXPECT_FALSE(settings.readAll().contains(first.toUtf8()));
    EXPECT_FALSE(defaults->contains("localConnectionKey"));
    EXPECT_EQ(make()->key(), first);

    QSignalSpy changed(connection.get(), &LocalConnection::keyChanged);
    connection->newKey();
    const QString second = connection->key();
    EXPECT_NE(second, first);
    EXPECT_EQ(changed.count(), 1);
    // The command is built from the current key, so text copied before newKey() no longer carries
    // the right one.
    EXPECT_EQ(connection->command(), "claude mcp add --transport http kestrune-mac http://127.0.0.1:47321/mcp "
                                     "--header \"Authorization: Bearer " + second + "\"");
    EXPECT_EQ(make()->key(), second);
}

TEST_F(LocalConnectionTest, AKeyFromThePlainSettingsMovesToTheSecretStore) {
    // The connection from SetUp() may have stored a key already; without it, the one in the
    // settings is the only key to be found.
    SecretStore::remove("localConnectionKey");
    defaults->setValue("localConnectionKey", "odd old key");
    defaults->sync();
    const std::unique_ptr<LocalConnection> migrated = make();
    EXPECT_EQ(migrated->key(), "odd old key");  // used unchanged, whatever its form
    EXPECT_EQ(SecretStore::read("localConnectionKey"), QString("odd old key"));
    EXPECT_FALSE(defaults->contains("localConnectionKey"));
    UserDefaults reread(defaults->filePath());
    EXPECT_FALSE(reread.contains("localConnectionKey"));
    // The settings entry is gone by now, so this key can only come from the secret store.
    EXPECT_EQ(make()->key(), "odd old key");
}

}  // namespace
}  // namespace kestrune
