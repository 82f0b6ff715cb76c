#include "Kestrune/export/Exporter.h"
#include "Kestrune/export/VersionFiles.h"
#include "Kestrune/link/LocalConnection.h"
#include "Kestrune/link/PhoneBridge.h"
#include "Kestrune/storage/UserDefaults.h"
#include "tests/app/link/ToolProject.h"
#include "server/StandInServer.h"
#include "tests/support/app/SignedInIdentity.h"
#include "tests/support/WaitUntil.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCoroTimer>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <QUrlQuery>
#include <QWebSocket>
#include <QTemporaryDir>
#include <sys/stat.h>

// Tells the leak checker to pass over reports that run through libfontconfig. Two definitions of
// this C name can't be linked together, so a test file that has its own copy must be built into a
// separate program.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace kestrune {
namespace {

using namespace std::chrono_literals;

using FakeIdentity = ::kestrune::testing::SignedInIdentity;

// The bridge holds plain pointers to the settings, the identity and the render queue, so these
// must outlive it. Members are destroyed in reverse order, which is why the bridge is declared
// after all three.
class PhoneBridgeTest : public ::testing::Test {
protected:
    // The order matters: the server's address is read once it is listening, and the settings exist
    // before the bridge is given a pointer to them. The bridge is created but not started, so a
    // test can still change the project or the server first.
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        qputenv("XDG_DATA_HOME", tmp.filePath("data").toUtf8());
        qputenv("KESTRUNE_SECRET_STORE", "file");
        ASSERT_TRUE(server.http.start());
        defaults = std::make_unique<UserDefaults>(tmp.filePath("kestrune.conf"));
        defaults->setValue("connectorURL", server.http.baseUrl());
        bridge = std::make_unique<PhoneBridge>(bridgeOptions());
    }
    // The times are short so that retries and time-outs happen within a test's patience. A test
    // that needs another value takes these options, changes the one field and builds its own
    // bridge.
    PhoneBridge::Options bridgeOptions() {
        PhoneBridge::Options options;
        options.defaults = defaults.get();
        options.identity = &identity;
        // The first retry delay, from which the reconnect test works out its numbers: it doubles
        // from 40 ms and may grow to 30 times that, 1200 ms.
        options.retryBase = 40ms;
        options.linkWaitRound = 5ms;
        // How long a transcript cut waits for its reply. The test of a silent server runs into
        // this limit, while the test of a dropped link raises it so that the limit can't be what
        // ends the wait.
        options.cutTimeout = 150ms;
        options.renderQueue = &queue;
        return options;
    }
    // The queue may still point to the bridge as its version link, so that pointer is cleared
    // before the bridge is destroyed. The queue itself lives on until the fixture's members go.
    void TearDown() override {
        queue.setVersionLink(nullptr);
        bridge.reset();
    }

    // Returns false when the time runs out instead of failing by itself, so callers wrap it in
    // ASSERT_TRUE to stop there.
    bool online() {
        return waitUntil([&] { return bridge->state().phase == PhoneBridge::Phase::online; });
    }
    // The bridge sends one "have" each time it greets the server, so this counts the links that
    // got as far as the greeting: 1 after the first connection, 2 after a reconnect.
    int haves() const { return int(server.phone.receivedOfType("have").size()); }

    QTemporaryDir tmp;
    // The open project. The bridge and the server know it as "p1"; tests that need a second
    // project make a folder for it under root().
    testing::ToolProject project;
    StandInServer server{DeviceTools::toolTable()};
    FakeIdentity identity;
    std::unique_ptr<UserDefaults> defaults;
    Exporter queue;
    std::unique_ptr<PhoneBridge> bridge;
    // Types of the messages the bridge has finished with, in order. It stays empty unless a test
    // connects messageHandled to it, and must be cleared before waiting for a type that is already
    // in it.
    QStringList handled;
};

TEST_F(PhoneBridgeTest, GreetsTheServerAndGoesOnlineOnItsAck) {
    bridge->start(project.store());
    ASSERT_TRUE(online());
    ASSERT_EQ(server.phone.devices().size(), 1);
    const PhoneRoutes::Device& device = server.phone.devices().first();
    EXPECT_EQ(device.name, "Mac");
    EXPECT_EQ(device.platform, "mac");
    EXPECT_EQ(device.id, bridge->deviceID());
    EXPECT_EQ(device.authorization, "Bearer id-u1");
    // The upgrade request carries the device in its query, and the values read back above from
    // devices() must agree with it. The comparison is of the beginning only, so further parameters
    // may follow.
    const FakeServer::Request upgrade = server.http.requestsTo("/phone").first();
    EXPECT_TRUE(upgrade.query.startsWith("device=" + bridge->deviceID() + "&name=Mac&platform=mac"));

    // The bundle is the last of the three greeting messages, so once it is in, the list of types
    // can be compared whole. A missing, additional or reordered message before it fails the test.
    ASSERT_TRUE(server.phone.waitForMessage("bundle"));
    QStringList types;
    for (const QJsonObject& message : server.phone.received()) types.append(message.value("type").toString());
    EXPECT_EQ(types, (QStringList{"have", "prefs", "bundle"}));
    EXPECT_EQ(server.phone.receivedOfType("have").first().value("projects").toArray(), QJsonArray{"p1"});
    EXPECT_EQ(server.phone.receivedOfType("bundle").first().value("project").toString(), "p1");
}

// A clip whose analysis failed has no record; the bundle's analysis names it with the reason, for the AI.
TEST_F(PhoneBridgeTest, TheBundleSaysWhyAClipsAnalysisFailed) {
    project.addMedia("halves", project.halves(), "mp4");
    // The file itself is a good one and simply isn't analysed. The failure comes from the status
    // set below, so the reason must reach the bundle word for word from there.
    project.addMedia("broken", project.halves(), "mp4");
    project.analyse("halves", std::nullopt, 1.0, 160, 90);
    project.store().setClipStatus("broken", ClipStatus::failed("not a media file it can read"));
    bridge->start(project.store());
    ASSERT_TRUE(online());
    const QJsonObject analysis = server.phone.receivedOfType("bundle").first().value("analysis").toObject();
    EXPECT_EQ(analysis.value("failed").toArray(),
              (QJsonArray{QJsonObject{{"id", "broken"}, {"reason", "not a media file it can read"}}}));
    // The failed clip must be missing from the list of analysed clips, not stand there as an empty
    // record.
    ASSERT_EQ(analysis.value("clips").toArray().size(), 1);
    EXPECT_EQ(analysis.value("clips").toArray()[0].toObject().value("id").toString(), "halves");
}

// Sends two calls from the server's side: one that yields blocks and one that names no known tool.
// Both must be answered, since the caller would otherwise wait for a result that doesn't come.
TEST_F(PhoneBridgeTest, AnswersToolCallsWithTheirBlocksOrErrors) {
    project.addMedia("halves", project.halves(), "mp4");
    project.analyse("halves", std::nullopt, 1.0, 160, 90);
    bridge->start(project.store());
    ASSERT_TRUE(online());

    std::optional<PhoneRoutes::Result> answer;
    server.phone.call("get_frames", {{"clip", "halves"}, {"times", QJsonArray{0.5}}},
                      [&](const PhoneRoutes::Result& r) { answer = r; });
    // Decoding a frame takes longer than passing a message, hence the wider limit. The two blocks
    // that come back are the picture and its caption.
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }, 20s));
    ASSERT_FALSE(answer->failed) << answer->error.toStdString();
    ASSERT_EQ(answer->content.size(), 2);
    const QImage frame = testing::blockImage(answer->content[0].toObject());
    EXPECT_GT(frame.pixelColor(10, frame.height() / 2).red(), 180);
    EXPECT_EQ(bridge->calls(), 1);

    // Without this the next wait would end at once on the answer of the first call.
    answer.reset();
    server.phone.call("paint", {}, [&](const PhoneRoutes::Result& r) { answer = r; });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_TRUE(answer->failed);
    EXPECT_EQ(answer->error, "unknown tool paint");
}

TEST_F(PhoneBridgeTest, ChatTurnsGoOnlyWhenKeptAndNotBlank) {
    // A turn sent while the link is closed is dropped, not queued: if it were kept for later, it
    // would add to the count at the end.
    bridge->sendChat("p1", "user", "before the link is open");
    bridge->start(project.store());
    ASSERT_TRUE(online());
    // White space alone counts as blank. The last turn shows that the test for blankness doesn't
    // trim what is sent: "  Done.\n" arrives with its spaces and its line end.
    bridge->sendChat("p1", "user", " \n\t ");
    defaults->setValue("keepChats", false);
    bridge->sendChat("p1", "user", "not kept");
    defaults->setValue("keepChats", true);
    bridge->sendChat("p1", "assistant", "  Done.\n");
    ASSERT_TRUE(server.phone.waitForMessage("chat"));
    const QList<QJsonObject> chats = server.phone.receivedOfType("chat");
    // The turn that may go was sent last, so any of the three before it would have arrived by now.
    // A count of 1 therefore proves that all three were held back.
    ASSERT_EQ(chats.size(), 1);
    EXPECT_EQ(
        chats.first(),
        (QJsonObject{{"type", "chat"}, {"project", "p1"}, {"role", "assistant"}, {"text", "  Done.\n"}}));
}

TEST_F(PhoneBridgeTest, HistoryAndConversationAreReplacedEachOnItsOwn) {
    bridge->start(project.store());
    ASSERT_TRUE(online());
    // Step 2 has no text and is left out, so three steps sent become two held, and the last of
    // them is "third".
    const QJsonArray steps{QJsonObject{{"n", 1}, {"text", "first"}}, QJsonObject{{"n", 2}},
                           QJsonObject{{"n", 3}, {"text", "third"}}};
    const QJsonArray notes{QJsonObject{{"n", 1}, {"text", "hi"}, {"role", "user"}}};
    server.phone.send(
        QJsonObject{{"type", "history"}, {"project", "p1"}, {"steps", steps}, {"messages", notes}});
    ASSERT_TRUE(waitUntil([&] { return bridge->conversation().contains("p1"); }));
    ASSERT_EQ(bridge->history().value("p1").size(), 2);
    EXPECT_EQ(bridge->history().value("p1").last().text, "third");
    // The role "user" is what marks a message as the person's own.
    EXPECT_TRUE(bridge->conversation().value("p1").first().fromYou);

    // Steps alone leave the conversation; a list with a non-object counts as absent.
    server.phone.send(QJsonObject{
        {"type", "history"}, {"project", "p1"}, {"steps", QJsonArray{}}, {"messages", QJsonArray{1}}});
    // An empty list of steps is a valid list and clears the steps held, while the list of messages
    // is discarded for its number 1. That is why one side ends at 0 and the other stays at 1.
    ASSERT_TRUE(waitUntil([&] { return bridge->history().value("p1").isEmpty(); }));
    EXPECT_EQ(bridge->conversation().value("p1").size(), 1);
}

TEST_F(PhoneBridgeTest, SettingsMessagesChangeTheProjectTheyName) {
    // The folder is what makes p2 a project that messages may change. "gone" gets none, so that
    // the difference shows below.
    QDir().mkpath(project.root() + "/p2/media");
    bridge->start(project.store());
    ASSERT_TRUE(online());
    // The store's save tells the link, which mirrors only the open project.
    AppServices::shared().serverLink = bridge.get();
    // Used as a scope guard, not as an owner: the deleter leaves the bridge alone and clears the
    // shared pointer. This also happens when an ASSERT leaves the test early, so no later test
    // finds a pointer to a destroyed bridge.
    const std::unique_ptr<void, void (*)(void*)> unset(
        bridge.get(), [](void*) { AppServices::shared().serverLink = nullptr; });
    // Messages are handled in order: once the last one sent is handled, so are those before it.
    auto settle = [&](const QString& type) { return waitUntil([&] { return handled.contains(type); }); };
    // settle() looks for a type anywhere in the list. Before a type is sent a second time the list
    // must be cleared, or the wait would end on the earlier message.
    QObject::connect(bridge.get(), &PhoneBridge::messageHandled, bridge.get(),
                     [&](const QString& type) { handled.append(type); });

    // One message mixes good and bad values, to show that each field is judged by itself. A number
    // for the kind and a mixed list of inserted clips are passed over, and the prompt, the switch,
    // the length and the time still take effect.
    server.phone.send(QJsonObject{{"type", "plan"},
                                  {"project", "p1"},
                                  {"plan", QJsonObject{{"prompt", "a trip"},
                                                       {"autoTrim", false},
                                                       {"kind", 5},
                                                       {"length", 29.9},
                                                       {"inserted", QJsonArray{"c1", 2}},
                                                       {"updated", "2025-03-07T14:05:09.000Z"}}}});
    ASSERT_TRUE(settle("plan"));
    const VideoSettings& open = project.store().settings();
    EXPECT_EQ(open.prompt, "a trip");
    EXPECT_FALSE(open.autoTrim);
    EXPECT_FALSE(open.kind);  // not text: left as it was
    EXPECT_TRUE(open.insertedMedia.isEmpty());
    // The fraction is cut off, not rounded: 29.9 becomes 29.
    EXPECT_EQ(open.targetSeconds, 29);
    EXPECT_EQ(open.planUpdated, QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9), Qt::UTC));
    ASSERT_TRUE(server.phone.waitForMessage("meta"));

    // Another project's folder is changed on disk; a name without a folder, or outside the root, is dropped.
    handled.clear();
    // Three messages of the same type, of which one names a usable project. The caption setting
    // sent after them is the marker: once it is handled, so are these.
    server.phone.send(QJsonObject{{"type", "videoStyle"}, {"project", "p2"}, {"style", "film"}});
    server.phone.send(QJsonObject{{"type", "videoStyle"}, {"project", "../p2"}, {"style", "x"}});
    server.phone.send(QJsonObject{{"type", "videoStyle"}, {"project", "gone"}, {"style", "x"}});
    server.phone.send(
        QJsonObject{{"type", "captionSetting"}, {"project", "p1"}, {"on", true}, {"style", "pop"}});
    ASSERT_TRUE(settle("captionSetting"));
    // The plan's and the captions' meta, none for p2.
    EXPECT_TRUE(waitUntil([&] { return server.phone.receivedOfType("meta").size() == 2; }));
    // A store opened afresh reads p2 from its folder, so this shows that the style was written to
    // disk and not just held in memory.
    EXPECT_EQ(ProjectStore("p2").settings().videoStyle, "film");
    EXPECT_FALSE(QFile::exists(project.root() + "/gone"));
    EXPECT_TRUE(project.store().settings().wordCaptions);
    EXPECT_EQ(project.store().settings().captionStyle, "pop");
    handled.clear();
    // A message without a style is not ignored: it takes the style away.
    server.phone.send(QJsonObject{{"type", "videoStyle"}, {"project", "p2"}});
    ASSERT_TRUE(settle("videoStyle"));
    EXPECT_FALSE(ProjectStore("p2").settings().videoStyle);

    // A beat plan older than the one held is dropped; a newer one, or one without a time, wins.
    auto beatPlan = [&](const char* updated, const char* status) {
        // Returns the status held after the message was handled, which is the old one if the new
        // plan was dropped. The time is left out of the message when none is given.
        QJsonObject plan{{"status", status}};
        if (updated) plan.insert("updated", updated);
        handled.clear();
        server.phone.send(QJsonObject{{"type", "beatPlan"}, {"project", "p1"}, {"plan", plan}});
        EXPECT_TRUE(settle("beatPlan"));
        return project.store().settings().beatPlan ? project.store().settings().beatPlan->status()
                                                   : QString();
    };
    // Only a strictly older plan loses. 14:00 is held, so 13:00 leaves "draft" in place, while a
    // second plan of 14:00 replaces it with "same". The plan without a time then replaces that
    // one.
    EXPECT_EQ(beatPlan("2025-03-07T14:00:00.000Z", "draft"), "draft");
    EXPECT_EQ(beatPlan("2025-03-07T13:00:00.000Z", "older"), "draft");
    EXPECT_EQ(beatPlan("2025-03-07T14:00:00.000Z", "same"), "same");
    EXPECT_EQ(beatPlan(nullptr, "untimed"), "untimed");

    // A plan that breaks the plan's rules is refused and the last good one kept, however new it says it is.
    for (const QJsonObject& broken :
         {QJsonObject{{"status", "broken"}, {"updated", "2030-01-01T00:00:00.000Z"}, {"rows", QJsonArray{QJsonObject{{"id", "r1"}, {"at", 1}}}}},
          QJsonObject{{"status", "broken"}, {"rows", QJsonArray{QJsonObject{{"id", "r1"}, {"at", "soon"}, {"line", "Hi"}}}}},
          QJsonObject{{"status", 7}},
          QJsonObject{{"status", "broken"}, {"throughout", "all of it"}}}) {
        // The last three plans carry no time, and a plan without a time has just won above. So it
        // is the check of their shape, not their age, that must keep them out.
        handled.clear();
        server.phone.send(QJsonObject{{"type", "beatPlan"}, {"project", "p1"}, {"plan", broken}});
        EXPECT_TRUE(settle("beatPlan"));
        ASSERT_TRUE(project.store().settings().beatPlan);
        EXPECT_EQ(project.store().settings().beatPlan->status(), "untimed");
    }

    handled.clear();
    // Each client is judged by its own time: a fraction of one digit still reads as a time, "soon"
    // doesn't, so Claude stays and Other is left out.
    server.phone.send(
        QJsonObject{{"type", "clients"},
                    {"clients", QJsonObject{{"Claude", "2025-03-07T14:05:09.5Z"}, {"Other", "soon"}}},
                    {"mcpURL", "https://mcp.example/u1"}});
    ASSERT_TRUE(settle("clients"));
    EXPECT_EQ(bridge->aiClients().keys(), QStringList{"Claude"});
    EXPECT_EQ(bridge->mcpURL(), "https://mcp.example/u1");
    handled.clear();
    // The list of clients is replaced as a whole, and with no readable time in it, it ends up
    // empty. The address is absent from this message, and absent means unchanged, so the one held
    // stays.
    server.phone.send(QJsonObject{{"type", "clients"}, {"clients", QJsonObject{{"Claude", 5}}}});
    ASSERT_TRUE(settle("clients"));
    EXPECT_TRUE(bridge->aiClients().isEmpty());
    EXPECT_EQ(bridge->mcpURL(), "https://mcp.example/u1");
}

TEST_F(PhoneBridgeTest, RequestsEndByTheirReplyOrTheirTimeOut) {
    // With the automatic answers off, requests stay open until this test sends a reply, which lets
    // it choose their order and content.
    server.phone.answerBackgroundRemovals = false;  // this test answers them itself
    // Without a link nothing is sent and nothing waits.
    const ServerReply alone = QCoro::waitFor(bridge->removeBackground("p1", std::nullopt, 1.0, 2.0, false));
    EXPECT_FALSE(alone.ok);
    EXPECT_EQ(alone.error, "Kestro isn't connected right now. Check your internet and try again.");
    EXPECT_EQ(bridge->waitingRequests("removeBackground"), 0);

    bridge->start(project.store());
    ASSERT_TRUE(online());
    // A QCoro task starts running when it is called, so both requests go out before either is
    // awaited. The waits further down rely on this to have two requests open at the same time.
    QCoro::Task<ServerReply> first =
        bridge->removeBackground("p1", std::nullopt, std::nullopt, std::nullopt, true);
    QCoro::Task<ServerReply> second =
        bridge->removeBackground("p1", QJsonObject{{"colour", "#000"}}, 1.5, std::nullopt, false);
    ASSERT_TRUE(waitUntil([&] { return server.phone.receivedOfType("removeBackground").size() == 2; }));
    const QJsonObject offMessage = server.phone.receivedOfType("removeBackground")[0];
    // Values that weren't given are left out of the message, not sent as null. The first request
    // has "off" and no times; the second has "from" but no "to". QJsonObject returns its keys
    // sorted, hence the order here.
    EXPECT_EQ(offMessage.keys(), (QStringList{"off", "project", "request", "type"}));
    const QJsonObject onMessage = server.phone.receivedOfType("removeBackground")[1];
    EXPECT_EQ(onMessage.keys(), (QStringList{"background", "from", "project", "request", "type"}));
    // The id must be a UUID in capitals without braces. Parsing and printing it again gives the
    // same text only then: text that isn't a UUID would come back as zeros.
    EXPECT_EQ(
        QUuid::fromString(onMessage.value("request").toString()).toString(QUuid::WithoutBraces).toUpper(),
        onMessage.value("request").toString());

    // Answered in the other order, each by its own id; a repeated or unknown reply changes nothing.
    server.phone.send(
        QJsonObject{{"type", "backgroundRemoved"}, {"request", onMessage.value("request")}, {"ok", true}});
    // The same request is now reported as failed. Its task must still end with ok, which shows
    // that the first reply settled it.
    server.phone.send(QJsonObject{{"type", "backgroundRemoved"},
                                  {"request", onMessage.value("request")},
                                  {"ok", false},
                                  {"error", "again"}});
    server.phone.send(QJsonObject{{"type", "backgroundRemoved"}, {"request", "nobody"}, {"ok", true}});
    server.phone.send(QJsonObject{{"type", "backgroundRemoved"},
                                  {"request", offMessage.value("request")},
                                  {"ok", false},
                                  {"error", "no person in the video"}});
    // The later request is awaited first. It can end although the earlier one is still held,
    // because a reply is matched by its id and not by its place in the order.
    const ServerReply on = QCoro::waitFor(std::move(second));
    EXPECT_TRUE(on.ok);
    EXPECT_FALSE(on.error);
    const ServerReply off = QCoro::waitFor(std::move(first));
    EXPECT_FALSE(off.ok);
    EXPECT_EQ(off.error, "no person in the video");
    EXPECT_EQ(bridge->waitingRequests("removeBackground"), 0);

    // A cut reply without "changed" reads false; no reply at all ends by the time-out.
    server.phone.answerTranscriptCuts = false;
    QCoro::Task<TranscriptCutReply> cut =
        bridge->transcriptCut("p1", {}, {QJsonObject{{"clip", "c1"}}}, {}, {});
    // The request id is made by the bridge, so the message has to be read on the server's side
    // before a reply can name it.
    ASSERT_TRUE(server.phone.waitForMessage("transcriptCut"));
    const QJsonObject cutMessage = server.phone.receivedOfType("transcriptCut").first();
    EXPECT_EQ(cutMessage.value("pieces").toArray(), (QJsonArray{QJsonObject{{"clip", "c1"}}}));
    EXPECT_EQ(cutMessage.value("base").toArray(), QJsonArray());
    server.phone.send(
        QJsonObject{{"type", "transcriptCutDone"}, {"request", cutMessage.value("request")}, {"ok", true}});
    const TranscriptCutReply done = QCoro::waitFor(std::move(cut));
    EXPECT_TRUE(done.ok);
    EXPECT_FALSE(done.changed);
    // The server stays silent, so the fixture's 150 ms limit ends this wait. The count of waiting
    // requests must then be back at 0, or requests that timed out would pile up.
    const TranscriptCutReply silent = QCoro::waitFor(bridge->transcriptCut("p1", {}, {}, {}, {}));
    EXPECT_FALSE(silent.ok);
    EXPECT_EQ(silent.error, "Kestro's server didn't answer. Try again.");
    EXPECT_EQ(bridge->waitingRequests("transcriptCut"), 0);
}

// Follows a removal all the way round: the request goes to the server, the server changes its copy
// of the edit and sends it back, and the bridge writes it to the project. The checks read the
// file, not the reply.
TEST_F(PhoneBridgeTest, TheStandInPutsABackgroundRemovalIntoTheEditAndTakesItOut) {
    bridge->start(project.store());
    ASSERT_TRUE(online());
    // A video the server has heard nothing of: refused with the reason.
    const ServerReply unknown = QCoro::waitFor(
        bridge->removeBackground("p2", QJsonObject{{"kind", "blur"}}, std::nullopt, std::nullopt, false));
    EXPECT_FALSE(unknown.ok);
    EXPECT_TRUE(unknown.error && unknown.error->contains("hasn't reached")) << unknown.error.value_or("").toStdString();

    // One frame has the role that a new removal replaces, the other is an ordinary frame that must
    // come through each step unchanged.
    const QJsonObject earlier{{"role", "removeBackground"}, {"from", 0}, {"to", 9}, {"box", QJsonObject{}}};
    const QJsonObject other{{"from", 1}, {"to", 2}, {"shape", "circle"}};
    const QJsonObject document{{"format", QJsonObject{{"width", 720}, {"height", 1280}}},
                               {"pieces", QJsonArray{}},
                               {"frames", QJsonArray{earlier, other}}};
    server.phone.send(QJsonObject{{"type", "edit"}, {"project", "p1"}, {"document", document}});
    ASSERT_TRUE(waitUntil([&] { return project.store().hasEdit(); }));
    // Reads the file anew on each call. While it can't be opened the list is empty, so the waits
    // below simply go on trying.
    const auto frames = [&] {
        QFile file(project.store().editFilePath());
        if (!file.open(QIODevice::ReadOnly)) return QJsonArray();
        return QJsonDocument::fromJson(file.readAll()).object().value("frames").toArray();
    };
    // Empty times ask for the whole video. The fill lists the fields that the background must turn
    // into: "#1AB866" is stored in small letters, for example, and the gradient gains "@180" after
    // its two colours.
    const struct {
        const char* name;
        QJsonObject background;
        std::optional<double> from, to;
        QJsonObject fill;
    } cases[] = {
        {"colour, whole", {{"kind", "color"}, {"color", "#1AB866"}}, {}, {}, {{"background", "#1ab866"}}},
        {"gradient, a part", {{"kind", "gradient"}, {"colors", QJsonArray{"#ff7a59", "#7a5bff"}}}, 1.5, 3.0,
         {{"background", "gradient:#ff7a59,#7a5bff@180"}}},
        {"pattern", {{"kind", "pattern"}, {"pattern", "dots"}, {"color", "#000000"}}, {}, {},
         {{"background", "#000000"}, {"pattern", "dots"}, {"patternColor", "rgba(255,255,255,0.32)"}}},
        {"photo", {{"kind", "photo"}, {"clip", "background-1"}}, {}, {},
         {{"background", "#000000"}, {"image", "background-1"}}},
    };
    // The cases build on each other, since each one replaces the removal left by the one before.
    // The list therefore stays at two frames, with the ordinary one in second place.
    for (const auto& c : cases) {
        const ServerReply done = QCoro::waitFor(bridge->removeBackground("p1", c.background, c.from, c.to, false));
        ASSERT_TRUE(done.ok) << c.name << done.error.value_or("").toStdString();
        ASSERT_TRUE(waitUntil([&] { return frames().size() == 2 && frames().at(0).toObject() != earlier; })) << c.name;
        const QJsonObject item = frames().at(0).toObject();
        EXPECT_EQ(frames().at(1).toObject(), other) << c.name;
        EXPECT_EQ(item.value("role"), "removeBackground");
        EXPECT_EQ(item.value("cutout"), true);
        EXPECT_EQ(item.value("overBroll"), false);
        // The box covers the entire picture, so it takes its width and height from the document's
        // format, 720 by 1280 here.
        EXPECT_EQ(item.value("box").toObject(), (QJsonObject{{"x", 0.0}, {"y", 0.0}, {"w", 720}, {"h", 1280}}));
        // An item without a start is marked as whole. With times given, the mark is off and the
        // item carries both of them.
        EXPECT_EQ(item.value("whole").toBool(), !c.from) << c.name;
        if (c.from) {
            EXPECT_EQ(item.value("from").toDouble(), *c.from);
            EXPECT_EQ(item.value("to").toDouble(), *c.to);
        }
        for (auto it = c.fill.begin(); it != c.fill.end(); ++it) EXPECT_EQ(item.value(it.key()), it.value()) << c.name;
    }
    // A background that doesn't read changes nothing; "off" takes every removal out.
    const ServerReply bad = QCoro::waitFor(bridge->removeBackground(
        "p1", QJsonObject{{"kind", "color"}, {"color", "blue"}}, std::nullopt, std::nullopt, false));
    EXPECT_FALSE(bad.ok);
    const ServerReply off = QCoro::waitFor(bridge->removeBackground("p1", std::nullopt, std::nullopt, std::nullopt, true));
    ASSERT_TRUE(off.ok);
    // The ordinary frame must be all that is left, so "off" goes by the role and doesn't clear the
    // list.
    ASSERT_TRUE(waitUntil([&] { return frames() == QJsonArray{other}; }));
}

TEST_F(PhoneBridgeTest, TheStandInAddsAGraphicToTheEditsPage) {
    bridge->start(project.store());
    ASSERT_TRUE(online());
    // Returns an empty object as long as there is no readable edit, so that page() gives an empty
    // text and the waits go on.
    const auto edit = [&] {
        QFile file(project.store().editFilePath());
        if (!file.open(QIODevice::ReadOnly)) return QJsonObject();
        return QJsonDocument::fromJson(file.readAll()).object();
    };
    const auto page = [&] { return edit().value("graphics").toObject().value("html").toString(); };
    // A video the server has heard nothing of.
    const ServerReply unknown = QCoro::waitFor(
        bridge->addGraphic("p2", "name-bar", QJsonObject{{"name", "Ana"}}, QJsonValue("start"), std::nullopt));
    EXPECT_FALSE(unknown.ok);
    EXPECT_TRUE(unknown.error && unknown.error->contains("hasn't reached"));

    // The open video, still empty, is known from the bundle: its first edit is the graphic, in the video's
    // size, as long as the graphic.
    const ServerReply first = QCoro::waitFor(
        bridge->addGraphic("p1", "name-bar", QJsonObject{{"name", "Ana"}}, QJsonValue(1.0), std::nullopt));
    ASSERT_TRUE(first.ok) << first.error.value_or("").toStdString();
    ASSERT_TRUE(waitUntil([&] { return page().contains("Ana"); }));
    // The page is laid out in pixels, so its size must agree with the format of the edit, checked
    // next.
    EXPECT_TRUE(page().contains("width:1080px;height:1920px"));
    EXPECT_EQ(edit().value("format").toObject().value("width").toInt(), 1080);
    EXPECT_EQ(edit().value("length").toDouble(), 5.0);
    EXPECT_TRUE(edit().value("pieces").toArray().isEmpty());

    // This document has no graphics of its own and replaces the edit made above. It brings another
    // size and a piece of 10 seconds, which the following checks count on.
    const QJsonObject document{{"format", QJsonObject{{"width", 720}, {"height", 1280}}},
                               {"pieces", QJsonArray{QJsonObject{{"clip", "a"}, {"in", 0}, {"out", 10}}}}};
    server.phone.send(QJsonObject{{"type", "edit"}, {"project", "p1"}, {"document", document}});
    ASSERT_TRUE(waitUntil([&] { return !edit().value("pieces").toArray().isEmpty(); }));
    const ServerReply added = QCoro::waitFor(
        bridge->addGraphic("p1", "name-bar", QJsonObject{{"name", "Ana Lima"}}, QJsonValue(2.5), QString("top")));
    ASSERT_TRUE(added.ok) << added.error.value_or("").toStdString();
    ASSERT_TRUE(waitUntil([&] { return page().contains("Ana Lima"); }));
    // The page now follows the new document's format. The start of 2.5 s becomes the delay of the
    // animation, and the place "top" becomes a class name.
    EXPECT_TRUE(page().contains("width:720px;height:1280px"));
    EXPECT_TRUE(page().contains("animation-delay:2.5s"));
    EXPECT_TRUE(page().contains("kg-top"));
    // A second graphic joins the first; "end" starts it its length before the end.
    ASSERT_TRUE(QCoro::waitFor(bridge->addGraphic("p1", "tag-third", {}, QJsonValue("end"), std::nullopt)).ok);
    ASSERT_TRUE(waitUntil([&] { return page().contains("NEW"); }));
    EXPECT_TRUE(page().contains("Ana Lima"));
    // The piece runs 10 seconds and the graphic starts at 7, so its own length of 3 seconds ends
    // exactly with the video.
    EXPECT_TRUE(page().contains("animation-delay:7s"));
    const ServerReply strange =
        QCoro::waitFor(bridge->addGraphic("p1", "no-such", {}, QJsonValue("start"), std::nullopt));
    EXPECT_FALSE(strange.ok);
    EXPECT_EQ(strange.error, "Kestro doesn't know that graphic.");
}

TEST_F(PhoneBridgeTest, MessagesForTheAppWideStoresAreHandedOn) {
    // Every list that is handed on gets its own entry, so that a wrong one in between would show
    // in the count and not be overwritten by the next.
    QList<QStringList> sounds;
    QList<std::tuple<QString, qint64, QString>> summaries;
    int styles = 0;
    QJsonArray graphics;
    QObject::connect(bridge.get(), &PhoneBridge::favoriteSoundsReceived,
                     [&](const QStringList& s) { sounds.append(s); });
    QObject::connect(bridge.get(), &PhoneBridge::versionSummaryReceived,
                     [&](const QString& p, qint64 n, const QString& s) {
                         summaries.append({p, n, s});
                     });
    QObject::connect(bridge.get(), &PhoneBridge::myStyleReceived, [&](const QJsonObject&) { ++styles; });
    QObject::connect(bridge.get(), &PhoneBridge::graphicsReceived,
                     [&](const QJsonArray& g) { graphics = g; });
    bridge->start(project.store());
    ASSERT_TRUE(online());

    // The 5 spoils the whole list: no signal comes for it, not even one with "rain" alone. The
    // version number 2.5 below is refused in the same way, as it isn't a whole number.
    server.phone.send(QJsonObject{{"type", "favoriteSounds"}, {"sounds", QJsonArray{"rain", 5}}});
    server.phone.send(QJsonObject{{"type", "favoriteSounds"}, {"sounds", QJsonArray{"rain", "wind"}}});
    server.phone.send(
        QJsonObject{{"type", "versionSummary"}, {"project", "p1"}, {"number", 2.5}, {"summary", "x"}});
    server.phone.send(
        QJsonObject{{"type", "versionSummary"}, {"project", "p1"}, {"number", 2}, {"summary", "tighter"}});
    server.phone.send(QJsonObject{{"type", "myStyle"}, {"hasProfile", false}});
    server.phone.send(QJsonObject{{"type", "graphics"}, {"graphics", QJsonArray{QJsonObject{{"id", "g1"}}}}});
    // The graphics were sent last, so when they are here the signals of all the messages before
    // them have been given.
    ASSERT_TRUE(waitUntil([&] { return !graphics.isEmpty(); }));
    EXPECT_EQ(sounds, QList<QStringList>{(QStringList{"rain", "wind"})});
    ASSERT_EQ(summaries.size(), 1);
    EXPECT_EQ(summaries.first(), std::make_tuple(QString("p1"), qint64(2), QString("tighter")));
    EXPECT_EQ(styles, 1);

    // Stars changed on this computer and not yet sent win over the server's list.
    defaults->setValue("favoriteSoundsUnsent", true);
    server.phone.send(QJsonObject{{"type", "favoriteSounds"}, {"sounds", QJsonArray{"sea"}}});
    server.phone.send(QJsonObject{{"type", "graphics"}, {"graphics", QJsonArray{}}});
    ASSERT_TRUE(waitUntil([&] { return graphics.isEmpty(); }));
    EXPECT_EQ(sounds.size(), 1);
}

TEST_F(PhoneBridgeTest, LongMessagesTravelInPiecesBothWays) {
    bridge->start(project.store());
    ASSERT_TRUE(online());
    // Out: a message over 512 KiB goes as pieces that the server joins.
    const QString big(700'000, QLatin1Char('x'));
    // Two pieces of 512 KiB would hold these 700,000 characters, so three pieces mean that a piece
    // is smaller than the limit at which splitting begins.
    const QStringList frames = PhoneBridge::frames(QJsonObject{{"type", "chat"}, {"text", big}});
    ASSERT_EQ(frames.size(), 3);
    bridge->sendServerMessage(QJsonObject{{"type", "chat"}, {"text", big}});
    ASSERT_TRUE(server.phone.waitForMessage("chat"));
    // Comparing the size shows that the server put the text together without losing or repeating a
    // piece.
    EXPECT_EQ(server.phone.receivedOfType("chat").first().value("text").toString().size(), big.size());

    // In: a call split into pieces, sent out of order, is joined and answered.
    const QByteArray call = R"({"type":"call","id":"C1","tool":"nothing","args":{}})";
    // The pieces share an id, "i" counts from 0 and "n" is how many there are. Piece 1 goes first
    // here, so they must be placed by their number. The cut after 20 bytes falls inside the JSON,
    // and neither half could be read alone.
    server.phone.send(
        QJsonObject{{"type", "part"}, {"id", "P"}, {"i", 1}, {"n", 2}, {"data", QString(call.mid(20))}});
    server.phone.send(
        QJsonObject{{"type", "part"}, {"id", "P"}, {"i", 0}, {"n", 2}, {"data", QString(call.left(20))}});
    ASSERT_TRUE(server.phone.waitForMessage("result"));
    // The result carries the id of the call inside the pieces, not the id of the pieces.
    EXPECT_EQ(server.phone.receivedOfType("result").first().value("id").toString(), "C1");
    EXPECT_EQ(server.phone.receivedOfType("result").first().value("error").toString(),
              "unknown tool nothing");
}

TEST_F(PhoneBridgeTest, ReconnectsWithGrowingBackOffAfterADrop) {
    bridge->start(project.store());
    ASSERT_TRUE(online());
    // Closes the open sockets but leaves the server listening, so the first retry can succeed.
    server.http.dropWebSockets();
    ASSERT_TRUE(waitUntil([&] { return bridge->state().phase == PhoneBridge::Phase::failed; }));
    // The server is back after the first delay: the link comes back, greets again and the delay resets.
    ASSERT_TRUE(waitUntil([&] { return haves() == 2; }));
    ASSERT_TRUE(online());
    // Back at the first delay although a retry has taken place, so that the next drop is again
    // followed by a quick attempt.
    EXPECT_EQ(bridge->retryDelay(), 40ms);

    // With the server gone, each failed attempt doubles the delay, up to 30 times the first.
    const QString base = server.http.baseUrl();
    server.http.stop();
    // Three doublings lead here: 40, 80, 160, 320 ms. The upper limit checked next is 30 times 40,
    // which is 1200 ms.
    ASSERT_TRUE(waitUntil([&] { return bridge->retryDelay() >= 320ms; }, 10s));
    EXPECT_LE(bridge->retryDelay(), 1200ms);

    // disconnect() ends it: no retry that was scheduled before runs.
    bridge->disconnect();
    EXPECT_EQ(bridge->state().phase, PhoneBridge::Phase::off);
    // The server returns on its old port, where a leftover retry would reach it. One due after 320
    // ms would fall inside the wait of 500 ms and raise the number of greetings to 3.
    ASSERT_TRUE(server.http.start(quint16(QUrl(base).port())));
    QTest::qWait(500);
    EXPECT_EQ(haves(), 2);
}

TEST_F(PhoneBridgeTest, AReconnectDuringAToolCallComesOnlineAndTheCallStillEnds) {
    // Both flags are captured by reference in a coroutine that outlives the statement that starts
    // it. The test therefore has to see "ended" before it returns.
    bool release = false;
    bool ended = false;
    // Stands in for a slow tool. It sleeps in short steps and not in one blocking call, so the
    // event loop stays free to lose and reopen the link meanwhile.
    bridge->tools().setMyStyleTools([&release, &ended](QString, QJsonObject) -> QCoro::Task<QJsonArray> {
        while (!release) co_await QCoro::sleepFor(10ms);
        ended = true;
        co_return QJsonArray{QJsonObject{{"type", "text"}, {"text", "done"}}};
    });
    bridge->start(project.store());
    ASSERT_TRUE(online());
    server.phone.call("list_my_style_videos", {}, [](const PhoneRoutes::Result&) {});
    // The call has begun and can't finish until it is released, so the drop below is certain to
    // fall in the middle of it.
    ASSERT_TRUE(waitUntil([&] { return bridge->calls() == 1; }));

    // The link drops and comes back while the call still runs: the new link's "ack" is handled.
    server.http.dropWebSockets();
    ASSERT_TRUE(waitUntil([&] { return haves() == 2; }));
    ASSERT_TRUE(online());
    std::optional<PhoneRoutes::Result> answer;
    // A second call is answered while the first still runs, so calls don't queue behind one
    // another, not even across a reconnect.
    server.phone.call("paint", {}, [&](const PhoneRoutes::Result& r) { answer = r; });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->error, "unknown tool paint");

    // The old call ends; its answer has no link to go to, and the new link goes on.
    release = true;
    ASSERT_TRUE(waitUntil([&] { return ended; }));
    EXPECT_EQ(bridge->state().phase, PhoneBridge::Phase::online);
    // One more call shows that the late end of the old one did the new link no harm.
    answer.reset();
    server.phone.call("paint", {}, [&](const PhoneRoutes::Result& r) { answer = r; });
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->error, "unknown tool paint");
}

TEST_F(PhoneBridgeTest, ADisconnectDuringTheTokenFetchOpensNothing) {
    // The token takes 150 ms to arrive, which leaves time to disconnect between the request for it
    // and the opening of the socket.
    identity.delay = 150ms;
    bridge->start(project.store());
    EXPECT_EQ(bridge->state().phase, PhoneBridge::Phase::connecting);
    bridge->disconnect();
    // Waits well past the arrival of the token. Whatever continues then must notice the
    // disconnect: there may be no request to /phone, and the phase must still be off.
    QTest::qWait(400);
    EXPECT_TRUE(server.http.requestsTo("/phone").isEmpty());
    EXPECT_EQ(bridge->state().phase, PhoneBridge::Phase::off);
}

TEST_F(PhoneBridgeTest, EditsGoOnlyToTheProjectTheyName) {
    // p2 exists but isn't the open project, so its edit must land in its own folder and leave the
    // open one alone.
    QDir().mkpath(project.root() + "/p2/media");
    bridge->start(project.store());
    ASSERT_TRUE(online());
    const QJsonObject document{{"pieces", QJsonArray{}}, {"length", 3}};
    // An edit for a project that does not exist is dropped; the open project keeps its edit.
    server.phone.send(QJsonObject{{"type", "edit"}, {"project", "gone"}, {"document", document}});
    server.phone.send(QJsonObject{{"type", "edit"}, {"project", "../p1"}, {"document", document}});
    server.phone.send(QJsonObject{{"type", "edit"}, {"project", "p2"}, {"document", document}});
    // Serves as the marker after the three edits. A step without text isn't kept as a step, but
    // the project still gets its entry in the history, which is what the wait looks for.
    server.phone.send(
        QJsonObject{{"type", "history"}, {"project", "p1"}, {"steps", QJsonArray{QJsonObject{{"n", 1}}}}});
    ASSERT_TRUE(waitUntil([&] { return bridge->history().contains("p1"); }));
    EXPECT_FALSE(project.store().hasEdit());
    EXPECT_FALSE(QFile::exists(project.root() + "/gone"));
    EXPECT_TRUE(QFile::exists(project.root() + "/p2/edit.json"));
    // The same document is now accepted for the open project, so the earlier checks can't have
    // passed because the document itself was refused.
    server.phone.send(QJsonObject{{"type", "edit"}, {"project", "p1"}, {"document", document}});
    ASSERT_TRUE(waitUntil([&] { return project.store().hasEdit(); }));
}

/// The tool result of a `set_edit` sent to the stand-in's tool server, as a connector would send it.
QJsonObject setEdit(const QString& baseUrl, const QString& project, const QJsonObject& document) {
    // Declared before the reply, so that the reply is deleted first. The manager is the parent of
    // its replies and would otherwise delete it too.
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(baseUrl + "/mcp")};
    request.setRawHeader("content-type", "application/json");
    // The same token that the bridge shows when it opens its link.
    request.setRawHeader("authorization", "Bearer id-u1");
    const QJsonObject call{
        {"jsonrpc", "2.0"},
        {"id", 1},
        {"method", "tools/call"},
        {"params", QJsonObject{{"name", "set_edit"},
                               {"arguments", QJsonObject{{"project", project}, {"document", document}}}}}};
    std::unique_ptr<QNetworkReply> reply(network.post(request, QJsonDocument(call).toJson()));
    // The server and the bridge answer from this process, so the loop has to keep handling events.
    // When the 20 seconds run out, the incomplete reply gives an empty object, and the checks on
    // its text then fail.
    QDeadlineTimer deadline(20s);
    while (!reply->isFinished() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return QJsonDocument::fromJson(reply->readAll()).object().value("result").toObject();
}

// A tool result puts its words into the first content block, for a success and for an error alike,
// so one reader serves both.
QString resultText(const QJsonObject& result) {
    return result.value("content").toArray().first().toObject().value("text").toString();
}

// The AI hears whether the computer wrote its edit: a folder that refuses the write is an error back to
// the caller, with the reason, and the edit on disk stays as it was.
TEST_F(PhoneBridgeTest, AnEditTheComputerCannotWriteIsAnErrorToWhoeverSentIt) {
    QDir().mkpath(project.root() + "/p2/media");
    // edit.json of p2 is a folder with something in it: no edit can be renamed over it.
    QDir().mkpath(project.root() + "/p2/edit.json/kept");
    bridge->start(project.store());
    ASSERT_TRUE(online());
    const QJsonObject document{{"pieces", QJsonArray{}}, {"length", 3}};

    struct Case {
        const char* name;
        QString project;
        bool isError;
        QString text;
    };
    const std::vector<Case> cases = {
        {"written", "p1", false, "Saved the edit of p1."},
        {"refused by the disk", "p2", true, "The edit of p2 wasn't saved: "},
    };
    // The order of the cases counts: the two "editSaved" answers are compared by position further
    // down, p1 first and p2 second.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject result = setEdit(server.http.baseUrl(), c.project, document);
        EXPECT_EQ(result.value("isError").toBool(), c.isError);
        // Only the beginning is compared, as the reason after the colon depends on what the file
        // system reports.
        EXPECT_TRUE(resultText(result).startsWith(c.text)) << resultText(result).toStdString();
    }
    EXPECT_TRUE(project.store().hasEdit());
    // The folder and its content must survive the attempt: a failed write may not clear away what
    // stood in its place.
    EXPECT_TRUE(QFileInfo(project.root() + "/p2/edit.json/kept").isDir());
    const QList<QJsonObject> answers = server.phone.receivedOfType("editSaved");
    ASSERT_EQ(answers.size(), 2);
    EXPECT_TRUE(answers[0].value("ok").toBool());
    EXPECT_FALSE(answers[1].value("ok").toBool());
    EXPECT_FALSE(answers[1].value("error").toString().isEmpty());

    // An edit sent without an id, as the server's own changes come, is written and not answered.
    server.phone.send(QJsonObject{{"type", "edit"}, {"project", "p1"}, {"document", QJsonObject{{"pieces", QJsonArray{}}}}});
    // The marker names p9, which has no folder. History is held in memory for any project name, so
    // the entry still appears and shows that the edit before it has been handled.
    server.phone.send(
        QJsonObject{{"type", "history"}, {"project", "p9"}, {"steps", QJsonArray{QJsonObject{{"n", 1}}}}});
    ASSERT_TRUE(waitUntil([&] { return bridge->history().contains("p9"); }));
    EXPECT_EQ(server.phone.receivedOfType("editSaved").size(), 2);
}

// Builds a version with a fixed creation time, so that records can be compared as a whole. The
// file name doubles as the edit's hash, which gives versions with different files different
// hashes. Quality, label and summary keep their defaults unless a test sets them.
RenderVersion version(const QString& file, std::optional<std::int64_t> number, double seconds) {
    RenderVersion v;
    v.file = file;
    v.created = QDateTime(QDate(2026, 12, 15), QTime(4, 5, 43), Qt::UTC);
    v.seconds = seconds;
    v.withGraphics = false;
    v.editHash = file;
    v.number = number;
    return v;
}

TEST_F(PhoneBridgeTest, VersionRecordsCountUnnumberedVersionsDownFromTheListsLength) {
    // The newest version stands first. The middle one has no number, and its record gets the
    // length of the list less its position: 3 - 1 = 2, which fits between its neighbours 3 and 1.
    std::vector<RenderVersion> list{version("c.mp4", 3, 3.146), version("b.mp4", std::nullopt, 2),
                                    version("a.mp4", 1, 1.005)};
    list[0].label = "Fast";
    list[0].summary = "tighter";
    list[1].quality = "high";
    const QJsonArray records = PhoneBridge::versionRecords(list);
    ASSERT_EQ(records.size(), 3);
    // Compared as a whole, so that no additional field slips in. 3.146 seconds are rounded to
    // 3.15, and a version without a quality is reported as "standard".
    EXPECT_EQ(records[0].toObject(), (QJsonObject{{"version", 3},
                                                  {"seconds", 3.15},
                                                  {"created", "2026-12-15T04:05:43Z"},
                                                  {"quality", "standard"},
                                                  {"withGraphics", false},
                                                  {"label", "Fast"},
                                                  {"summary", "tighter"}}));
    EXPECT_EQ(records[1].toObject().value("version").toInt(), 2);
    EXPECT_EQ(records[1].toObject().value("quality").toString(), "high");
    // Fields that aren't set are left out, not sent as empty text.
    EXPECT_FALSE(records[1].toObject().contains("label"));
    EXPECT_EQ(records[2].toObject().value("version").toInt(), 1);
}

// Of three versions just one qualifies for a message of its own: 3 has no edit file, 2 already has
// a summary, and 1 has the file but no summary.
TEST_F(PhoneBridgeTest, TheBundleCarriesTheVersionsAndEachEditStillWithoutASummary) {
    const QString renders = VersionFiles::rendersDir(project.store().dir());
    QDir().mkpath(renders);
    std::vector<RenderVersion> list{version("edit-3.mp4", 3, 2), version("edit-2.mp4", 2, 2),
                                    version("edit-1.mp4", 1, 2)};
    list[1].summary = "described already";
    for (const RenderVersion& v : list) {
        QFile movie(QDir(renders).filePath(v.file));
        ASSERT_TRUE(movie.open(QIODevice::WriteOnly));
        movie.write("movie");
    }
    ASSERT_TRUE(VersionFiles::writeVersions(list, renders));
    for (int n : {1, 2}) ASSERT_TRUE(VersionFiles::writeEditFile(renders, n, R"({"pieces":[]})"));
    // Version 3 has no edit file: it gets no version message.
    queue.loadVersions(project.store());

    bridge->start(project.store());
    ASSERT_TRUE(online());
    ASSERT_TRUE(server.phone.waitForMessage("version"));
    // Gives a message that shouldn't be sent the time to arrive, so that the count of 1 below
    // means something.
    QTest::qWait(50);
    const QJsonObject bundle = server.phone.receivedOfType("bundle").first();
    const QJsonArray records = bundle.value("versions").toArray();
    ASSERT_EQ(records.size(), 3);
    EXPECT_EQ(records[0].toObject().value("version").toInt(), 3);
    EXPECT_EQ(records[1].toObject().value("summary").toString(), "described already");
    const QList<QJsonObject> versions = server.phone.receivedOfType("version");
    ASSERT_EQ(versions.size(), 1);
    EXPECT_EQ(versions[0].value("number").toInt(), 1);
    EXPECT_EQ(versions[0].value("project").toString(), "p1");
    EXPECT_EQ(versions[0].value("edit").toObject(), (QJsonObject{{"pieces", QJsonArray{}}}));
    // The message gives the version as "number", while the records in the bundle call it
    // "version".
    EXPECT_FALSE(versions[0].contains("summary"));
    EXPECT_FALSE(versions[0].contains("version"));

    // An edit that is not JSON sends nothing.
    bridge->sendVersion("p1", list[0], 3, "{not json");
    bridge->sendVersion("p1", list[0], 3, R"({"pieces":[1]})");
    // Waits for two such messages in all: the one that came with the greeting and the one just
    // sent.
    ASSERT_TRUE(server.phone.waitForMessage("version", 2));
    EXPECT_EQ(server.phone.receivedOfType("version").last().value("number").toInt(), 3);
}

// A version's edit file lies in the renders folder, which outside tools may write: only a regular file inside
// the project is read and sent; a link that leads out, a pipe (which would block the window) or a device is not.
TEST(PhoneBridgeVersionEdits, OnlyARegularFileInsideTheProjectIsRead) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // The pipe, the links and the folder all sit in the renders folder under the expected name, so
    // a check of the path's text alone would let each of them through.
    const QString project = tmp.filePath("p1"), renders = project + "/renders";
    ASSERT_TRUE(QDir().mkpath(renders));
    auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write(tmp.filePath("secret.json"), R"({"secret":1})");
    write(renders + "/v1.edit.json", R"({"pieces":[]})");
    // The link lies inside the project but its target doesn't, so the target has to be what is
    // judged.
    ASSERT_TRUE(QFile::link(tmp.filePath("secret.json"), renders + "/v2.edit.json"));
    // A link as such is no reason to refuse: its target is a regular file inside the project, and
    // case 3 expects its content.
    ASSERT_TRUE(QFile::link(renders + "/v1.edit.json", renders + "/v3.edit.json"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(renders + "/v4.edit.json").constData(), 0600), 0);
    // This device delivers bytes without end, so reading it to the end would not return.
    ASSERT_TRUE(QFile::link("/dev/zero", renders + "/v5.edit.json"));
    ASSERT_TRUE(QDir().mkpath(renders + "/v6.edit.json"));
    const struct {
        std::int64_t number;
        std::optional<QByteArray> read;
    } cases[] = {{1, R"({"pieces":[]})"}, {2, std::nullopt}, {3, R"({"pieces":[]})"},
                 {4, std::nullopt},       {5, std::nullopt}, {6, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        // edit-1.mp4 doesn't exist and is the same for all cases: the folder is taken from its
        // path, and the number picks the edit file, so 3 leads to v3.edit.json.
        EXPECT_EQ(PhoneBridge::versionEditData(renders + "/edit-1.mp4", c.number, project), c.read);
    }
}

TEST_F(PhoneBridgeTest, TheRenderQueueAnnouncesARenderedVersionAndItsListThroughTheLink) {
    // The queue knows the bridge from the start, also while the link is closed. TearDown takes
    // this pointer back before the bridge goes.
    queue.setVersionLink(bridge.get());
    // Replaces the rendering itself with a small file and a made-up report, so the test covers
    // what happens around it. The length of 2.345 seconds is chosen to show the rounding later on.
    queue.setChunkedRun([](const Exporter::ChunkedJob& job) {
        QFile out(QString::fromStdString(job.output.string()));
        if (!out.open(QIODevice::WriteOnly)) throw std::runtime_error("can't write the movie");
        out.write("movie");
        ChunkedReport report;
        report.seconds = 2.345;
        return report;
    });
    ProjectStore& store = project.store();
    VideoSettings settings;
    settings.ratio = "custom";
    store.setSettings(settings);
    store.save();
    const QByteArray edit =
        R"({"format":{"fps":30,"height":180,"width":320},"pieces":[{"clip":"a","in":0,"out":1}]})";
    {
        QFile file(store.editFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(edit);
    }

    // While the link is closed the version is recorded and nothing goes out.
    queue.reset();
    queue.loadVersions(store);
    // Returns when the render has ended, so the version can be counted right after it.
    QCoro::waitFor(queue.renderLatestTask(&store));
    ASSERT_EQ(queue.versions().size(), 1u);

    bridge->start(store);
    ASSERT_TRUE(online());
    ASSERT_TRUE(server.phone.waitForMessage("bundle"));
    // Version 1 has an edit and no summary, so the greeting may be followed by a message about it.
    // The pause lets such messages arrive before they are counted.
    QTest::qWait(50);
    // Marks where the greeting ends. Everything after this position comes from the second render.
    const qsizetype before = server.phone.received().size();
    // The same edit at another quality: version 2, with its edit, then the list of both.
    settings.quality = "draft";
    store.setSettings(settings);
    store.save();
    QCoro::waitFor(queue.renderLatestTask(&store));
    ASSERT_EQ(queue.versions().size(), 2u);
    ASSERT_TRUE(server.phone.waitForMessage("versions"));
    const QList<QJsonObject> sent = server.phone.received().mid(before);
    QStringList types;
    for (const QJsonObject& message : sent) types.append(message.value("type").toString());
    // The version goes before the list, and nothing else may be sent for a render.
    ASSERT_EQ(types, (QStringList{"version", "versions"}));
    const QJsonObject version = sent[0];
    EXPECT_EQ(version.value("project").toString(), "p1");
    EXPECT_EQ(version.value("number").toInt(), 2);
    EXPECT_EQ(version.value("seconds").toDouble(), 2.35);
    EXPECT_EQ(version.value("quality").toString(), "draft");
    EXPECT_EQ(version.value("edit").toObject(), QJsonDocument::fromJson(edit).object());
    const QJsonObject list = sent[1];
    EXPECT_EQ(list.value("project").toString(), "p1");
    const QJsonArray records = list.value("versions").toArray();
    // The list sent on its own has the same records as the one in the bundle, newest first. The
    // name of the movie file stays on this computer.
    EXPECT_EQ(records, PhoneBridge::versionRecords(queue.versions()));
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].toObject().value("version").toInt(), 2);
    EXPECT_EQ(records[1].toObject().value("version").toInt(), 1);
    EXPECT_FALSE(records[0].toObject().contains("file"));
}

TEST_F(PhoneBridgeTest, DeletingAGraphicTellsTheCatalogAlwaysAndTheServerWhenOpen) {
    QStringList deleted;
    QObject::connect(bridge.get(), &PhoneBridge::graphicDeleted, [&](const QString& id) { deleted << id; });
    // The link is closed, so the signal is all that happens: g1 is not kept for the server, as the
    // single message at the end shows.
    bridge->deleteGraphic("g1");
    EXPECT_EQ(deleted, QStringList{"g1"});
    bridge->start(project.store());
    ASSERT_TRUE(online());
    bridge->deleteGraphic("g2");
    ASSERT_TRUE(server.phone.waitForMessage("deleteGraphic"));
    const QList<QJsonObject> sent = server.phone.receivedOfType("deleteGraphic");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first(), (QJsonObject{{"type", "deleteGraphic"}, {"id", "g2"}}));
    EXPECT_EQ(deleted, (QStringList{"g1", "g2"}));
}

TEST_F(PhoneBridgeTest, RequestsStillWaitingWhenTheLinkGoesAwayEndWithAnError) {
    server.phone.answerGraphicAdds = false;
    bridge->start(project.store());
    ASSERT_TRUE(online());
    // The task is held outside the bridge, so it can still be awaited after the bridge is gone.
    QCoro::Task<ServerReply> pending = bridge->addGraphic("p1", "t1", {}, 1.0, std::nullopt);
    ASSERT_TRUE(server.phone.waitForMessage("addGraphic"));
    // Destroying the bridge must finish the requests that still wait. If it didn't, waitFor below
    // would not return.
    bridge.reset();
    const ServerReply reply = QCoro::waitFor(std::move(pending));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "Kestro's link to its server closed before the server answered. Try again.");

    // A link that drops while a cut waits for its reply ends the wait at once, saying so (long before the
    // server would be taken for silent).
    PhoneBridge::Options patient = bridgeOptions();
    // Far longer than the test takes, so the wait can only end through the drop. With the
    // fixture's 150 ms the time-out might come first and give a different message.
    patient.cutTimeout = 60s;
    bridge = std::make_unique<PhoneBridge>(patient);
    server.phone.answerTranscriptCuts = false;
    bridge->start(project.store());
    ASSERT_TRUE(online());
    QCoro::Task<TranscriptCutReply> cut = bridge->transcriptCut("p1", {}, {}, {}, {});
    ASSERT_TRUE(server.phone.waitForMessage("transcriptCut"));
    server.http.dropWebSockets();
    const TranscriptCutReply dropped = QCoro::waitFor(std::move(cut));
    EXPECT_FALSE(dropped.ok);
    EXPECT_EQ(dropped.error, "Kestro's link to its server closed before the server answered. Try again.");
    // The dropped request must be forgotten as well, so that nothing is left waiting when the link
    // comes back.
    EXPECT_EQ(bridge->waitingRequests("transcriptCut"), 0);
}

}  // namespace
}  // namespace kestrune
