#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "KestruneCore/media/KeyFrameIndex.h"
#include "tests/support/core/MediaFixtures.h"

namespace kestrune {
namespace {

TEST(KeyFrameIndex, GivesTheShownTimesOfTheKeyFramesFromTheIndex) {
    testing::MediaFixtures fixtures;
    // B-frames put the decoding times of the key frames before the times they are shown at: the times
    // given are the shown ones, on the readers' clock.
    const std::vector<double> keys = KeyFrameIndex::times(fixtures.numberedFramesClip());
    ASSERT_EQ(keys.size(), 3u);
    for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_NEAR(keys[i], static_cast<double>(i), 1e-6) << i;

    struct Case {
        const char* what;
        std::filesystem::path file;
    };
    const Case unknown[] = {
        {"not media", fixtures.randomBytes()},
        {"no picture track", fixtures.audioOnlyM4A()},
        {"empty", fixtures.emptyFile()},
        {"missing", fixtures.folder() / "missing.mp4"},
    };
    for (const Case& c : unknown) EXPECT_TRUE(KeyFrameIndex::times(c.file).empty()) << c.what;
}

}  // namespace
}  // namespace kestrune
