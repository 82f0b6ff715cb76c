#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "KestruneCore/render/LaneWork.h"

using kestrune::ChunkedRender::Chunk;
using kestrune::ChunkedRender::LaneWork;

namespace {

/// Six chunks of 90 frames.
std::vector<Chunk> sixChunks() {
    std::vector<Chunk> out;
    for (std::int64_t i = 0; i < 6; ++i) out.push_back({i * 90, i * 90 + 90});
    return out;
}

/// What `lane` takes until it is done (its chunks' fates known, or the work stopped).
std::vector<std::size_t> drain(LaneWork& work, std::size_t lane) {
    std::vector<std::size_t> out;
    while (const auto i = work.next(lane)) out.push_back(*i);
    return out;
}

}  // namespace

TEST(LaneWork, ALaneLeftWithoutChunksTakesTheLaterPartOfAnotherOnlyWhenLaidOutBeforeTheFates) {
    const std::vector<Chunk> plan = sixChunks();
    const std::vector<std::optional<double>> leadIns(plan.size(), 0.0);
    struct Case {
        const char* what;
        bool decidedFirst;  // every fate told before the lanes were laid out
        std::vector<std::size_t> first, second;  // what each lane takes after the second took chunk 2
    } cases[] = {
        // Chunks 0 and 1 turn out reused: the first lane takes 4 and 5 of the three the second has left.
        {"laid out before the fates", false, {4, 5}, {3}},
        // Laid out with every fate known: the lanes keep what they were given.
        {"laid out after the fates", true, {}, {3, 4, 5}},
    };
    for (const Case& c : cases) {
        LaneWork work(plan, leadIns);
        const auto decideAll = [&] {
            for (std::size_t i = 0; i < plan.size(); ++i) work.decide(i, i >= 2);
        };
        if (c.decidedFirst) decideAll();
        work.layOut({{0, 1}, {2, 3, 4, 5}});
        if (!c.decidedFirst) decideAll();
        EXPECT_EQ(work.frames(), 360) << c.what;
        EXPECT_EQ(work.next(1), std::optional<std::size_t>(2)) << c.what;
        EXPECT_EQ(drain(work, 0), c.first) << c.what;
        EXPECT_EQ(drain(work, 1), c.second) << c.what;
    }
}

TEST(LaneWork, LanesWaitForTheFatesOfTheirChunksUntilClosedOrStopped) {
    const std::vector<Chunk> plan = sixChunks();
    const std::vector<std::optional<double>> leadIns;
    struct Case {
        const char* what;
        bool stop;  // else closed
        std::vector<std::size_t> taken;
    } cases[] = {
        // Closed: the chunk told to render is still taken, those never told are not.
        {"closed", false, {1}},
        // Stopped: nothing more is taken.
        {"stopped", true, {}},
    };
    for (const Case& c : cases) {
        LaneWork work(plan, leadIns);
        work.layOut({{0, 1, 2}});
        std::future<std::vector<std::size_t>> lane = std::async(std::launch::async, [&] { return drain(work, 0); });
        EXPECT_EQ(lane.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << c.what;
        work.decide(0, false);
        if (c.stop) work.stop();
        work.decide(1, true);
        if (!c.stop) work.close();
        ASSERT_EQ(lane.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.what;
        EXPECT_EQ(lane.get(), c.taken) << c.what;
    }
}
