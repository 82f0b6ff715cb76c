#include "Kestrune/agent/ChatSession.h"
#include "Kestrune/agent/TurnCancel.h"
#include "Kestrune/link/DeviceTools.h"
#include "tests/app/agent/AgentFixture.h"
#include "tests/app/link/ToolProject.h"

#include <gmock/gmock.h>

#include <QJsonDocument>

namespace kestrune {
namespace {

using Stream = RelayRoutes::Stream;
using Reply = RelayRoutes::Reply;
using Kind = ChatItem::Kind;

/// The render queue, as far as the chat reaches it: the renders asked for.
class RenderQueue : public RenderQueueService {
public:
    void renderLatest(ProjectStore& store) override { rendered.append(store.name()); }
    void reset() override {}
    void loadVersions(ProjectStore&) override {}
    QStringList rendered;
};

class ChatTurn : public testing::AgentFixture {
public:
    ChatTurn() {
        AppServices::shared().renderQueue = &queue;
        project.addMedia("clip1", project.halves(), "mp4");
        project.analyse("clip1", std::nullopt, 1.0, 160, 90);
    }
    ~ChatTurn() override { AppServices::shared().renderQueue = nullptr; }

    ChatSession& session() {
        if (!chat) {
            ChatSession::Services services;
            services.relay = relay.get();
            services.consent = consent.get();
            services.defaults = defaults.get();
            services.tools = [this](QString name, QJsonObject input) { return tools.call(name, input); };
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
        ASSERT_TRUE(waitUntil([this] { return !chat->turnRunning(); }));
    }
    QList<Kind> kinds() const {
        QList<Kind> all;
        for (const ChatItem& item : chat->items()) all.append(item.kind);
        return all;
    }

    testing::ToolProject project;
    DeviceTools tools{[this] { return &project.store(); }};
    RenderQueue queue;
    std::unique_ptr<ChatSession> chat;
};

TEST_F(ChatTurn, AConversationThroughTheRelayEditsTheProjectAndRendersIt) {
    // The model looks at the clip on this computer, then the relay's own set_edit writes the edit, then it
    // answers.
    routes.queue(Reply::streamed(
        Stream()
            .text("Let me look at your clip.")
            .toolUse("toolu_1", "get_frames", {{"clip", "clip1"}, {"times", QJsonArray{0.5}}}, 3)
            .stop("tool_use")));
    Reply edit = Reply::streamed(Stream()
                                     .serverTool("mcp_1", "set_edit", {{"why", "a short cut"}})
                                     .text("I cut it to the best second. Want captions?", 4)
                                     .stop());
    edit.effect = [this] {
        project.store().writeEdit(
            QJsonObject{{"pieces", QJsonArray{QJsonObject{{"clip", "clip1"}, {"in", 0.0}, {"out", 1.0}}}}});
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
    EXPECT_EQ(items[3].text, "I cut it to the best second. Want captions?");
    EXPECT_EQ(queue.rendered, QStringList{"p1"});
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
