/*
 * Tests the bytes that wavBytes builds and the file that writeWAV leaves on disk. Small helpers
 * pick little-endian fields and samples straight out of the byte vector, so the header and range
 * tests need no decoder. The last two tests go through the file system: one decodes the written
 * file again, the other looks at the error for a missing folder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>

#include "KestruneCore/analysis/WAVWriter.h"
#include "KestruneCore/media/AudioDecoder.h"
#include "tests/support/core/MediaFixtures.h"

using kestrune::MonoAudio;

namespace {

// Builds the value by shifts, so the result does not depend on the host's byte order. The top byte
// is widened to unsigned first, since a byte of 128 or more shifted by 24 would not fit a signed
// int. Indexing is unchecked: the caller must know that at + 4 bytes exist.
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}
std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) { return std::uint16_t(b[at] | (b[at + 1] << 8)); }
// Samples follow the 44-byte header at two bytes each, so sample 3 is at bytes 50 and 51. The cast
// brings back the sign: 0x8001 is -32767.
std::int16_t sample(const std::vector<std::uint8_t>& b, std::size_t i) { return std::int16_t(u16(b, 44 + 2 * i)); }
std::string text(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t n) {
    return std::string(b.begin() + long(at), b.begin() + long(at + n));
}

// Samples whose value tells their index: sample i is written as i.
MonoAudio counting(double rate, std::size_t n) {
    MonoAudio audio{rate, {}};
    // The added half keeps each value in the middle of its step: sample 25 is 25.5 / 32767, which
    // scales and truncates to 25 even after rounding to float. Without it a float slightly too
    // small would come out as 24.
    for (std::size_t i = 0; i < n; ++i) audio.samples.push_back(float((double(i) + 0.5) / 32767.0));
    return audio;
}

}  // namespace

TEST(WAVWriter, OneSecondAtSixteenKilohertzHasTheExactHeader) {
    const auto bytes = kestrune::wavBytes(MonoAudio{16000, std::vector<float>(16000, 0.0f)}, 0, std::nullopt);
    ASSERT_EQ(bytes.size(), 32044u);
    EXPECT_EQ(text(bytes, 0, 4), "RIFF");
    // The RIFF size leaves out the first 8 bytes: 32044 - 8.
    EXPECT_EQ(u32(bytes, 4), 32036u);
    EXPECT_EQ(text(bytes, 8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(bytes, 16), 16u);
    EXPECT_EQ(u16(bytes, 20), 1);
    EXPECT_EQ(u16(bytes, 22), 1);
    EXPECT_EQ(u32(bytes, 24), 16000u);
    EXPECT_EQ(u32(bytes, 28), 32000u);
    EXPECT_EQ(u16(bytes, 32), 2);
    EXPECT_EQ(u16(bytes, 34), 16);
    EXPECT_EQ(text(bytes, 36, 4), "data");
    EXPECT_EQ(u32(bytes, 40), 32000u);
}

TEST(WAVWriter, SamplesAreClampedAndTruncatedTowardZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> in = {1.0f, -1.0f, 0.5f, -0.5f, 1.5f, -1.5f, 0.0f, 0.99999f, -0.99999f, nan, 1e-5f};
    // The scale is 32767 on both sides, so -1 gives -32767, not -32768. 0.99999 scales to about
    // 32766.67 and loses its fraction; NaN becomes 0.
    const std::vector<std::int16_t> out = {32767, -32767, 16383, -16383, 32767, -32767, 0, 32766, -32766, 0, 0};
    const auto bytes = kestrune::wavBytes(MonoAudio{8000, in}, 0, std::nullopt);
    ASSERT_EQ(bytes.size(), 44 + 2 * in.size());
    for (std::size_t i = 0; i < in.size(); ++i) EXPECT_EQ(sample(bytes, i), out[i]) << in[i];
}

TEST(WAVWriter, TheRangeIsCutOnWholeSamples) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double from;
        std::optional<double> to;
        std::size_t first, count;
    };
    // At 100 samples a second, 0.255 to 0.509 means 25.5 to 50.9, so samples 25 up to but not
    // including 50. A negative or NaN start counts as 0, a NaN end as no end, and an empty or
    // reversed range leaves a bare header.
    const Case cases[] = {
        {0, std::nullopt, 0, 100}, {0.25, 0.5, 25, 25},   {0.255, 0.509, 25, 25}, {-1, 0.1, 0, 10},
        {0.9, 5.0, 90, 10},        {2.0, std::nullopt, 0, 0}, {0.5, 0.2, 0, 0},   {0.5, 0.5, 0, 0},
        {nan, 0.1, 0, 10},         {0.95, nan, 95, 5},
    };
    const MonoAudio audio = counting(100, 100);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + (c.to ? std::to_string(*c.to) : "end"));
        const auto bytes = kestrune::wavBytes(audio, c.from, c.to);
        ASSERT_EQ(bytes.size(), 44 + 2 * c.count);
        EXPECT_EQ(u32(bytes, 40), 2 * c.count);
        EXPECT_EQ(u32(bytes, 4), 36 + 2 * c.count);
        if (c.count > 0) {
            EXPECT_EQ(sample(bytes, 0), std::int16_t(c.first));
        }
    }
}

TEST(WAVWriter, RefusesRatesTheHeaderCannotHold) {
    // The byte rate is twice the sample rate and must fit 32 bits: 2147483648 doubled is one too
    // many, while 2147483647 doubled still fits.
    for (double rate : {0.5, 0.0, -8000.0, 2147483648.0, std::numeric_limits<double>::quiet_NaN()}) {
        try {
            kestrune::wavBytes(MonoAudio{rate, {0.0f}}, 0, std::nullopt);
            ADD_FAILURE() << "no error for " << rate;
        } catch (const std::filesystem::filesystem_error& e) {
            EXPECT_EQ(e.code(), std::errc::invalid_argument) << rate;
        }
    }
    EXPECT_EQ(kestrune::wavBytes(MonoAudio{2147483647.5, {0.0f}}, 0, std::nullopt).size(), 46u);
}

TEST(WAVWriter, WritesTheFileAndDecodesBackToTheSameSound) {
    kestrune::testing::MediaFixtures fixtures;
    const auto file = fixtures.folder() / "out.wav";
    // The temporary stream closes at the end of this statement, so its text is on disk before
    // writeWAV opens the file.
    std::ofstream(file) << std::string(100000, 'x');  // a longer file is replaced whole
    MonoAudio audio{16000, {}};
    for (int i = 0; i < 8000; ++i) audio.samples.push_back(float(0.6 * std::sin(2 * M_PI * 300 * i / 16000.0)));
    // At 16000 samples a second this is samples 1600 to 6400, hence the 4800 samples and the
    // offset of 1600 below.
    kestrune::writeWAV(audio, 0.1, 0.4, file);
    EXPECT_EQ(std::filesystem::file_size(file), 44u + 2 * 4800);

    const MonoAudio back = kestrune::AudioDecoder::decode(file, 16000);
    ASSERT_EQ(back.samples.size(), 4800u);
    // A period of 300 Hz is about 53.3 samples, so steps of 101 land on varying phases. The
    // tolerance is about three 16-bit steps.
    for (std::size_t i = 0; i < back.samples.size(); i += 101)
        EXPECT_NEAR(back.samples[i], audio.samples[1600 + i], 1e-4) << i;
}

TEST(WAVWriter, AFileThatCannotBeWrittenFailsWithItsError) {
    // The parent folder must be absent, and writeWAV must report that rather than create it.
    const auto file = std::filesystem::temp_directory_path() / "kestrune-no-such-folder" / "a.wav";
    try {
        kestrune::writeWAV(MonoAudio{16000, {0.0f}}, 0, std::nullopt, file);
        ADD_FAILURE() << "no error";
    } catch (const std::filesystem::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(e.path1(), file);
    }
}
