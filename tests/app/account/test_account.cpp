// The account against the stand-in identity service: email sign-in and sign-up with the program's
// sentences, the session kept in the secret store and restored, the ID token refreshed for the right
// user only, the web sign-in's callback taken only with its own state, and account deletion.
#include "Kestrune/account/Account.h"
#include "Kestrune/account/IdentityClient.h"
#include "Kestrune/account/SignInModel.h"
#include "Kestrune/storage/UserDefaults.h"
#include "tests/support/app/StandInSignIn.h"
#include "server/IdentityRoutes.h"

#include <gtest/gtest.h>
#include <QCoroTask>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include "tests/support/WaitUntil.h"

using namespace kestrune;

namespace {

struct AccountTest : ::testing::Test {
    QTemporaryDir dir;
    FakeServer http;
    IdentityRoutes identity{http};
    UserDefaults defaults{dir.filePath("kestrune.conf")};
    kestrune::testing::StandInSignIn signIns;

    void SetUp() override {
        ASSERT_TRUE(http.start());
        defaults.setValue("connectorURL", http.baseUrl());
    }

    std::unique_ptr<Account> make() { return std::make_unique<Account>(signIns.environment(&defaults)); }
};

// The order of the cases matters: the second signs in with an address the service hasn't seen and
// so registers it with "secret1". That makes the third a wrong password, and the later
// createAccount for Ann a duplicate.
TEST_F(AccountTest, SignsInWithAnyEmailAndWordsTheServicesErrors) {
    auto account = make();
    EXPECT_TRUE(account->ready());
    EXPECT_FALSE(account->signedIn());
    struct Case {
        QString email, password, expected;
    } cases[] = {
        {"not an email", "secret1", "That doesn't look like an email address."},
        {"ann@example.com", "secret1", ""},
        {"ann@example.com", "wrong-one", "That email and password don't match a Kestro account."},
    };
    for (const auto& c : cases) {
        // Starts each round signed out, so that signedIn() below speaks for this attempt and not
        // for an earlier one.
        account->signOut();
        const auto outcome = QCoro::waitFor(account->signIn(c.email, c.password));
        EXPECT_EQ(outcome.error, c.expected) << c.email.toStdString();
        EXPECT_EQ(account->signedIn(), c.expected.isEmpty());
    }
    account->signOut();
    EXPECT_EQ(QCoro::waitFor(account->createAccount("ann@example.com", "secret1")).error,
              "There's already an account with that email. Sign in instead.");
    EXPECT_EQ(QCoro::waitFor(account->createAccount("bob@example.com", "123")).error,
              "Use a password with at least 6 characters.");
    // Six characters is the shortest password taken. Bob's address is still free because the
    // refused attempt with "123" registered nothing.
    EXPECT_TRUE(QCoro::waitFor(account->createAccount("bob@example.com", "123456")).ok());
    EXPECT_EQ(account->email(), "bob@example.com");
}

TEST_F(AccountTest, KeepsTheSessionInTheSecretStoreNeverInTheSettings) {
    {
        // The inner scope destroys this account, so the one made later has nothing but the stored
        // session to go by.
        auto account = make();
        ASSERT_TRUE(QCoro::waitFor(account->signIn("ann@example.com", "secret-pass")).ok());
    }
    // Writes pending settings to the file, which is then read as raw bytes, so a secret under any
    // key would be found.
    defaults.sync();
    QFile settings(defaults.filePath());
    settings.open(QIODevice::ReadOnly);
    const QByteArray stored = settings.readAll();
    EXPECT_FALSE(stored.contains("secret-pass"));
    EXPECT_FALSE(stored.contains("refresh-"));
    EXPECT_FALSE(signIns.secrets.value(Account::sessionSecret).contains("secret-pass"));

    // The next start is signed in at once and fetches a token with the stored refresh token.
    auto again = make();
    EXPECT_TRUE(again->signedIn());
    EXPECT_EQ(again->email(), "ann@example.com");
    const auto token = QCoro::waitFor(again->idToken());
    ASSERT_FALSE(token.token.isEmpty()) << token.error.toStdString();
    // The service maps the token back to its user, which shows that the refresh was made for the
    // restored session.
    EXPECT_EQ(identity.uidOfIdToken(token.token), again->uid());

    again->signOut();
    EXPECT_FALSE(signIns.secrets.contains(Account::sessionSecret));
    EXPECT_EQ(QCoro::waitFor(again->idToken()).error, "sign in to Kestro first");
}

TEST_F(AccountTest, ATokenFetchOutlivedByASignOutOrAUserChangeGivesNoToken) {
    auto account = make();
    ASSERT_TRUE(QCoro::waitFor(account->signIn("ann@example.com", "secret1")).ok());
    // Expires the tokens handed out so far. Together with the new account below this forces a
    // request to the token route, which the test needs in order to have a fetch in flight.
    identity.expireIdTokens();
    account.reset();
    account = make();  // restored: its first token needs a refresh

    identity.delayRefresh(200);
    // The task runs as soon as it is called, up to its first wait. The check below makes sure that
    // the refresh has reached the service before the user signs out.
    auto pending = account->idToken();
    ASSERT_EVENTUALLY(!http.requestsTo("/identity/v1/token").isEmpty());
    account->signOut();
    // Lifts the delay so that Bob's requests aren't held back.
    identity.delayRefresh(0);
    ASSERT_TRUE(QCoro::waitFor(account->signIn("bob@example.com", "secret2")).ok());
    const auto stale = QCoro::waitFor(std::move(pending));
    EXPECT_TRUE(stale.token.isEmpty());
    // Bob is signed in by now, yet the result says signed out: the fetch belonged to Ann's
    // session, and that one has ended.
    EXPECT_TRUE(stale.signedOut);

    // Bob's own token is Bob's.
    const auto fresh = QCoro::waitFor(account->idToken());
    EXPECT_EQ(identity.uidOfIdToken(fresh.token), account->uid());
    EXPECT_EQ(account->email(), "bob@example.com");
}

TEST_F(AccountTest, ATokenFetchEndsWhenTheAccountGoesWhileItsRefreshIsInFlight) {
    {
        auto account = make();
        ASSERT_TRUE(QCoro::waitFor(account->signIn("ann@example.com", "secret1")).ok());
    }
    identity.expireIdTokens();
    // The app quits (its account and its network go) while the stand-in holds the refresh back: the waiting
    // fetch ends with no token, its coroutines freed (the leak check sees any that are left waiting).
    identity.delayRefresh(10000);
    auto account = make();
    // Empty until the callback runs, which tells "still waiting" from "ended without a token".
    std::optional<Account::TokenResult> ended;
    account->idToken().then([&](Account::TokenResult result) { ended = std::move(result); });
    ASSERT_EVENTUALLY(!http.requestsTo("/identity/v1/token").isEmpty());
    EXPECT_FALSE(ended);
    // The service is still holding its answer back, so it is the account's destruction that has to
    // end the fetch.
    account.reset();
    ASSERT_EVENTUALLY(ended.has_value());
    EXPECT_TRUE(ended->token.isEmpty());
    identity.delayRefresh(0);
}

TEST(IdentityClientTest, ACallEndsWithANetworkErrorWhenTheClientGoesBeforeItsAnswer) {
    FakeServer http;
    ASSERT_TRUE(http.start());
    bool asked = false;
    // The responder is dropped without being called, so no answer can arrive and the call can end
    // only through the client's destruction.
    http.asyncRoute("/identity/v1/token", [&](const FakeServer::Request&, FakeServer::Respond) { asked = true; });
    auto client = std::make_unique<IdentityClient>(QUrl(http.baseUrl() + "/identity"));
    std::optional<IdentityClient::Result> ended;
    client->refresh("refresh-1").then([&](IdentityClient::Result result) { ended = std::move(result); });
    ASSERT_EVENTUALLY(asked);
    client.reset();
    ASSERT_EVENTUALLY(ended.has_value());
    EXPECT_EQ(ended->code, IdentityClient::networkError);
}

TEST_F(AccountTest, WebSignInTakesOnlyItsOwnStateOnce) {
    auto account = make();
    // The page is opened before the call returns, so `opened` can be checked without running the
    // event loop. The task stays pending until a callback is accepted.
    auto task = account->signInWithAppleWeb();
    ASSERT_EQ(signIns.opened.size(), 1);
    const QUrl page = signIns.opened.first();
    EXPECT_EQ(page.path(), "/signin/apple");
    const QString state = QUrlQuery(page).queryItemValue("state");
    EXPECT_EQ(state.size(), 36);

    // A link from anywhere else, with no state or another one, is not the callback.
    EXPECT_FALSE(account->handleCallback(QUrl("kestrune://signin?token=forged")));
    // The refused links must leave the waiting sign-in untouched, as the real callback is still
    // accepted below.
    EXPECT_FALSE(account->handleCallback(QUrl("kestrune://signin?state=0000&token=forged")));
    EXPECT_FALSE(account->signedIn());

    // What the page answers, passed on as the browser would.
    QNetworkAccessManager network;
    QNetworkRequest request(page);
    // With redirects left to the network classes the reply wouldn't stop at the page's own answer,
    // and its Location header is what the test needs.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(network.get(request));
    ASSERT_EVENTUALLY(reply->isFinished());
    const QUrl callback(QString::fromUtf8(reply->rawHeader("Location")));
    ASSERT_EQ(callback.scheme(), "kestrune");
    EXPECT_TRUE(account->handleCallback(callback));
    EXPECT_FALSE(account->handleCallback(callback));  // single use
    // handleCallback only says whether the link was taken; the result of the sign-in comes through
    // the task. The task can be moved but not copied.
    const auto outcome = QCoro::waitFor(std::move(task));
    EXPECT_TRUE(outcome.ok()) << outcome.error.toStdString();
    EXPECT_TRUE(account->signedIn());
    EXPECT_EQ(account->name(), "Apple User");
}

TEST_F(AccountTest, DeletionNeedsTheServersYesAndThenRemovesTheSignIn) {
    auto account = make();
    // Signed out, the deletion fails before any request is sent.
    EXPECT_EQ(QCoro::waitFor(account->deleteAccount()).error, "sign in to Kestro first");
    EXPECT_TRUE(http.requestsTo("/account").isEmpty());

    ASSERT_TRUE(QCoro::waitFor(account->signIn("ann@example.com", "secret1")).ok());
    identity.setDeleteStatus(500);
    EXPECT_EQ(QCoro::waitFor(account->deleteAccount()).error,
              "Couldn't reach Kestro to delete your account. Check your connection and try again.");
    // A refused deletion must not sign the user out, or they would lose access to an account that
    // still exists.
    EXPECT_TRUE(account->signedIn());
    ASSERT_EQ(http.requestsTo("/account").size(), 1);
    EXPECT_TRUE(http.requestsTo("/account").first().header("authorization").startsWith("Bearer id-"));

    identity.setDeleteStatus(200);
    EXPECT_TRUE(QCoro::waitFor(account->deleteAccount()).ok());
    // The deletion signs out by itself; the test makes no signOut call.
    EXPECT_FALSE(account->signedIn());
    EXPECT_FALSE(identity.users().contains("ann@example.com"));
}

TEST_F(AccountTest, SignInScreenModelFollowsItsRules) {
    auto account = make();
    SignInModel model(*account);
    EXPECT_FALSE(model.canSubmit());
    EXPECT_FALSE(model.canReset());
    model.setEmail("   ");
    EXPECT_TRUE(model.canReset());  // spaces count as typed
    EXPECT_FALSE(model.canSubmit());
    model.setPassword("secret1");
    // Three spaces and a password are enough to submit. The address is judged after submitting,
    // which gives the error below.
    EXPECT_TRUE(model.canSubmit());
    model.submit();
    // Busy is set before submit() returns, so a second press can't start another request.
    EXPECT_TRUE(model.busy());
    EXPECT_FALSE(model.canSubmit());
    ASSERT_EVENTUALLY(!model.busy());
    EXPECT_EQ(model.error(), "That doesn't look like an email address.");

    model.setEmail("ann@example.com");
    model.forgotPassword();
    ASSERT_EVENTUALLY(!model.busy());
    EXPECT_EQ(model.note(), "Check ann@example.com for a link to reset your password.");
    EXPECT_EQ(identity.resetMails(), QStringList{"ann@example.com"});

    model.toggleMode();
    EXPECT_EQ(model.primaryText(), "Create account");
    EXPECT_EQ(model.switchText(), "I have an account");
    // The address is still filled in, so it is the create mode that takes the reset away.
    EXPECT_FALSE(model.canReset());
    EXPECT_FALSE(model.note().isEmpty());  // the mode switch keeps a note
}

}  // namespace
