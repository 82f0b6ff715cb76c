// Connecting an outside assistant: the approval of a code against the stand-in server (who asks, what is
// answered, every failure's text), the assistant cards' step counter and status lines, and the sheet
// following a real server link.
#include "Kestrune/account/Account.h"
#include "Kestrune/account/AppConnectCard.h"
#include "Kestrune/account/ApproveConnectModel.h"
#include "Kestrune/home/ConnectSheetModel.h"
#include "Kestrune/link/DeviceTools.h"
#include "Kestrune/link/LocalConnection.h"
#include "Kestrune/link/PhoneBridge.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "Kestrune/storage/UserDefaults.h"
#include "tests/support/app/StandInSignIn.h"
#include "server/StandInServer.h"

#include <gtest/gtest.h>
#include <QCoroTask>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QUrlQuery>
#include "tests/support/WaitUntil.h"
#include "tests/support/app/SignedInIdentity.h"

using namespace kestrune;

namespace {

struct ConnectTest : ::testing::Test {
    QTemporaryDir dir;
    StandInServer server{DeviceTools::toolTable()};
    UserDefaults defaults{dir.filePath("kestrune.conf")};
    kestrune::testing::StandInSignIn signIns;
    std::unique_ptr<Account> account;
    /// The AI-sharing gate: granted runs at once, else the action waits here.
    bool consentGranted = true;
    // An empty function means that nothing is waiting. A second held action would replace the
    // first.
    std::function<void()> heldByConsent;

    // The server's address is known once it has started. The account is made last, with that
    // address already in the settings.
    void SetUp() override {
        ASSERT_TRUE(server.http.start());
        defaults.setValue("connectorURL", server.http.baseUrl());
        account = std::make_unique<Account>(signIns.environment(&defaults));
    }

    // Returns void because ASSERT_TRUE needs it. A failure here marks the test as failed but
    // returns from this helper only, not from the test.
    void signIn() { ASSERT_TRUE(kestrune::testing::StandInSignIn::signIn(*account)); }

    // The caller owns the model. Tests keep it in a unique_ptr, or in a QPointer where the model's
    // own deletion after close() is what they watch. It points into the fixture, so it must not
    // outlive the test.
    ApproveConnectModel* approval(const QString& code) {
        ApproveConnectModel::Environment env;
        env.defaults = &defaults;
        env.account = account.get();
        // Reads consentGranted when the model asks, not when it is made, so a test can change the
        // answer in between.
        env.askConsent = [this](std::function<void()> action) {
            if (consentGranted)
                action();
            else
                heldByConsent = std::move(action);
        };
        return new ApproveConnectModel(std::move(env), code);
    }

    /// Runs until the model's request has ended.
    static void settle(ApproveConnectModel* model) {
        // Waits for the loading phase to end, whichever way. Call it after appear(), allow() or
        // decline(): for a model that isn't loading it returns at once.
        ASSERT_EVENTUALLY(model->phase() != ApproveConnectModel::Phase::loading);
    }
    QList<FakeServer::Request> approvals() const { return server.http.requestsTo("/connect/approve"); }
};

TEST(ConnectCodeTest, NormalisingKeepsLettersAndNumbersOfAnyScript) {
    struct Case {
        QString typed, normal;
        int counted;
    } cases[] = {
        {"abc-123", "ABC123", 6}, {"AB 12", "AB12", 4}, {"AB-12 3C", "AB123C", 6},
        {"---", "", 0},           {"", "", 0},          {"é1ß-ж", "É1SSЖ", 4},  // ß upper-cases to SS
        {"١٢٣abc", "١٢٣ABC", 6},  // Arabic-Indic digits are numbers
    };
    for (const auto& c : cases) {
        // The two functions differ on purpose. "é1ß-ж" normalises to the five characters "É1SSЖ"
        // but counts as 4, because letters and numbers are counted as typed, before ß becomes SS.
        EXPECT_EQ(ApproveConnectModel::normalizeConnectCode(c.typed), c.normal) << c.typed.toStdString();
        EXPECT_EQ(ApproveConnectModel::codeCharacters(c.typed), c.counted) << c.typed.toStdString();
    }
}

TEST(ConnectCodeTest, TheServerBaseGetsThePathAsAComponent) {
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath("k.conf"));
    struct Case {
        std::optional<QString> base;
        QString url;  // empty: no server
    } cases[] = {
        {"https://kestro.example", "https://kestro.example/connect/info"},
        {"https://kestro.example/", "https://kestro.example/connect/info"},
        {"https://kestro.example/api", "https://kestro.example/api/connect/info"},
        {"", ""},
        {"not a url", ""},
    };
    for (const auto& c : cases) {
        if (c.base) defaults.setValue("connectorURL", *c.base);
        // The path is joined with exactly one slash, whether or not the base ends in one, and a
        // path already in the base is kept: ".../api" gives ".../api/connect/info".
        const auto url = ApproveConnectModel::endpoint(defaults, "connect/info");
        // A missing endpoint is turned into an empty string, which equals the "" of the cases that
        // expect no server.
        EXPECT_EQ(url ? url->toString() : QString(), c.url) << c.base.value_or("(none)").toStdString();
    }
}

TEST_F(ConnectTest, ALinksCodeIsLookedUpAndAllowedByTheSignedInUser) {
    signIn();
    const QString code = server.connect.issue("Claude", "claude.ai");
    // As the link carried it: lower case with a hyphen.
    QString typed = code.toLower();
    // For a code ABC123 this gives "abc-123". The query check further down then expects the issued
    // form again, which shows that the model normalises before sending.
    typed.insert(3, '-');
    // A QPointer, because the model deletes itself after close() and the test has to see that
    // happen.
    QPointer<ApproveConnectModel> model = approval(typed);
    EXPECT_EQ(model->phaseName(), "loading");
    model->appear();
    EXPECT_EQ(model->phaseName(), "loading");  // looked up at once
    settle(model);
    ASSERT_EQ(model->phaseName(), "asking");
    EXPECT_EQ(QUrlQuery(server.http.requestsTo("/connect/info").last().query).queryItemValue("code"), code);
    EXPECT_EQ(model->title(), "Allow Claude to use Kestro?");
    EXPECT_EQ(model->body(),
              "It will be able to see and edit the videos in your account and render them on this computer. "
              "Access goes to claude.ai.");
    EXPECT_TRUE(model->showsCancel());

    model->allow();
    // The approval counts as on its way as soon as allow() returns, and from then on there is
    // nothing left to cancel.
    EXPECT_FALSE(model->showsCancel());
    settle(model);
    EXPECT_EQ(model->phaseName(), "done");
    EXPECT_EQ(model->message(),
              "Allowed. Go back to Claude (top-left corner); it finishes connecting on its own.");
    EXPECT_FALSE(model->showsCancel());
    const FakeServer::Request sent = approvals().last();
    // The body is compared as a whole, so an extra field, such as a user id, would fail the test.
    EXPECT_EQ(QJsonDocument::fromJson(sent.body).object(), (QJsonObject{{"code", code}, {"allow", true}}));
    // Who answered is the signed-in user, known to the server by the token alone.
    EXPECT_EQ(server.connect.pending()[code].answer, std::optional<bool>(true));
    EXPECT_EQ(server.connect.pending()[code].answeredBy, account->uid());

    model->close();
    ASSERT_EVENTUALLY(model.isNull());  // nothing is kept once closed
}

TEST_F(ConnectTest, TheServerTakesAnAnswerOnlyFromASignedInUserAndOnlyOnce) {
    signIn();
    const QString code = server.connect.issue("ChatGPT");
    QNetworkAccessManager network;
    // Posts straight to the server, past the model, to try answers that the model wouldn't send:
    // without a token, with a forged one, and a second time. An empty token leaves the header out
    // altogether.
    const auto post = [&](const QByteArray& token, bool allow) {
        QNetworkRequest request(QUrl(server.http.baseUrl() + "/connect/approve"));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        if (!token.isEmpty()) request.setRawHeader("authorization", "Bearer " + token);
        std::unique_ptr<QNetworkReply> reply(
            network.post(request, QJsonDocument(QJsonObject{{"code", code}, {"allow", allow}}).toJson()));
        waitUntil([&] { return reply->isFinished(); });
        return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    };
    EXPECT_EQ(post({}, true), 401);
    EXPECT_EQ(post("id-forged", true), 401);
    // A refused post must not use the code up, since the real user still has to be able to answer
    // it.
    EXPECT_FALSE(server.connect.pending()[code].answer.has_value());

    const Account::TokenResult token = QCoro::waitFor(account->idToken());
    EXPECT_EQ(post(token.token.toUtf8(), false), 200);
    EXPECT_EQ(post(token.token.toUtf8(), true), 404);  // answered already
    // The first answer stands: the later attempt to allow doesn't turn the refusal around.
    EXPECT_EQ(server.connect.pending()[code].answer, std::optional<bool>(false));

    const QString stale = server.connect.issue("Claude");
    // Makes the code eleven minutes old without waiting. The server no longer accepts it, so the
    // lookup itself fails and there is no question to answer.
    server.connect.age(stale, std::chrono::minutes(11));
    QPointer<ApproveConnectModel> model = approval(stale);
    model->appear();
    settle(model);
    EXPECT_EQ(model->message(), ApproveConnectModel::expiredText);
    // close() isn't called here, so the test deletes the model itself.
    delete model.data();
}

TEST_F(ConnectTest, AnEmptyCodeAsksForOneAndContinueNeedsSixLettersOrNumbers) {
    signIn();
    std::unique_ptr<ApproveConnectModel> model(approval(""));
    model->appear();
    EXPECT_EQ(model->phaseName(), "entering");
    // Without a code there is nothing to look up, so the model goes straight to asking for one.
    EXPECT_TRUE(server.http.requestsTo("/connect/info").isEmpty());
    // Hyphens and spaces don't count: "AB 12" has 4 characters and is too short, "AB-12 3C" has 6
    // and is enough. The last value stays in the model and is the one that continueLookup() sends.
    for (const auto& [typed, enabled] : {std::pair{"AB 12", false}, {"AB-12 3C", true}, {"ABCD1234", true}}) {
        model->setCode(typed);
        EXPECT_EQ(model->canContinue(), enabled) << typed;
    }
    // Seven or more are sent whole, and an unknown code ends in the lookup's failure.
    model->continueLookup();
    settle(model.get());
    EXPECT_EQ(QUrlQuery(server.http.requestsTo("/connect/info").last().query).queryItemValue("code"),
              "ABCD1234");
    EXPECT_EQ(model->phaseName(), "failed");
    EXPECT_EQ(model->message(), ApproveConnectModel::expiredText);
    EXPECT_TRUE(model->showsCancel());

    // A code of hyphens only is not empty: it is looked up at once, with an empty value.
    std::unique_ptr<ApproveConnectModel> hyphens(approval("---"));
    hyphens->appear();
    settle(hyphens.get());
    EXPECT_EQ(QUrlQuery(server.http.requestsTo("/connect/info").last().query).queryItemValue("code"), "");
}

TEST_F(ConnectTest, AllowWaitsForConsentAndDeclineDoesNot) {
    signIn();
    consentGranted = false;
    // Issued without a name and a host, so the title falls back to "this app", the closing message
    // to "the other app", and the sentence on where access goes is left out.
    const QString code = server.connect.issue("", "");
    std::unique_ptr<ApproveConnectModel> model(approval(code));
    model->appear();
    settle(model.get());
    EXPECT_EQ(model->title(), "Allow this app to use Kestro?");
    EXPECT_FALSE(model->body().contains("Access goes to"));
    model->allow();
    // The gate kept the action instead of running it, so the model is still asking and the user
    // could yet decline.
    EXPECT_EQ(model->phaseName(), "asking");
    ASSERT_TRUE(heldByConsent);
    EXPECT_TRUE(approvals().isEmpty());  // nothing before consent
    // Empties the member before the action runs, so it runs once and the gate is free for another.
    std::exchange(heldByConsent, nullptr)();
    settle(model.get());
    EXPECT_EQ(model->message(),
              "Allowed. Go back to the other app (top-left corner); it finishes connecting on its own.");

    const QString other = server.connect.issue("Claude");
    std::unique_ptr<ApproveConnectModel> declining(approval(other));
    declining->appear();
    settle(declining.get());
    // Consent is still withheld at this point, so the refusal reaching the server shows that
    // declining doesn't pass through the gate.
    declining->decline();
    settle(declining.get());
    EXPECT_EQ(declining->message(), "Declined.");
    EXPECT_EQ(server.connect.pending()[other].answer, std::optional<bool>(false));
}

TEST_F(ConnectTest, SignedOutOrWithoutASafeServerNothingIsSent) {
    const QString code = server.connect.issue("Claude");
    std::unique_ptr<ApproveConnectModel> model(approval(code));
    model->appear();
    settle(model.get());
    // The lookup worked without a user. It is the answer that needs one, and it fails before
    // anything is sent.
    model->allow();
    settle(model.get());
    EXPECT_EQ(model->message(), "sign in to Kestro first");
    EXPECT_TRUE(approvals().isEmpty());

    signIn();
    std::unique_ptr<ApproveConnectModel> insecure(approval(code));
    insecure->appear();
    settle(insecure.get());
    // The base is read for each request: a plain-http server elsewhere never gets the token.
    defaults.setValue("connectorURL", "http://192.0.2.1:9");
    // The lookup went to the local server and the setting changed after it, so the address has to
    // be checked again for the approval itself.
    insecure->allow();
    settle(insecure.get());
    EXPECT_EQ(insecure->message(), ApproveConnectModel::insecureText);

    defaults.setValue("connectorURL", "");
    std::unique_ptr<ApproveConnectModel> noServer(approval(code));
    // With no server set, the lookup already fails, and allow() is never reached.
    noServer->appear();
    settle(noServer.get());
    EXPECT_EQ(noServer->message(), "No server set up.");
    EXPECT_TRUE(approvals().isEmpty());
}

TEST_F(ConnectTest, OddRepliesReadAsTheirFailures) {
    signIn();
    FakeServer odd;
    ASSERT_TRUE(odd.start());
    // The user signed in before the address changed, so the account has its session when the
    // approvals go to this server. The slash at the end also tries the joining of the path with a
    // real request.
    defaults.setValue("connectorURL", odd.baseUrl() + "/");
    // The approval server is the stand-in's identity service too: the token is a real one.
    FakeServer::Reply infoReply, approveReply;
    // Both routes read their reply through a reference, so assigning infoReply or approveReply
    // changes what the next request gets.
    odd.route("/connect/info", [&](const FakeServer::Request&) { return infoReply; });
    odd.route("/connect/approve", [&](const FakeServer::Request&) { return approveReply; });
    // Allows only if the lookup led to the question. After a failed lookup it returns that
    // failure's message, which is why the first three cases leave their approval reply empty.
    const auto askThenAllow = [&](ApproveConnectModel* model) {
        model->appear();
        settle(model);
        if (model->phase() == ApproveConnectModel::Phase::asking) {
            model->allow();
            settle(model);
        }
        return model->message();
    };
    struct Case {
        FakeServer::Reply info, approve;
        QString message;
    } cases[] = {
        {FakeServer::Reply::raw(200, "application/json", "[1]"), {}, ApproveConnectModel::expiredText},
        {FakeServer::Reply::raw(200, "text/html", "<html>"), {}, ApproveConnectModel::expiredText},
        {FakeServer::Reply::dropped(), {}, ApproveConnectModel::expiredText},
        {FakeServer::Reply::json({}),
         FakeServer::Reply::json({{"error", "This code belongs to another account."}}, 403),
         "This code belongs to another account."},
        {FakeServer::Reply::json({}), FakeServer::Reply::raw(500, "text/html", "<h1>oops</h1>"),
         ApproveConnectModel::notApprovedText},
        {FakeServer::Reply::json({}), FakeServer::Reply::json({{"error", 7}}, 400),
         ApproveConnectModel::notApprovedText},
    };
    // An empty JSON object is enough for the lookup, while an array, HTML or a dropped connection
    // reads as an expired code. For the approval, an error text from the server is shown as it is;
    // an error that is the number 7, or an HTML page, gives the general sentence.
    for (const auto& c : cases) {
        infoReply = c.info;
        approveReply = c.approve;
        std::unique_ptr<ApproveConnectModel> model(approval("ABC123"));
        EXPECT_EQ(askThenAllow(model.get()), c.message) << c.message.toStdString();
    }
    // A dropped approval shows the transfer's own error (never with the token in it).
    infoReply = FakeServer::Reply::json({});
    approveReply = FakeServer::Reply::dropped();
    std::unique_ptr<ApproveConnectModel> model(approval("ABC123"));
    const QString message = askThenAllow(model.get());
    EXPECT_EQ(model->phaseName(), "failed");
    EXPECT_FALSE(message.isEmpty());
    const QString token = QCoro::waitFor(account->idToken()).token;
    // An empty token would fail here too, since any string contains the empty one, so the check
    // can't pass for want of a token.
    EXPECT_FALSE(message.contains(token));
}

TEST_F(ConnectTest, ClosingDuringTheApprovalStillDeliversItAndDropsTheResult) {
    signIn();
    FakeServer slow;
    ASSERT_TRUE(slow.start());
    defaults.setValue("connectorURL", slow.baseUrl());
    slow.route("/connect/info", [](const FakeServer::Request&) { return FakeServer::Reply::json({}); });
    // The 300 milliseconds leave room for close() between the arrival of the request and its
    // answer.
    slow.route("/connect/approve", [](const FakeServer::Request&) {
        return FakeServer::Reply::json({}).after(std::chrono::milliseconds(300));
    });
    QPointer<ApproveConnectModel> model = approval("ABC123");
    model->appear();
    settle(model);
    model->allow();
    // Waits until the server has the approval; closing earlier would not show that a sent answer
    // is delivered.
    ASSERT_EVENTUALLY(!slow.requestsTo("/connect/approve").isEmpty());
    model->close();
    EXPECT_FALSE(model.isNull());  // kept until its request ends
    ASSERT_EVENTUALLY(model.isNull());
}

// The card is built by its own initialiser, through make(), so it has to stay the last member:
// make() uses the settings, and the card's actions write to `copied` and `opened`.
struct CardTest : ::testing::Test {
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath("kestrune.conf")};
    QStringList copied;
    QList<QUrl> opened;
    std::unique_ptr<AppConnectCard> card = make();

    // A second card from here shares the settings with the first, and with them the saved step
    // counter.
    std::unique_ptr<AppConnectCard> make() {
        AppConnectCard::Actions actions;
        actions.copy = [this](const QString& text) { copied.append(text); };
        actions.open = [this](const QUrl& url) { opened.append(url); };
        return std::make_unique<AppConnectCard>("Claude", QUrl("https://claude.ai/settings/connectors"),
                                                QStringList{"Open Claude.", "Add it."}, defaults, actions,
                                                "computer");
    }
    // A state without any assistants in it. Online with an empty address stands for a link that is
    // up while the connector's address hasn't come yet.
    static ConnectorLinkState link(ConnectorLinkState::Phase phase, QString mcp = {}) {
        ConnectorLinkState state;
        state.phase = phase;
        state.mcpURL = std::move(mcp);
        return state;
    }
    QStringList states() const {
        QStringList out;
        for (const QVariant& row : card->steps()) out << row.toMap().value("state").toString();
        return out;
    }
};

TEST_F(CardTest, FirstUseOnlineAndOffline) {
    card->setLink(link(ConnectorLinkState::Phase::online));
    EXPECT_EQ(card->statusKind(), "next");
    EXPECT_EQ(card->statusText(), "Next: step 1, copy the link");
    // Five steps; the counter at 0 makes the first one current and the rest later.
    EXPECT_EQ(states(), (QStringList{"current", "later", "later", "later", "later"}));
    EXPECT_EQ(card->linkNote(), "Getting your link…");
    EXPECT_FALSE(card->showsStartOver());
    // No link yet: nothing is copied and the counter stays.
    EXPECT_FALSE(card->copyLink(1));
    EXPECT_TRUE(copied.isEmpty());
    EXPECT_EQ(card->done(), 0);

    // Off and failed read the same to the user: the computer has to be connected before there is a
    // link to copy.
    for (const auto phase : {ConnectorLinkState::Phase::off, ConnectorLinkState::Phase::failed}) {
        card->setLink(link(phase));
        EXPECT_EQ(card->statusKind(), "idle");
        EXPECT_EQ(card->statusText(), "Connect this computer first");
        EXPECT_EQ(card->linkNote(), "Connect this computer first to get your link.");
    }
}

TEST_F(CardTest, TheStepsRaiseTheCounterWhichSurvivesARestart) {
    card->setLink(link(ConnectorLinkState::Phase::online, "https://kestro.example/mcp"));
    // Returns whether there was a link to copy. The step counts only then, and the counter goes
    // from 0 to 1.
    EXPECT_TRUE(card->copyLink(1));
    EXPECT_EQ(copied, QStringList{"https://kestro.example/mcp"});
    EXPECT_EQ(card->done(), 1);
    EXPECT_EQ(card->statusText(), "Next: step 2, open Claude");
    EXPECT_TRUE(card->showsStartOver());
    EXPECT_TRUE(card->linkNote().isEmpty());

    card->signedIn();  // 4
    // Opening the settings is an earlier step than the 4 already reached. The page still opens,
    // but the counter keeps the higher value.
    card->openSettings();
    EXPECT_EQ(card->done(), 4);  // never back
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://claude.ai/settings/connectors")});
    card->copyLink(3);
    EXPECT_EQ(card->done(), 4);
    // select() sets the counter outright, so unlike the steps it can lower it: from 4 to 0, and
    // then back to 4.
    card->select(0);
    EXPECT_EQ(card->done(), 0);
    card->select(4);
    EXPECT_EQ(card->done(), 4);
    // Clears the counter, so the 4 below comes from the closing of the code sheet and not from
    // before.
    card->startOver();
    card->codeSheetClosed();  // however the code sheet closed
    EXPECT_EQ(card->done(), 4);

    // Adding the connector is step 3, below the 4 reached, so it changes nothing here; copying the
    // message then raises the counter to 5.
    card->addedIt();
    card->copyMessage();
    EXPECT_EQ(copied.last(), "What's in my Kestro projects?");
    EXPECT_EQ(card->done(), 5);
    EXPECT_EQ(card->statusKind(), "waiting");
    EXPECT_EQ(card->statusText(), "Listening for Claude…");
    EXPECT_EQ(
        card->waitingNote(),
        "Send that message in Claude. This turns green as soon as Claude reaches Kestro; if it doesn't, "
        "check steps 3 and 4.");
    EXPECT_EQ(states(), (QStringList{"done", "done", "done", "done", "done"}));

    auto again = make();  // a new sheet, or the program started again
    EXPECT_EQ(again->done(), 5);
    defaults.setValue("connectSteps.Claude", -3);  // written by something else
    // The card reads the setting anew on each call, since the change shows without a new card. A
    // value below the range counts as 0.
    EXPECT_EQ(again->done(), 0);
}

TEST_F(CardTest, ConnectedWhileTheServerReportsTheAssistant) {
    card->copyLink(1);  // nothing without a link
    ConnectorLinkState state = link(ConnectorLinkState::Phase::online, "https://kestro.example/mcp");
    // Puts the counter at 3, which is the value to come back to once the assistant is no longer
    // reported.
    card->addedIt();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A fixed clock keeps "5 minutes ago" exact for the 300 seconds below, however long the test
    // takes.
    card->setClock([now] { return now; });
    // The assistants are keyed by name, and the card looks for its own, "Claude".
    state.clients.insert("Claude", now.addSecs(-300));
    card->setLink(state);
    EXPECT_TRUE(card->connected());
    EXPECT_EQ(card->statusKind(), "done");
    EXPECT_EQ(card->statusText(), "Connected · used 5 minutes ago");
    state.clients.clear();
    card->setLink(state);
    EXPECT_FALSE(card->connected());
    EXPECT_EQ(card->done(), 3);  // the steps come back where they were

    struct Case {
        qint64 secondsAgo;
        QString words;
    } cases[] = {{10, "now"}, {60, "1 minute ago"}, {7200, "2 hours ago"}, {-600, "in 10 minutes"}};
    // 60 seconds give the singular "1 minute ago", and 7200 / 3600 gives 2 hours. The negative
    // case puts the time 600 seconds ahead of now, as clocks that disagree can do, and reads "in
    // 10 minutes".
    for (const auto& c : cases)
        EXPECT_EQ(AppConnectCard::relativeWords(now.addSecs(-c.secondsAgo), now), c.words);
}

using StandInIdentity = ::kestrune::testing::SignedInIdentity;

TEST_F(ConnectTest, TheSheetFollowsTheServerLink) {
    // Set before the bridge and the project are made, so that what they store goes to the
    // temporary folder and not to the user's own data.
    qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
    QDir().mkpath(dir.filePath("projects"));
    setProjectsRootForTesting(dir.filePath("projects"));
    signIn();
    StandInIdentity identity;
    PhoneBridge::Options options;
    options.defaults = &defaults;
    options.identity = &identity;
    // Held by pointer so that the test can destroy the bridge while the sheet is still there.
    auto bridge = std::make_unique<PhoneBridge>(options);
    ConnectSheetModel::Environment env;
    env.defaults = &defaults;
    env.account = account.get();
    env.agentAvailable = [] { return false; };
    ConnectSheetModel sheet(env);
    EXPECT_EQ(sheet.deviceStatusText(), "Offline");
    EXPECT_EQ(sheet.deviceBody(), "This computer isn't set up to reach Kestro's server yet.");
    EXPECT_EQ(sheet.summaryTitle(), "Not connected");

    sheet.setServerLink(bridge.get());
    sheet.tryAgain();  // the link holds no project yet: nothing happens
    EXPECT_EQ(bridge->state().phase, PhoneBridge::Phase::off);
    ProjectStore store("p1");
    store.save();
    // Gives the link its project, and with it a reason to connect; until now it stayed off.
    bridge->start(store);
    ASSERT_EVENTUALLY(sheet.deviceStatusKind() == "done");
    EXPECT_EQ(sheet.deviceStatusText(), "Online");
    EXPECT_TRUE(sheet.deviceBody().isEmpty());
    EXPECT_EQ(sheet.summaryTitle(), "Not connected to Claude or ChatGPT");
    EXPECT_EQ(sheet.summaryNote(), "Add Kestro as a connector in the Claude or ChatGPT app.");
    // The server gives the connector's address, then reports the assistants that used it.
    ASSERT_EVENTUALLY(!sheet.claude()->link().isEmpty());
    EXPECT_EQ(sheet.claude()->link(), server.http.baseUrl() + "/mcp");
    // ChatGPT was used an hour ago and Claude just now, so the summary's "Last used now" shows
    // that the latest use counts.
    server.connect.markUsed("ChatGPT", QDateTime::currentDateTimeUtc().addSecs(-3600));
    server.connect.markUsed("app");  // the server's own entry is no assistant
    server.connect.markUsed("Claude");
    // Claude was marked last, so a report that holds it holds ChatGPT as well, and the checks
    // below need no wait of their own.
    ASSERT_EVENTUALLY(sheet.claude()->connected());
    EXPECT_TRUE(sheet.chatGPT()->connected());
    EXPECT_EQ(sheet.summaryTitle(), "Connected to Claude and ChatGPT");
    EXPECT_EQ(sheet.summaryNote(), "Last used now");
    server.connect.forget("ChatGPT");
    ASSERT_EVENTUALLY(!sheet.chatGPT()->connected());
    // None of this card's steps were taken, so without the server's report it falls back to the
    // first.
    EXPECT_EQ(sheet.chatGPT()->statusText(), "Next: step 1, copy the link");

    server.http.stop();  // the server goes away
    // Either state is right here: the link may already count as down or still be trying to reach
    // the server.
    ASSERT_EVENTUALLY(sheet.deviceStatusText() == "Offline" || sheet.deviceStatusKind() == "waiting");
    bridge.reset();
    // The sheet must notice that its bridge is gone and show the text it had before one was set.
    ASSERT_EVENTUALLY(sheet.deviceBody() == "This computer isn't set up to reach Kestro's server yet.");
    // The projects root belongs to the whole process, and the folder it names is deleted with the
    // fixture, so it is set back for the tests that follow.
    setProjectsRootForTesting({});
}

}  // namespace
