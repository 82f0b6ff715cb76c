/*
 * Steps `WorkPiP` through work and hand-offs on a clock that moves only when a test changes it.
 * The fixture passes in lambdas that read its `clock` and `status`, so a test sets those and then
 * calls into `keepAlive` to see the effect. A counting activity shows how often the hold began and
 * ended.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "Kestrune/export/WorkPiP.h"

using namespace kestrune;

namespace {

struct CountingActivity : WorkPiP::Activity {
    // Pointers, because the fixture gives the activity away in a unique_ptr and reads the counts
    // from its own ints.
    int* begun;
    int* ended;
    CountingActivity(int* b, int* e) : begun(b), ended(e) {}
    void begin(const QString& reason) override {
        EXPECT_EQ(reason, "Editing and rendering a video");
        ++*begun;
    }
    void end() override { ++*ended; }
};

struct KeepAliveTest : ::testing::Test {
    void SetUp() override {
        keepAlive.setActivity(std::make_unique<CountingActivity>(&begun, &ended));
        keepAlive.setClock([this] { return clock; });
        keepAlive.setStatus([this] { return status; });
    }
    QDateTime clock = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    std::optional<WorkPiP::Status> status;
    int begun = 0;
    int ended = 0;
    // Declared last so that it is destroyed first, while the clock, status and counters its
    // callbacks point to still exist.
    WorkPiP keepAlive;
};

}  // namespace

TEST_F(KeepAliveTest, BusyLastsFortyFiveSecondsPastTheLastWorkAndHoldsSleepOnce) {
    keepAlive.update();
    EXPECT_FALSE(keepAlive.busy());
    status = WorkPiP::Status{"Rendering your video", "40% · on this computer", 0.4};
    keepAlive.update();
    keepAlive.update();
    EXPECT_TRUE(keepAlive.busy());
    EXPECT_EQ(keepAlive.current(), status);
    status.reset();
    clock = clock.addSecs(44);
    keepAlive.update();
    EXPECT_TRUE(keepAlive.busy());
    EXPECT_FALSE(keepAlive.current());
    // 44 s after the last work it was still busy; this second makes 45, where busy ends.
    clock = clock.addSecs(1);
    keepAlive.update();
    EXPECT_FALSE(keepAlive.busy());
    EXPECT_EQ(begun, 1);
    EXPECT_EQ(ended, 1);
}

TEST_F(KeepAliveTest, AHandOffWaitsUntilANewerVersionOrNineHundredSeconds) {
    keepAlive.handOff("Claude");
    EXPECT_TRUE(keepAlive.busy());
    const QDateTime since = clock;
    clock = clock.addSecs(900);
    auto s = keepAlive.handoffStatus(since);  // a version made at the same moment does not count
    ASSERT_TRUE(s);
    EXPECT_EQ(s->title, "Waiting for Claude");
    EXPECT_EQ(s->detail, "Send the message in Claude. Kestro keeps running here to edit and render.");
    EXPECT_FALSE(s->progress);
    // At exactly 900 s the hand-off still waited; at 901 s the query itself ends it, so
    // `handoff()` is empty afterwards.
    clock = clock.addSecs(1);
    EXPECT_FALSE(keepAlive.handoffStatus(std::nullopt));
    EXPECT_FALSE(keepAlive.handoff());

    keepAlive.handOff("Claude");
    EXPECT_FALSE(keepAlive.handoffStatus(clock.addSecs(1)));  // a newer version ends it
    EXPECT_FALSE(keepAlive.handoff());
}

TEST(LogindInhibitorTest, WithoutLogindItDoesNothingAndCanStillEnd) {
    LogindInhibitor inhibitor;
    inhibitor.begin(WorkPiP::reason);
    inhibitor.end();
    EXPECT_FALSE(inhibitor.holding());
}
