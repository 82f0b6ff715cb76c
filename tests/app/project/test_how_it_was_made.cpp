// "How it was made" away from drawing: the timeline's order and ids, the notice, the focus marks and the
// scroll target, read from the server link's store as the stand-in server fills it; and the screen opening
// and closing the sheet for a history row's step.
#include "Kestrune/export/Exporter.h"
#include "Kestrune/link/LocalConnection.h"
#include "Kestrune/link/PhoneBridge.h"
#include "Kestrune/project/HowItWasMade.h"
#include "Kestrune/project/SimpleDesign.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "Kestrune/storage/UserDefaults.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/app/HistoryFixture.h"
#include "tests/support/app/ProjectFixture.h"
#include "server/StandInServer.h"
#include "tests/support/app/SignedInIdentity.h"

#include <gtest/gtest.h>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace kestrune {
namespace {

using History = testing::HistoryFixture;

QDateTime at(int minute) {
    return QDateTime(QDate(2026, 12, 16), QTime(9, minute), Qt::UTC);
}
ChatNote note(long long id, int minute, bool fromYou = false) {
    return ChatNote{id, at(minute), fromYou, QStringLiteral("Claude"), QStringLiteral("n%1").arg(id)};
}
HistoryStep step(long long id, int minute, std::optional<long long> chat = std::nullopt) {
    HistoryStep s;
    s.id = id;
    s.at = at(minute);
    s.who = QStringLiteral("Claude");
    s.by = HistoryStep::By::ai;
    s.text = QStringLiteral("s%1").arg(id);
    s.chat = chat;
    return s;
}
QStringList ids(const QList<HowItWasMade::Entry>& entries) {
    QStringList out;
    for (const auto& e : entries) out.append(e.id());
    return out;
}

TEST(HowItWasMadeTimeline, SortsByTimeWithNotesFirstAndKeepsEachKindsOrder) {
    // Equal times: the note before the step, and steps (and notes) in the server's order.
    const QList<ChatNote> notes = {note(7, 5), note(2, 1), note(9, 5)};
    const QList<HistoryStep> steps = {step(7, 5), step(3, 9), step(1, 1), step(2, 1)};
    EXPECT_EQ(ids(HowItWasMade::timeline(notes, steps)),
              (QStringList{"m2", "s1", "s2", "m7", "m9", "s7", "s3"}));
    EXPECT_TRUE(HowItWasMade::timeline({}, {}).isEmpty());
    EXPECT_EQ(ids(HowItWasMade::timeline({}, {step(7, 1)})), QStringList{"s7"});
}

TEST(HowItWasMadeTimeline, NoticeTargetAndNoteHeaders) {
    struct Case {
        bool hasNotes;
        bool keepChats;
        QString notice;
    };
    const QString kept = QStringLiteral(
        "No chats kept for this video yet. From now on, what you ask Claude, ChatGPT or Kestro about it shows "
        "here.");
    const QString off =
        QStringLiteral("Chats aren't kept (Account \u203A Keep chats with each video). The steps are below.");
    for (const Case& c : std::vector<Case>{{false, true, kept}, {false, false, off}, {true, true, {}}, {true, false, {}}})
        EXPECT_EQ(HowItWasMade::noticeText(c.hasNotes, c.keepChats), c.notice) << c.hasNotes << c.keepChats;

    EXPECT_EQ(HowItWasMade::targetOf(step(5, 0, 12)), "m12");
    EXPECT_EQ(HowItWasMade::targetOf(step(5, 0)), "s5");

    const QString time = at(30).toLocalTime().toString("HH:mm");
    EXPECT_TRUE(HowItWasMade::noteHeader(note(1, 30, true)).startsWith(QStringLiteral("You to Claude \u00B7 ")));
    EXPECT_TRUE(HowItWasMade::noteHeader(note(1, 30, true)).endsWith(time));
    EXPECT_TRUE(HowItWasMade::noteHeader(note(1, 30)).startsWith(QStringLiteral("Claude \u00B7 ")));
    EXPECT_TRUE(HowItWasMade::noteHeader(note(1, 30)).contains("2026"));
}

using FakeIdentity = ::kestrune::testing::SignedInIdentity;

// The server link, online with the stand-in server, over a fixture project "p1".
struct HowItWasMadeLink : ::testing::Test {
    QTemporaryDir dir;
    StandInServer server{DeviceTools::toolTable()};
    FakeIdentity identity;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<Exporter> queue;
    std::unique_ptr<PhoneBridge> bridge;
    std::shared_ptr<ProjectStore> store;

    void SetUp() override {
        qputenv("XDG_DATA_HOME", dir.filePath("data").toUtf8());
        QDir().mkpath(dir.filePath("projects"));
        setProjectsRootForTesting(dir.filePath("projects"));
        ASSERT_TRUE(server.http.start());
        ASSERT_TRUE(testing::ProjectFixture::make("p1", {.clips = 0, .photo = false, .versions = 2, .label = {}}));
        defaults = std::make_unique<UserDefaults>(dir.filePath("kestrune.conf"));
        defaults->setValue("connectorURL", server.http.baseUrl());
        queue = std::make_unique<Exporter>();
        store = std::make_shared<ProjectStore>(QStringLiteral("p1"));
        queue->loadVersions(*store);
        PhoneBridge::Options options;
        options.defaults = defaults.get();
        options.identity = &identity;
        options.renderQueue = queue.get();
        bridge = std::make_unique<PhoneBridge>(options);
        bridge->start(*store);
        ASSERT_EVENTUALLY(bridge->state().phase == PhoneBridge::Phase::online);
    }
    void TearDown() override {
        bridge.reset();
        store.reset();
        setProjectsRootForTesting({});
    }
    /// Sends a history message and waits until the link has handled it.
    void send(const QJsonObject& message) {
        QSignalSpy handled(bridge.get(), &PhoneBridge::historyChanged);
        ASSERT_TRUE(server.phone.send(message));
        ASSERT_EVENTUALLY(handled.count() == 1);
    }
    HistoryStep stepOf(long long id) const {
        for (const HistoryStep& s : bridge->history().value("p1"))
            if (s.id == id) return s;
        return {};
    }
    static QVariantMap row(const QVariantList& entries, const QString& id) {
        for (const QVariant& e : entries)
            if (e.toMap().value("id") == id) return e.toMap();
        return {};
    }
    static QStringList marked(const QVariantList& entries, const char* mark) {
        QStringList out;
        for (const QVariant& e : entries)
            if (e.toMap().value(mark).toBool()) out.append(e.toMap().value("id").toString());
        return out;
    }
};

TEST_F(HowItWasMadeLink, MarksTheFocusAndFollowsTheStore) {
    const QDateTime start = at(0);
    send(History::message("p1", start));

    // The step behind a kept note: the note is the target and has the outline, the step is tinted.
    HowItWasMade made(bridge.get(), "p1", stepOf(History::stepWithNote));
    const QVariantList entries = made.entries();
    ASSERT_EQ(entries.size(), 13);
    EXPECT_EQ(made.target(), "m4");
    EXPECT_EQ(entries.value(made.targetIndex()).toMap().value("id"), "m4");
    EXPECT_EQ(marked(entries, "outlined"), QStringList{"m4"});
    EXPECT_EQ(marked(entries, "focused"), QStringList{"s4"});
    EXPECT_TRUE(made.notice().isEmpty());
    const QVariantMap mine = row(entries, "m3");
    EXPECT_TRUE(mine.value("fromYou").toBool());
    EXPECT_TRUE(mine.value("header").toString().startsWith(QStringLiteral("You to Claude \u00B7 ")));
    const QVariantMap focused = row(entries, "s4");
    EXPECT_EQ(focused.value("kind"), "step");
    EXPECT_EQ(focused.value("checks").toStringList(), QStringList{"The music ends 2 s before the video"});
    EXPECT_EQ(row(entries, "s1").value("why"), "Start on the strongest shot");
    EXPECT_EQ(row(entries, "s2").value("header").toString().left(9), QStringLiteral("Kestro \u00B7 "));

    // A step with no note is its own target; one whose note the store doesn't hold has no target.
    HowItWasMade own(bridge.get(), "p1", stepOf(History::stepWithoutNote));
    EXPECT_EQ(own.entries().value(own.targetIndex()).toMap().value("id"), "s5");
    HistoryStep lost = stepOf(History::stepWithoutNote);
    lost.chat = 12;
    HowItWasMade missing(bridge.get(), "p1", lost);
    EXPECT_EQ(missing.targetIndex(), -1);
    EXPECT_TRUE(marked(missing.entries(), "outlined").isEmpty());
    EXPECT_EQ(marked(missing.entries(), "focused"), QStringList{"s5"});

    // A new history while open: the notes are gone, the notice shows, the focus stays the copy taken.
    QSignalSpy changed(&made, &HowItWasMade::changed);
    send(History::message("p1", start, false));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(made.entries().size(), 7);
    EXPECT_EQ(made.notice(), HowItWasMade::noticeText(false, true));
    EXPECT_EQ(made.targetIndex(), -1);
    defaults->setValue("keepChats", false);
    EXPECT_EQ(made.notice(), HowItWasMade::noticeText(false, false));

    // Chats no longer kept, but notes kept earlier: they show and no notice does.
    send(History::message("p1", start));
    EXPECT_TRUE(made.notice().isEmpty());
    EXPECT_EQ(made.entries().size(), 13);

    // Another project's history leaves this one; a project with none shows an empty timeline.
    HowItWasMade other(bridge.get(), "p2", stepOf(1));
    EXPECT_TRUE(other.entries().isEmpty());
    EXPECT_EQ(other.notice(), HowItWasMade::noticeText(false, false));
}

TEST_F(HowItWasMadeLink, TheScreenOpensTheSheetForAStepOfItsHistory) {
    SimpleDesign::Services services;
    services.exporter = queue.get();
    services.bridge = bridge.get();
    SimpleDesign screen(store, services);
    QSignalSpy versions(&screen, &SimpleDesign::versionsChanged);
    send(History::message("p1", at(0)));
    EXPECT_GE(versions.count(), 1);

    // The rows' steps: version 2's own (renders left out), then those since the last version.
    const QVariantList rows = screen.versions();
    ASSERT_EQ(rows.size(), 2);
    QList<qint64> newest;
    for (const QVariant& s : rows[0].toMap().value("steps").toList()) newest.append(s.toMap().value("id").toLongLong());
    EXPECT_EQ(newest, (QList<qint64>{4, 5}));
    EXPECT_EQ(rows[1].toMap().value("steps").toList().size(), 2);
    EXPECT_EQ(screen.unversionedSteps().size(), 2);
    EXPECT_TRUE(rows[0].toMap().value("steps").toList()[0].toMap().value("fromChat").toBool());

    QSignalSpy sheet(&screen, &SimpleDesign::howItWasMadeChanged);
    EXPECT_FALSE(screen.showStep(99));
    EXPECT_EQ(screen.howItWasMade(), nullptr);
    ASSERT_TRUE(screen.showStep(History::stepWithNote));
    auto* made = qobject_cast<HowItWasMade*>(screen.howItWasMade());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->focusID(), History::stepWithNote);
    EXPECT_EQ(made->target(), "m4");
    screen.closeStep();
    EXPECT_EQ(screen.howItWasMade(), nullptr);
    // The same row opens it again.
    ASSERT_TRUE(screen.showStep(History::stepWithNote));
    EXPECT_NE(screen.howItWasMade(), nullptr);
    EXPECT_EQ(sheet.count(), 3);
}

}  // namespace
}  // namespace kestrune
