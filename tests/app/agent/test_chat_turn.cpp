#include "Kestrune/agent/ChatSession.h"
#include "Kestrune/agent/TurnCancel.h"
#include "Kestrune/export/Exporter.h"
#include "Kestrune/export/VersionFiles.h"
#include "Kestrune/link/DeviceTools.h"
#include "KestruneCore/media/Frames.h"
#include "KestruneCore/media/MediaProbe.h"
#include "tests/app/agent/AgentFixture.h"
#include "tests/app/link/ToolProject.h"

#include <gmock/gmock.h>

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

namespace kestrune {
namespace {

using Stream = RelayRoutes::Stream;
using Reply = RelayRoutes::Reply;
using Kind = ChatItem::Kind;

class ChatTurn : public testing::AgentFixture {
public:
    ChatTurn() {
        project.addMedia("clip1", project.halves(), "mp4");
        project.analyse("clip1", std::nullopt, 1.0, 160, 90);
        // Rendered at the edit's own size, as the app's queue renders a custom-sized project.
        VideoSettings settings = project.store().settings();
        settings.ratio = "custom";
        project.store().setSettings(settings);
        project.store().save();
        // The app's render queue, holding renders back while the chat works, as the app wires it.
        queue.setTiming({std::chrono::milliseconds(10), std::chrono::milliseconds(1), 2});
        queue.setAiBusy([this] { return chat && chat->working(); });
        AppServices::shared().renderQueue = &queue;
        tools.setRenderQueue(&queue);
        queue.reset();
        queue.loadVersions(project.store());
    }
    ~ChatTurn() override { AppServices::shared().renderQueue = nullptr; }

    ChatSession& session() {
        if (!chat) {
            ChatSession::Services services;
            services.relay = relay.get();
            services.consent = consent.get();
            services.defaults = defaults.get();
            services.tools = [this](QString name, QJsonObject input, DeviceTools::StopFlag stop) {
                return runTool ? runTool(std::move(name), std::move(input), stop) : tools.call(name, input, stop);
            };
            chat = std::make_unique<ChatSession>(project.store(), services);
            ChatSession::Timing fast;
            fast.analysisPoll = fast.afterBundle = fast.textPause = fast.stepPause = fast.scriptedPoll =
                std::chrono::milliseconds(1);
            chat->setTiming(fast);
        }
        return *chat;
    }
    void send(const QString& text) {
        session().sendMessage(text);
        ASSERT_TRUE(waitUntil([this] { return !chat->turnRunning(); }, std::chrono::minutes(2)));
    }
    QList<Kind> kinds() const {
        QList<Kind> all;
        for (const ChatItem& item : chat->items()) all.append(item.kind);
        return all;
    }

    testing::ToolProject project;
    DeviceTools tools{[this] { return &project.store(); }};
    Exporter queue;
    ClaudeAgent::ToolRunner runTool;  ///< none: the device tools
    std::unique_ptr<ChatSession> chat;
};

TEST_F(ChatTurn, AConversationThroughTheRelayEditsTheProjectAndRendersIt) {
    // The model looks at the clip on this computer, then the relay's own set_edit writes the edit (as the
    // server does, through the link), then it answers; the render queue makes a version of the edit.
    routes.queue(Reply::streamed(
        Stream()
            .text("Let me look at your clip.")
            .toolUse("toolu_1", "get_frames", {{"clip", "clip1"}, {"times", QJsonArray{0.5}}}, 3)
            .stop("tool_use")));
    Reply edit = Reply::streamed(Stream()
                                     .serverTool("mcp_1", "set_edit", {{"why", "a short cut"}})
                                     .text("I cut it to the best moment. Want captions?", 4)
                                     .stop());
    edit.effect = [this] {
        project.store().writeEdit(
            QJsonObject{{"format", QJsonObject{{"fps", 10}, {"width", 160}, {"height", 90}}},
                        {"pieces", QJsonArray{QJsonObject{{"clip", "clip1"}, {"in", 0.2}, {"out", 0.8}}}}});
    };
    routes.queue(edit);
    send("Make a short video of this");

    EXPECT_EQ(kinds(), (QList<Kind>{Kind::user, Kind::agent, Kind::steps, Kind::agent, Kind::livePreview}));
    const QList<ChatItem>& items = chat->items();
    EXPECT_EQ(items[1].text, "Let me look at your clip.");
    ASSERT_EQ(items[2].steps.size(), 2);
    EXPECT_EQ(items[2].title, "Working on it");
    EXPECT_EQ(items[2].steps[0].label, "Looking at clip1");
    EXPECT_EQ(items[2].steps[1].label, "Building the edit");
    EXPECT_TRUE(items[2].steps[0].done && items[2].steps[1].done);
    EXPECT_EQ(items.last().kind, Kind::livePreview);
    EXPECT_EQ(items[3].text, "I cut it to the best moment. Want captions?");
    EXPECT_FALSE(chat->working());
    EXPECT_FALSE(chat->status());
    EXPECT_EQ(project.store().title(), "Make a short video of this");

    // The frame the tool made went back to the model with the call's id, and the turn's text reached it.
    ASSERT_EQ(routes.requests().size(), 2);
    const QJsonArray sent = messages(routes.requests()[1]);
    ASSERT_EQ(sent.size(), 3);
    EXPECT_THAT(sent[0].toObject().value("content").toString().toStdString(),
                ::testing::StartsWith("Make a short video of this\n\n[Project settings: "));
    const QJsonObject result = sent[2].toObject().value("content").toArray()[0].toObject();
    EXPECT_EQ(result.value("tool_use_id").toString(), "toolu_1");
    EXPECT_FALSE(result.contains("is_error"));
    const QJsonObject image = result.value("content").toArray()[0].toObject();
    EXPECT_EQ(image.value("type").toString(), "image");
    EXPECT_FALSE(QImage::fromData(QByteArray::fromBase64(
                                      image.value("source").toObject().value("data").toString().toLatin1()))
                     .isNull());
    const QString system = routes.requests()[0].json().value("system").toString();
    EXPECT_TRUE(
        system.endsWith("\n\nProject name: \"p1\" (titled \"Make a short video of this\"). It has 1 clips."));

    // Once the turn has ended the queue renders the edit as the project's first version (a generous
    // deadline: a sanitizer build on a busy machine renders slowly).
    ASSERT_TRUE(
        waitUntil([this] { return queue.error() || (!queue.versions().empty() && !queue.lockHeld()); },
                  std::chrono::minutes(4)));
    ASSERT_FALSE(queue.error()) << queue.error()->toStdString();
    ASSERT_EQ(queue.versions().size(), 1u);
    const RenderVersion& version = queue.versions()[0];
    EXPECT_EQ(version.number, 1);
    EXPECT_TRUE(version.file.startsWith("edit-") && version.file.endsWith(".mp4"));
    const QString renders = VersionFiles::rendersDir(project.store().dir());
    EXPECT_EQ(queue.latest(), QDir(renders).filePath(version.file));
    // The version list on disk names it, and its edit is the one the relay wrote.
    QFile list(QDir(renders).filePath("versions.json"));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    const QJsonArray listed = QJsonDocument::fromJson(list.readAll()).array();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].toObject().value("file").toString(), version.file);
    EXPECT_EQ(listed[0].toObject().value("number").toInt(), 1);
    QFile edited(project.store().editFilePath()), kept(QDir(renders).filePath("v1.edit.json"));
    ASSERT_TRUE(edited.open(QIODevice::ReadOnly) && kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), edited.readAll());

    // The movie is the cut: 0.6 s at the edit's size, the clip's red left half and blue right half.
    const std::filesystem::path movie(queue.latest()->toStdString());
    const MediaProbe::Result probed = MediaProbe::probe(movie);
    EXPECT_EQ(probed.media.width, 160);
    EXPECT_EQ(probed.media.height, 90);
    EXPECT_NEAR(probed.duration, 0.6, 0.05);
    EXPECT_NEAR(version.seconds, 0.6, 0.05);
    const Bitmap frame = Frames::frame(movie, 0.3, std::nullopt);
    ASSERT_EQ(frame.width, 160);
    const std::uint8_t* left = frame.pixel(40, 45);
    const std::uint8_t* right = frame.pixel(120, 45);
    EXPECT_GT(left[0], 180);
    EXPECT_LT(left[2], 80);
    EXPECT_LT(right[0], 80);
    EXPECT_GT(right[2], 180);
}

TEST_F(ChatTurn, AStoppedTurnKeepsItsFinishedStepsAndCanBeFollowedAtOnce) {
    routes.queue(
        Reply::streamed(Stream()
                            .toolUse("t1", "get_frames", {{"clip", "clip1"}, {"times", QJsonArray{0.2}}})
                            .toolUse("t2", "contact_sheet", {{"clip", "clip1"}})
                            .stop("tool_use")));
    // The user stops as soon as the first tool has finished.
    QObject::connect(&session(), &ChatSession::itemChanged, &session(), [this](int index) {
        const ChatItem& item = chat->items()[index];
        if (item.kind == Kind::steps && !item.steps.isEmpty() && item.steps[0].done) chat->stop();
    });
    send("look");
    EXPECT_EQ(kinds(), (QList<Kind>{Kind::user, Kind::steps, Kind::agent}));
    const ChatItem& steps = chat->items()[1];
    ASSERT_EQ(steps.steps.size(), 1);
    EXPECT_EQ(steps.steps[0].label, "Looking at clip1");
    EXPECT_EQ(chat->items()[2].text,
              "Stopped. Tell me what to do differently, or tap Make my video to start again.");
    EXPECT_EQ(routes.requests().size(), 1);

    QObject::disconnect(&session(), &ChatSession::itemChanged, nullptr, nullptr);
    routes.queue(Reply::streamed(Stream().text("Sure.").stop()));
    send("go on");
    const QJsonArray sent = messages(routes.requests().last());
    ASSERT_EQ(sent.size(), 3);
    const QJsonArray answers = sent[2].toObject().value("content").toArray();
    ASSERT_EQ(answers.size(), 3);
    EXPECT_EQ(answers[1].toObject().value("content").toArray()[0].toObject().value("text").toString(),
              "Stopped by the user.");
    EXPECT_EQ(chat->items().last().text, "Sure.");
}

TEST_F(ChatTurn, ASessionGoingAwayWhileTheFootageIsAnalysedEndsItsTurn) {
    // The turn waits for a clip whose analysis never ends; the session goes, and no event loop runs after
    // it: the turn has ended by then, or its frames are left behind (the leak check sees them).
    project.addMedia("clip2", project.halves(), "mp4");
    session().sendMessage("hi");
    ChatSession::Timing slow;
    slow.analysisPoll = std::chrono::seconds(30);
    chat->setTiming(slow);
    ASSERT_TRUE(waitUntil([this] { return chat->items().size() == 2; }));
    EXPECT_EQ(chat->items()[1].title, "Getting your footage ready");
    EXPECT_TRUE(chat->turnRunning());
    int said = 0;
    QObject::connect(chat.get(), &ChatSession::itemsChanged, [&said] { ++said; });
    chat.reset();
    // The app's loop has ended: nothing posted is delivered any more.
    QCoreApplication::removePostedEvents(nullptr);
    EXPECT_EQ(said, 0);
    EXPECT_TRUE(routes.requests().isEmpty());
}

TEST_F(ChatTurn, ASessionGoingAwayDuringAStreamEndsItsTurn) {
    // The reply stalls half-way and never ends; the session (and with it its agent) goes meanwhile, then
    // the relay with its network access: the stream is closed and the turn's frames are gone (the leak
    // check sees any left).
    Stream stream;
    stream.text("partial text here");
    for (int i = 0; i < 12; ++i) stream.ping();  // the stall comes after the text
    Reply stalled = Reply::streamed(stream.stop());
    stalled.stall = true;
    routes.queue(stalled);
    session().sendMessage("hi");
    ASSERT_TRUE(waitUntil([this] { return chat->items().size() == 2 && routes.openStreams() == 1; }));
    EXPECT_TRUE(chat->turnRunning());
    // A session that goes says nothing more: no "Stopped." from a half-destroyed session.
    int said = 0;
    QObject::connect(chat.get(), &ChatSession::itemsChanged, [&said] { ++said; });
    QObject::connect(chat.get(), &ChatSession::workingChanged, [&said] { ++said; });
    chat.reset();
    EXPECT_EQ(said, 0);
    relay.reset();
    EXPECT_TRUE(waitUntil([this] { return routes.openStreams() == 0; }));
}

TEST_F(ChatTurn, ASessionGoingAwayWhileTheTokenIsFetchedSendsNothing) {
    // The identity token comes only after the session went; the turn has ended by then and sends nothing.
    struct LateToken : testing::SignedIn {
        TurnCancel given;
        bool answered = false;
        QCoro::Task<Result> identityToken() override {
            co_await qCoro(&given, &TurnCancel::cancelled);
            answered = true;
            co_return Result{Result::Status::ok, token};
        }
    } late;
    relay = std::make_unique<RelayClient>(RelayClient::Options{defaults.get(), &late, nullptr});
    routes.queue(Reply::streamed(Stream().text("Hi!").stop()));
    session().sendMessage("hi");
    ASSERT_TRUE(waitUntil([this] { return chat->status() == QStringLiteral("Planning your video"); }));
    chat.reset();
    late.given.cancel();
    ASSERT_TRUE(waitUntil([&late] { return late.answered; }));
    EXPECT_FALSE(waitUntil([this] { return !routes.requests().isEmpty(); }, std::chrono::milliseconds(300)));
}

TEST_F(ChatTurn, AToolAnsweringAfterItsSessionWentIsLetGo) {
    // The tool is still running when the session goes; its answer comes later and is dropped.
    TurnCancel toolDone;
    bool answered = false;
    runTool = [&toolDone, &answered](QString, QJsonObject, DeviceTools::StopFlag) -> QCoro::Task<DeviceTools::Result> {
        co_await qCoro(&toolDone, &TurnCancel::cancelled);
        answered = true;
        DeviceTools::Result result;
        result.content = QJsonArray{QJsonObject{{"type", "text"}, {"text", "late"}}};
        co_return result;
    };
    routes.queue(Reply::streamed(Stream().toolUse("t1", "export", {}).stop("tool_use")));
    session().sendMessage("export it");
    ASSERT_TRUE(waitUntil([this] { return chat->status() == QStringLiteral("Exporting to your Videos folder"); }));
    chat.reset();
    toolDone.cancel();
    ASSERT_TRUE(waitUntil([&answered] { return answered; }));
    EXPECT_FALSE(waitUntil([this] { return routes.requests().size() > 1; }, std::chrono::milliseconds(300)));
}

TEST_F(ChatTurn, ARelayErrorIsShownAndNothingElseIsAdded) {
    routes.queue(Reply::failure(500, "upstream\nbroke"));
    send("hi");
    EXPECT_EQ(kinds(), (QList<Kind>{Kind::user, Kind::agent}));
    EXPECT_EQ(chat->items()[1].text, "Something went wrong talking to Claude: Claude (500): upstreambroke");
    EXPECT_EQ(chat->failure(), "Claude (500): upstreambroke");
    EXPECT_FALSE(chat->working());
}

TEST_F(ChatTurn, WithoutConsentNothingIsSentUntilTheUserAllows) {
    consent->revoke();
    session().setDraft("my draft");
    session().sendMessage();
    EXPECT_TRUE(chat->items().isEmpty());
    EXPECT_TRUE(consent->asking());
    consent->finish(false);
    EXPECT_TRUE(waitUntil([] { return true; }));
    EXPECT_TRUE(chat->items().isEmpty());
    EXPECT_EQ(chat->draft(), "my draft");

    routes.queue(Reply::streamed(Stream().text("Hi!").stop()));
    chat->sendMessage();
    EXPECT_TRUE(chat->items().isEmpty());
    consent->finish(true);
    EXPECT_TRUE(consent->granted());
    EXPECT_TRUE(defaults->boolValue(AIConsent::key));
    ASSERT_TRUE(waitUntil([this] { return chat->items().size() == 2 && !chat->working(); }));
    EXPECT_EQ(chat->items()[0].text, "my draft");
    EXPECT_EQ(chat->items()[1].text, "Hi!");
    EXPECT_EQ(chat->draft(), "");
}

}  // namespace
}  // namespace kestrune
