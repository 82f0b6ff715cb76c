/*
 * Drives a ChatSession through its scripted replies over a real ProjectStore and compares the chat
 * items, plan sections and stored beat plan with fixed expectations. The fixture builds the store
 * and the chat on first use, so a test can put clips, an edit file or settings in place before it
 * sends a message. A sent message runs as a turn, and the items are read once that turn has ended.
 * Sections combine the edit file with the words and thumbnails of the analyses, while approvals
 * and edits of the plan are read back from the store's settings.
 */
#include "Kestrune/agent/ChatSession.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "tests/app/agent/AgentFixture.h"

#include <QDir>
#include <QFile>

namespace kestrune {
namespace {

using Kind = ChatItem::Kind;

/// The scripted replies: the relay address is localhost, so the agent is not available.
class ScriptedReplies : public testing::AgentFixture {
public:
    // The root has to be set before session() builds the store, because the project is opened by
    // its name alone.
    ScriptedReplies() {
        defaults->setValue("relayURL", "http://localhost:1");
        root = dir.filePath("root");
        QDir().mkpath(root + "/p1/media");
        setProjectsRootForTesting(root);
    }
    // The chat goes first because it was built on a reference to the store, and the root is put
    // back once neither is left to use it.
    ~ScriptedReplies() override {
        chat.reset();
        store.reset();
        setProjectsRootForTesting({});
    }
    // Builds what is missing and hands out the same chat from then on. Both pointers are set once
    // it has run, so the tests may use store and chat directly after it.
    ChatSession& session() {
        if (!store) store = std::make_unique<ProjectStore>(QStringLiteral("p1"));
        if (!chat) {
            ChatSession::Services services;
            services.relay = relay.get();
            services.consent = consent.get();
            services.defaults = defaults.get();
            chat = std::make_unique<ChatSession>(*store, services);
            // Set before the chat is handed out, so the short pauses hold from the first message
            // on.
            ChatSession::Timing fast;
            fast.textPause = fast.stepPause = fast.scriptedPoll = std::chrono::milliseconds(1);
            chat->setTiming(fast);
        }
        return *chat;
    }
    // An ASSERT that fails in here leaves this helper and not the test, whose body then goes on.
    void send(const QString& text) {
        session().sendMessage(text);
        ASSERT_TRUE(waitUntil([this] { return !chat->turnRunning(); }));
    }
    // Each word lasts 0.3 seconds, so one at 0.5 ends at 0.8. The third thumbnail path climbs out
    // of the project folder, which the sections test needs to see it refused.
    void addClip(const std::string& id, double duration,
                 const std::vector<std::pair<double, std::string>>& words) {
        ClipAnalysis record;
        record.id = id;
        record.duration = duration;
        record.thumbnails = {
            {0.0, "thumbs/" + id + "_0.jpg"}, {2.0, "thumbs/" + id + "_2.jpg"}, {4.0, "../../escape.jpg"}};
        Transcript transcript;
        for (const auto& [at, w] : words) transcript.words.push_back({w, at, at + 0.3, std::nullopt});
        record.transcript = transcript;
        // Called for its effect: the store is null until the first session() call.
        session();
        store->addAnalysis(record);
    }

    QString root;
    std::unique_ptr<ProjectStore> store;
    std::unique_ptr<ChatSession> chat;
};

TEST_F(ScriptedReplies, WithoutFootageTheChatAsksForItFirst) {
    send("hello");
    ASSERT_EQ(chat->items().size(), 2);
    EXPECT_TRUE(chat->items()[1].text.startsWith("Send me your footage first"));
    EXPECT_TRUE(routes.requests().isEmpty());
    EXPECT_FALSE(chat->working());
}

TEST_F(ScriptedReplies, SectionsFollowTheEditMergingPiecesOfOneClip) {
    addClip("A", 10, {{0.5, "hook"}, {1.0, "line"}, {5.0, "later"}});
    addClip("B", 6, {{1.0, "bee"}});
    QFile edit(store->editFilePath());
    ASSERT_TRUE(edit.open(QIODevice::WriteOnly));
    edit.write(
        R"({"pieces":[{"clip":"A","in":0,"out":1.5},{"clip":"A","in":4.8,"out":5.6},{"clip":"B","in":0.5,"out":2},{"clip":"A","in":9,"out":9.5}]})");
    edit.close();
    const QList<ChatItem::Section> sections = session().planSections();
    ASSERT_EQ(sections.size(), 3);
    EXPECT_EQ(sections[0].title, "Hook");
    EXPECT_EQ(sections[0].line, "hook line later");
    EXPECT_NEAR(sections[0].seconds, 2.3, 1e-9);
    EXPECT_EQ(sections[1].title, "Part 2");
    EXPECT_EQ(sections[1].line, "bee");
    EXPECT_EQ(sections[2].title, "Part 3");
    EXPECT_EQ(sections[2].line, "");
    EXPECT_EQ(*sections[0].thumb, root + "/p1/thumbs/A_0.jpg");
    // A thumbnail path that would lead out of the project folder is not used, nor one through a link out.
    EXPECT_FALSE(session().sectionThumb("A", 9.25));
    QDir().mkpath(root + "/elsewhere");
    // The link can take this name because the project has no thumbs folder yet. The path accepted
    // above is unchanged in the record but now resolves to a folder outside p1.
    ASSERT_TRUE(QFile::link(root + "/elsewhere", root + "/p1/thumbs"));
    EXPECT_FALSE(session().sectionThumb("A", 0.1));
}

// The edit lasts 4.4 + 10.3 = 14.7 seconds, which the plan text gives as 15. The first turn leaves
// items 0 to 8, so the second message is item 9 and its answer item 10.
TEST_F(ScriptedReplies, AnAnalysedProjectGetsItsPlanAndThenFollowUps) {
    addClip("A", 4.4, {{0.5, "hi"}});
    addClip("B", 10.3, {});
    QFile edit(store->editFilePath());
    ASSERT_TRUE(edit.open(QIODevice::WriteOnly));
    edit.write(R"({"pieces":[{"clip":"A","in":0,"out":4.4},{"clip":"B","in":0,"out":10.3}]})");
    edit.close();
    // The project's clips come from its media folder; none here, so the project is one made without media.
    VideoSettings settings = store->settings();
    settings.noMedia = true;
    store->setSettings(settings);

    send("make it");
    QList<Kind> kinds;
    for (const ChatItem& item : chat->items()) kinds.append(item.kind);
    EXPECT_EQ(kinds, (QList<Kind>{Kind::user, Kind::agent, Kind::steps, Kind::agent, Kind::plan, Kind::steps,
                                  Kind::preview, Kind::agent, Kind::chips}));
    EXPECT_EQ(chat->items()[1].text, "Great, 0 clips. Let me look through them.");
    EXPECT_EQ(chat->items()[3].text, "Here's the plan, 15 seconds, hook first:");
    for (const ChatItem::Step& step : chat->items()[5].steps) EXPECT_TRUE(step.done);
    EXPECT_FALSE(chat->items()[6].preview.video);

    send("shorter");
    EXPECT_EQ(chat->items()[10].text, "On it.");
    EXPECT_EQ(chat->items().last().chips,
              (QStringList{"Export to your Videos folder", "Add captions", "Make it 30 seconds"}));
    EXPECT_FALSE(chat->working());
}

// One row and one device are switched off, and the approval message counts them together as 2
// rows.
TEST_F(ScriptedReplies, ApprovingThePlanSendsTheCountOfRowsOffAndEditsWithdrawIt) {
    session();
    VideoSettings settings = store->settings();
    settings.beatPlan = VideoSettings::BeatPlan::fromJSON(
        QJsonObject{{"status", "draft"},
                    {"rows", QJsonArray{QJsonObject{{"id", "r1"}, {"graphic", "title"}, {"sound", "whoosh"}},
                                        QJsonObject{{"id", "r2"}}}},
                    {"throughout", QJsonArray{QJsonObject{{"id", "d1"}, {"what", "captions"}}}}});
    store->setSettings(settings);
    // Asks the store on each call, so every check sees the plan as saved by then.
    auto plan = [this] { return store->settings().beatPlan->jsonObject(); };

    chat->setRowOn("r2", false);
    chat->setDeviceOn("d1", false);
    // The row loses its sound to an empty string, and the note is stored without its surrounding
    // spaces.
    chat->editRow("r1", {" title ", "", ""}, " louder ");
    const QJsonObject row = plan().value("rows").toArray()[0].toObject();
    EXPECT_FALSE(row.contains("sound"));
    EXPECT_TRUE(row.value("edited").toBool());
    EXPECT_EQ(row.value("note").toString(), "louder");

    chat->approvePlan();
    ASSERT_TRUE(waitUntil([this] { return !chat->turnRunning(); }));
    EXPECT_EQ(plan().value("status").toString(), "approved");
    EXPECT_EQ(plan().value("approvedBy").toString(), "You");
    ASSERT_FALSE(chat->items().isEmpty());
    EXPECT_EQ(chat->items()[0].text, "Approved the plan with 2 rows off. Build it.");

    const qsizetype before = chat->items().size();
    chat->approvePlan();  // already approved: nothing
    EXPECT_EQ(chat->items().size(), before);
    // Switching a row back on counts as a change too, so the approval is withdrawn.
    chat->setRowOn("r2", true);
    EXPECT_EQ(plan().value("status").toString(), "draft");
    EXPECT_FALSE(plan().contains("approvedBy"));
}

}  // namespace
}  // namespace kestrune
