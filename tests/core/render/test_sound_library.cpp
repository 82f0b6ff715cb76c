/*
 * Checks a catalogue of named, synthesised sounds by measuring their samples, then checks the WAV
 * files made from them. The measuring helpers turn samples into a power spectrum or a level over a
 * time span, and the tests compare these numbers with bounds that suit the sound's name. The file
 * tests work in temporary folders and compare what lands on disk with bytes built independently
 * from the same samples. They cover reuse, repair, simultaneous calls and refusal, and the last
 * one changes the process environment and puts it back at its end.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "KestruneCore/analysis/WAVWriter.h"
#include "KestruneCore/media/AudioDecoder.h"
#include "KestruneCore/render/SoundLibrary.h"
#include "KestruneCore/render/SoundSynth.h"

namespace SoundLibrary = kestrune::SoundLibrary;
namespace SoundSynth = kestrune::SoundSynth;

namespace {

// The helpers below turn seconds into sample indexes and bins into Hz with this one value, so
// samples made at another rate would be measured wrongly.
constexpr double rate = 48000.0;

std::vector<float> samplesOf(const std::string& name) {
    const auto sound = SoundLibrary::sound(name, rate);
    // Throwing instead of returning an empty vector makes a misspelled name in a test fail at
    // once, not as an odd measurement later.
    if (!sound) throw std::runtime_error("no sound " + name);
    return sound->samples;
}

/// Power spectrum of samples[from, to) (zero-padded to a power of two), by an iterative radix-2 FFT.
std::vector<double> powerSpectrum(const std::vector<float>& samples, std::size_t from, std::size_t to) {
    // Clamping lets callers pass a huge end to mean the end of the sound.
    to = std::min(to, samples.size());
    // An empty range gives one zero bin, so binHz never divides by zero for it.
    if (to <= from) return std::vector<double>(1, 0.0);
    std::size_t n = 1;
    while (n < to - from) n <<= 1;
    std::vector<std::complex<double>> x(n);
    for (std::size_t i = from; i < to; ++i) x[i - from] = samples[i];
    // Puts the input into bit-reversed order, which the in-place butterflies need. j is i with its
    // bits mirrored, counted up from the top bit: for n = 8, i = 1, 2, 3 gives j = 4, 2, 6.
    // Swapping only when i < j exchanges a pair once; without the test the second visit would undo
    // the first.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    // Merges transforms of half the length into ones of length len, doubling until a single one
    // spans all n values. The factor wk starts at 1 for each block and turns by w at each step.
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * std::numbers::pi / static_cast<double>(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> wk = 1;
            for (std::size_t k = 0; k < len / 2; ++k, wk *= w) {
                // Both values are taken before either place is overwritten, because the sum and
                // the difference need the old pair.
                const auto a = x[i + k], b = x[i + k + len / 2] * wk;
                x[i + k] = a + b, x[i + k + len / 2] = a - b;
            }
        }
    }
    // The input is real, so the upper half of the spectrum mirrors the lower one and is dropped.
    std::vector<double> power(n / 2);
    for (std::size_t k = 0; k < n / 2; ++k) power[k] = std::norm(x[k]);
    return power;
}

// The power vector holds half the transform's length, hence the factor 2. For example, 9600
// samples are padded to 16384, giving 8192 bins of 48000 / 16384, about 2.93 Hz each.
double binHz(const std::vector<double>& power) {
    return rate / (2.0 * static_cast<double>(power.size()));
}

/// Power-weighted mean frequency of samples between two times, Hz.
double centroid(const std::vector<float>& s, double from = 0, double to = 1e9) {
    // The default end of 1e9 s would be 4.8e13 samples; capping the product at 1e9 keeps the
    // conversion in range even for a 32-bit size_t, and powerSpectrum then clamps to the real
    // length.
    const auto p = powerSpectrum(s, static_cast<std::size_t>(from * rate),
                                 static_cast<std::size_t>(std::min(to * rate, 1e9)));
    double sum = 0, weighted = 0;
    for (std::size_t k = 0; k < p.size(); ++k)
        sum += p[k], weighted += p[k] * static_cast<double>(k) * binHz(p);
    // Silence gives 0 / 0, which is NaN, and NaN fails both the lower and the upper bound of a
    // check.
    return weighted / sum;
}

/// The frequency of the strongest bin between two times, Hz.
double dominant(const std::vector<float>& s, double from = 0, double to = 1e9) {
    const auto p = powerSpectrum(s, static_cast<std::size_t>(from * rate),
                                 static_cast<std::size_t>(std::min(to * rate, 1e9)));
    return static_cast<double>(std::max_element(p.begin(), p.end()) - p.begin()) * binHz(p);
}

/// How far the strongest bin stands above the mean bin: large for a tone, small for noise.
double peakiness(const std::vector<float>& s) {
    const auto p = powerSpectrum(s, 0, s.size());
    double sum = 0;
    for (double v : p) sum += v;
    // Dividing by the mean makes the figure independent of loudness. A flat spectrum gives 1, and
    // a single bin holding all the power gives the number of bins, so the possible range grows
    // with the sound's length.
    return *std::max_element(p.begin(), p.end()) / (sum / static_cast<double>(p.size()));
}

double rms(const std::vector<float>& s, double from = 0, double to = 1e9) {
    const auto a = static_cast<std::size_t>(from * rate);
    const auto b = std::min(s.size(), static_cast<std::size_t>(std::min(to * rate, 1e9)));
    double sum = 0;
    for (std::size_t i = a; i < b; ++i) sum += static_cast<double>(s[i]) * s[i];
    // The indexes are unsigned, so b > a is tested before subtracting; a span that starts past the
    // end counts as silent.
    return b > a ? std::sqrt(sum / static_cast<double>(b - a)) : 0.0;
}

/// The start time of the loudest 5 ms window, as a fraction of the sound's length.
double loudestAt(const std::vector<float>& s) {
    const double length = static_cast<double>(s.size()) / rate;
    // Starting below zero makes the first window win even in silence, and the strict comparison
    // below keeps the earliest of equally loud windows.
    double best = -1, at = 0;
    // Windows overlap by half, so a short burst that straddles the edge of one lies well inside
    // the next. A sound shorter than 5 ms has no window and yields 0.
    for (double t = 0; t + 0.005 <= length; t += 0.0025) {
        const double r = rms(s, t, t + 0.005);
        if (r > best) best = r, at = t;
    }
    return at / length;
}

double seconds(const std::vector<float>& s) {
    return static_cast<double>(s.size()) / rate;
}

}  // namespace

// Fixes the catalogue's size, its first and last two names and the order of its categories, so a
// sound added, removed or moved at the ends shows up here.
TEST(SoundLibrary, CatalogueNamesAndTitles) {
    const auto& names = SoundLibrary::all();
    ASSERT_EQ(names.size(), 24u);
    EXPECT_EQ(names[0], "whoosh");
    EXPECT_EQ(names[1], "whoosh-soft");
    EXPECT_EQ(names[22], "toggle-on");
    EXPECT_EQ(names[23], "toggle-off");
    std::vector<std::string> titles;
    for (const auto& c : SoundLibrary::categories()) titles.push_back(c.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Whooshes", "Swipes", "Pops", "Clicks", "Keys", "Thuds",
                                                "Chimes", "Switches"}));

    // Titles are not always the capitalised name: "type" is shown as "Key" and "toggle-off" as
    // "Switch off". A name outside the catalogue still gets a title, its own name capitalised, and
    // an empty name stays empty.
    const std::pair<const char*, const char*> shown[] = {
        {"type", "Key"},          {"ding", "Ding"}, {"success", "Success"},
        {"whoosh", "Whoosh"},     {"tap", "Tap"},   {"toggle-off", "Switch off"},
        {"pop-high", "High pop"}, {"", ""},         {"unknown", "Unknown"},
    };
    for (const auto& [name, title] : shown) EXPECT_EQ(SoundLibrary::title(name), title) << name;
}

TEST(SoundLibrary, OnlyCatalogueNamesAreServed) {
    // Matching has to be exact: a capital, an extension, a path or trailing white space around a
    // real name makes it a different, unknown one.
    for (const char* name : {"", "Whoosh", "pop.wav", "../pop", "../../../../etc/passwd", "/tmp/pop",
                             "Sounds/pop", "pop ", "pop\n", "unknown"}) {
        EXPECT_FALSE(SoundLibrary::contains(name)) << name;
        EXPECT_FALSE(SoundLibrary::sound(name, rate).has_value()) << name;
    }
    // An unknown name is an ordinary empty answer, but a rate of zero or NaN with a known name is
    // a caller's error and throws.
    EXPECT_THROW(SoundLibrary::sound("pop", 0), std::invalid_argument);
    EXPECT_THROW(SoundLibrary::sound("pop", std::nan("")), std::invalid_argument);
}

TEST(SoundLibrary, EverySoundIsAudibleOfItsLengthAndEndsInSilence) {
    for (const std::string& name : SoundLibrary::all()) {
        SCOPED_TRACE(name);
        const auto sound = SoundLibrary::sound(name, rate);
        ASSERT_TRUE(sound.has_value());
        const auto& s = sound->samples;
        const auto length = SoundSynth::seconds(name);
        ASSERT_TRUE(length.has_value());
        // The length in seconds is rounded to whole samples, so the synthesiser's stated length
        // and the rendered size must agree exactly.
        EXPECT_EQ(s.size(), static_cast<std::size_t>(std::round(*length * rate)));
        EXPECT_GT(rms(s), 0.01);
        // Starting at exactly zero and ending close to it matters because a jump from or to
        // silence is heard as a click.
        EXPECT_EQ(s.front(), 0.0f);
        EXPECT_LT(std::fabs(s.back()), 1e-3f);
        // ASSERT stops at the first bad sample, where EXPECT could report thousands. The finite
        // test is needed besides the range, to name NaN as a failure in its own right.
        for (float v : s) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= 1.0f);
        EXPECT_EQ(sound->peak, SoundLibrary::peakIndex(s));
        // The peak is an index into the samples, so this reads the level there, whatever its sign.
        EXPECT_GT(std::fabs(s[sound->peak]), 0.3f);
    }
}

// Ties each name to measurable traits: where the loudest moment lies, how noisy or tonal the
// spectrum is, and between which frequencies its centroid falls.
TEST(SoundLibrary, EachSoundFitsItsName) {
    using Check = std::function<void(const std::vector<float>&)>;
    const Check swells = [](const auto& s) {
        // loudestAt gives a fraction of the length, so in a sound of 0.5 s the loudest window has
        // to start after 0.15 s.
        EXPECT_GT(loudestAt(s), 0.3) << "a whoosh swells, it is not struck";
    };
    const Check struck = [](const auto& s) {
        // Multiplying the fraction by the length turns it back into seconds: the loudest window
        // starts within the first 15 ms, however long the sound is.
        EXPECT_LT(loudestAt(s) * seconds(s), 0.015) << "struck at once";
        EXPECT_LT(rms(s, seconds(s) / 2), 0.25 * rms(s, 0, seconds(s) / 2)) << "and dies away";
    };
    const Check noisy = [](const auto& s) {
        // The limits here and in the tonal check leave a gap from 200 to 1000, so a sound in
        // between counts as neither noise nor a tone.
        EXPECT_LT(peakiness(s), 200.0) << "noise spreads over many bins";
    };
    const Check tonal = [](const auto& s) { EXPECT_GT(peakiness(s), 1000.0) << "a bell rings at its pitch"; };
    const Check rings = [](const auto& s) {
        EXPECT_GE(seconds(s), 1.0);
        EXPECT_GT(dominant(s), 700.0);
        // The last fifth has to be below a tenth of the level of the first 0.3 s, so the ring has
        // faded before the samples stop.
        EXPECT_LT(rms(s, seconds(s) * 0.8), 0.1 * rms(s, 0, 0.3));
    };
    const Check twoClicks = [](const auto& s) {
        // Compares the level just after 40 ms with the level just before it. A single decaying
        // click would be quieter in the later window, so a rise by half means a new strike.
        EXPECT_GT(rms(s, 0.040, 0.050), 1.5 * rms(s, 0.030, 0.039)) << "a second click 40 to 45 ms in";
    };
    auto centroidBetween = [](double low, double high) {
        // The bounds are captured by value because the returned check runs long after this call
        // has ended.
        return Check([low, high](const auto& s) {
            EXPECT_GT(centroid(s), low);
            EXPECT_LT(centroid(s), high);
        });
    };
    // One row per sound. Direction is tested by comparing centroids within a sound: swipe-up needs
    // its span from 0.23 to 0.35 s above twice that of its first 0.12 s, and swipe-down the
    // reverse. The toggles do the same on either side of 0.04 s, with a factor of 1.5.
    const struct {
        const char* name;
        std::vector<Check> checks;
    } table[] = {
        {"whoosh", {swells, noisy, centroidBetween(500, 3000)}},
        {"whoosh-soft", {swells, noisy, centroidBetween(300, 1500)}},
        {"whoosh-quick",
         {swells, noisy, centroidBetween(800, 5000), [](const auto& s) { EXPECT_LT(seconds(s), 0.4); }}},
        {"whoosh-deep", {swells, centroidBetween(50, 500)}},
        {"swipe", {noisy, centroidBetween(2000, 8000)}},
        {"swipe-up",
         {noisy, [](const auto& s) { EXPECT_GT(centroid(s, 0.23, 0.35), 2 * centroid(s, 0, 0.12)); }}},
        {"swipe-down",
         {noisy, [](const auto& s) { EXPECT_GT(centroid(s, 0, 0.12), 2 * centroid(s, 0.23, 0.35)); }}},
        {"pop", {struck, centroidBetween(200, 1500)}},
        {"pop-high", {struck, centroidBetween(600, 3000)}},
        {"pop-soft", {struck, centroidBetween(150, 1000)}},
        {"click", {struck, centroidBetween(2000, 12000), [](const auto& s) { EXPECT_LE(seconds(s), 0.05); }}},
        {"click-soft",
         {struck, centroidBetween(700, 4000), [](const auto& s) { EXPECT_LE(seconds(s), 0.05); }}},
        {"tap", {struck, centroidBetween(700, 4000), [](const auto& s) { EXPECT_LE(seconds(s), 0.1); }}},
        {"tick", {struck, centroidBetween(4000, 12000), [](const auto& s) { EXPECT_LE(seconds(s), 0.04); }}},
        {"type", {twoClicks, centroidBetween(300, 5000)}},
        {"type-soft", {twoClicks, centroidBetween(100, 2500)}},
        {"thud", {struck, centroidBetween(30, 250)}},
        {"thud-deep", {struck, centroidBetween(20, 150)}},
        {"thud-soft", {struck, centroidBetween(30, 250)}},
        {"ding", {tonal, rings}},
        {"chime", {tonal, rings}},
        {"success",
         {rings,
          [](const auto& s) { EXPECT_GT(dominant(s, 0.3, 1.0), 1.3 * dominant(s, 0, 0.08)) << "rises"; }}},
        {"toggle-on",
         {twoClicks, [](const auto& s) { EXPECT_GT(centroid(s, 0.04, 0.09), 1.5 * centroid(s, 0, 0.04)); }}},
        {"toggle-off",
         {twoClicks, [](const auto& s) { EXPECT_GT(centroid(s, 0, 0.04), 1.5 * centroid(s, 0.04, 0.09)); }}},
    };
    // A sound added to the catalogue without a row here fails on the count, and a row with an
    // unknown name makes samplesOf throw.
    ASSERT_EQ(std::size(table), SoundLibrary::all().size());
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        const auto s = samplesOf(row.name);
        for (const Check& check : row.checks) check(s);
    }

    // Soft ones are quieter than their plain kin, deep ones lower.
    for (const auto& [plain, soft] : {std::pair{"whoosh", "whoosh-soft"},
                                      {"pop", "pop-soft"},
                                      {"click", "click-soft"},
                                      {"type", "type-soft"},
                                      {"thud", "thud-soft"}})
        EXPECT_LT(rms(samplesOf(soft)), 0.7 * rms(samplesOf(plain))) << soft;
    // Pitch is compared between relatives as well as against fixed bounds, because the ranges in
    // the table overlap and would let a deep sound sit above its plain one.
    EXPECT_LT(centroid(samplesOf("whoosh-deep")), 0.5 * centroid(samplesOf("whoosh")));
    EXPECT_LT(centroid(samplesOf("thud-deep")), centroid(samplesOf("thud")));
    EXPECT_GT(centroid(samplesOf("pop-high")), 1.5 * centroid(samplesOf("pop")));
}

TEST(SoundLibrary, CachedPerNameAndRate) {
    // The key writes the rate with one decimal even when it is whole, so rates that differ by half
    // a hertz stay apart.
    EXPECT_EQ(SoundLibrary::cacheKey("pop", 48000), "pop@48000.0");
    EXPECT_EQ(SoundLibrary::cacheKey("pop", 22050.5), "pop@22050.5");
    const auto at48 = SoundLibrary::sound("chime", 48000);
    const auto at16 = SoundLibrary::sound("chime", 16000);
    ASSERT_TRUE(at48 && at16);
    // Both sizes are the same 1.8 s: 86400 / 48000 and 28800 / 16000. A cache that ignored the
    // rate would return one size for both.
    EXPECT_EQ(at48->samples.size(), 86400u);
    EXPECT_EQ(at16->samples.size(), 28800u);
    EXPECT_EQ(*SoundLibrary::sound("chime", 48000), *at48);

    // Several tasks asking at once all get the same sound.
    std::vector<std::optional<SoundLibrary::Sound>> got(8);
    std::vector<std::thread> threads;
    // The vector has its full size before the threads start, and each thread writes its own
    // element, so no lock is needed. The index is captured by value because the loop goes on
    // changing it.
    for (std::size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&got, i] { got[i] = SoundLibrary::sound("whoosh-deep", 44100); });
    // Joining first makes the results complete and visible before they are compared.
    for (auto& t : threads) t.join();
    for (const auto& g : got) EXPECT_EQ(g, got.front());
}

TEST(SoundLibrary, PeakIsTheFirstLoudestSample) {
    // Empty input also gives 0, so the result is a valid index only when there are samples.
    EXPECT_EQ(SoundLibrary::peakIndex({}), 0u);
    EXPECT_EQ(SoundLibrary::peakIndex({0, 0, 0}), 0u);
    // -0.5 and 0.5 are equally loud; the sign is ignored and the earlier index wins.
    EXPECT_EQ(SoundLibrary::peakIndex({0.1f, -0.5f, 0.2f, 0.5f}), 1u);
    EXPECT_EQ(SoundLibrary::peakIndex({0.1f, 0.3f, -0.9f}), 2u);
}

namespace {

namespace fs = std::filesystem;

/// A fresh, empty folder under the temporary folder, removed with the object.
class TemporaryFolder {
public:
    // Only picks and clears a path; the folder itself is not created, and one test relies on it
    // staying absent. The process id keeps parallel test processes apart, and the serial number
    // keeps objects within one process apart.
    TemporaryFolder() {
        static int serial = 0;
        path_ = fs::temp_directory_path() /
                ("kestrune-sounds-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        // Process ids are reused, so a folder of the same name may remain from a run that ended
        // early.
        fs::remove_all(path_);
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        // The overload with an error code does not report failures by throwing; an exception
        // leaving a destructor would end the program.
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string contentOf(const fs::path& file) {
    // Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty
    // string, which differs from any sound file.
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// The bytes a sound's file must hold.
std::string expectedFile(const std::string& name) {
    // samplesOf renders at the constant rate above, so these bytes describe the sound properly
    // only while fileRate is that same rate.
    const auto bytes = kestrune::wavBytes({SoundLibrary::fileRate, samplesOf(name)}, 0, std::nullopt);
    return {bytes.begin(), bytes.end()};
}

void writeFile(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    // The unnamed stream is destroyed at the end of the statement, so the content is flushed and
    // closed before a caller sets the file's time.
    std::ofstream(file, std::ios::binary) << content;
}

/// Everything in `folder` but the sound files themselves (left-over temporary files).
std::vector<std::string> strays(const fs::path& folder) {
    std::vector<std::string> out;
    // The folder has to exist, as the iterator throws otherwise.
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() != ".wav") out.push_back(entry.path().filename().string());
    return out;
}

// An old time makes a rewrite visible: a file written again gets the present time, while one
// written moments ago could carry an equal stamp on a coarse clock.
const auto anHourAgo = [] { return fs::file_time_type::clock::now() - std::chrono::hours(1); };

}  // namespace

TEST(SoundLibraryFiles, EachSoundIsWrittenOnceAsAWAVFileOfItsSamples) {
    const TemporaryFolder folder;
    for (const std::string& name : SoundLibrary::all()) {
        const auto file = SoundLibrary::url(name, folder.path());
        ASSERT_TRUE(file) << name;
        EXPECT_EQ(*file, folder.path() / (name + ".wav"));
        ASSERT_TRUE(fs::is_regular_file(*file)) << name;
        const std::vector<float> want = samplesOf(name);
        const kestrune::MonoAudio got = kestrune::AudioDecoder::decode(*file, SoundLibrary::fileRate);
        // The sizes must match before the loop below indexes both vectors.
        ASSERT_EQ(got.samples.size(), want.size()) << name;
        float worst = 0;
        for (std::size_t i = 0; i < want.size(); ++i)
            worst = std::max(worst, std::fabs(got.samples[i] - want[i]));
        // The tolerance is two and a half steps of a 16-bit sample, about 0.000076, which leaves
        // room for rounding on writing and reading.
        EXPECT_LT(worst, 2.5f / 32767) << name;  // 16-bit samples
    }
    EXPECT_EQ(strays(folder.path()), std::vector<std::string>{});

    // A second call finds the file in place and leaves it alone.
    const fs::path pop = folder.path() / "pop.wav";
    fs::last_write_time(pop, anHourAgo());
    // The time is read back because the file system may store it more coarsely than it was set.
    const auto stamp = fs::last_write_time(pop);
    EXPECT_EQ(SoundLibrary::url("pop", folder.path()), pop);
    EXPECT_EQ(fs::last_write_time(pop), stamp);

    // A file that went away is made again.
    fs::remove(pop);
    // This name was already served twice from this folder, so an answer remembered from those
    // calls is not enough: the file has to be on disk again.
    EXPECT_EQ(SoundLibrary::url("pop", folder.path()), pop);
    EXPECT_EQ(contentOf(pop), expectedFile("pop"));
}

TEST(SoundLibraryFiles, AFileLeftByAnotherRunIsKeptWhenWholeAndReplacedOtherwise) {
    const std::string good = expectedFile("tick");
    std::string changed = good;
    // Changes a single byte and keeps the size, so a check of the length alone would accept this
    // file. XOR with a non-zero value always gives a different byte.
    changed[changed.size() / 2] = static_cast<char>(changed[changed.size() / 2] ^ 0x55);
    struct Case {
        const char* what;
        std::string content;
        bool kept;
    };
    const Case cases[] = {
        {"whole", good, true},
        {"changed in the middle", changed, false},
        {"cut short", good.substr(0, good.size() / 3), false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        const TemporaryFolder folder;
        const fs::path file = folder.path() / "tick.wav";
        writeFile(file, c.content);
        fs::last_write_time(file, anHourAgo());
        const auto stamp = fs::last_write_time(file);
        EXPECT_EQ(SoundLibrary::url("tick", folder.path()), file) << c.what;
        // The content has to be right in all cases; the time stamp below then tells a kept file
        // from one written anew with the same bytes.
        EXPECT_EQ(contentOf(file), good) << c.what;
        EXPECT_EQ(fs::last_write_time(file) == stamp, c.kept) << c.what;
    }
}

TEST(SoundLibraryFiles, CallsAtOnceNeverShowAPartialFile) {
    const std::string want = expectedFile("whoosh-deep");
    // Whether a reader meets a half-written file depends on timing, so the race is run three
    // times, each in a fresh folder.
    for (int round = 0; round < 3; ++round) {
        const TemporaryFolder folder;
        const fs::path file = folder.path() / "whoosh-deep.wav";
        std::atomic<bool> done{false};
        std::atomic<int> partial{0};
        std::thread reader([&] {
            while (!done) {
                std::error_code error;
                // The file may be absent while the writers work, but once it can be seen it must
                // already hold all its bytes.
                if (fs::exists(file, error) && contentOf(file) != want) ++partial;
            }
        });
        std::vector<std::thread> writers;
        std::vector<std::optional<fs::path>> got(6);
        for (std::size_t i = 0; i < got.size(); ++i)
            writers.emplace_back([&, i] { got[i] = SoundLibrary::url("whoosh-deep", folder.path()); });
        for (auto& t : writers) t.join();
        // The reader polls until the writers have finished; it is joined before its count is
        // checked and before the folder is removed.
        done = true;
        reader.join();
        for (const auto& g : got) EXPECT_EQ(g, file);
        EXPECT_EQ(partial, 0);
        EXPECT_EQ(contentOf(file), want);
        // With six writers at once, any temporary files they used must be gone as well.
        EXPECT_EQ(strays(folder.path()), std::vector<std::string>{});
    }
}

TEST(SoundLibraryFiles, NamesOutsideTheCatalogueGetNoFileAndAFolderThatCannotBeMadeAClearError) {
    const TemporaryFolder folder;
    for (const char* name : {"", "nope", "../pop", "pop.wav", "POP"}) {
        EXPECT_EQ(SoundLibrary::url(name, folder.path()), std::nullopt) << name;
        EXPECT_EQ(SoundLibrary::url(name), std::nullopt) << name;
    }
    // Refused names must not even create the folder. This has to come before writeFile below,
    // which does create it.
    EXPECT_FALSE(fs::exists(folder.path()));

    writeFile(folder.path() / "plain", "a file, not a folder");
    // A plain file stands where a parent folder is needed, so creating the folder has to fail. The
    // try block is used instead of EXPECT_THROW because the message is examined too: it must name
    // the path at fault.
    try {
        SoundLibrary::url("ding", folder.path() / "plain" / "sounds");
        ADD_FAILURE() << "no error";
    } catch (const fs::filesystem_error& e) {
        EXPECT_NE(std::string(e.what()).find("plain"), std::string::npos) << e.what();
    }
}

TEST(SoundLibraryFiles, TheFolderIsTheUsersCacheFolder) {
    // The values are copied into strings because setenv may invalidate the pointers that getenv
    // returned. The cache pointer is later used only to tell whether the variable was set.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const std::string savedCache = cache ? cache : "";
    ::setenv("HOME", "/home/someone", 1);
    ::setenv("XDG_CACHE_HOME", "/var/cache/someone", 1);
    // Both variables are set here, so this shows that the cache variable takes precedence over the
    // home folder.
    EXPECT_EQ(SoundLibrary::filesFolder(), fs::path("/var/cache/someone/kestrune/sounds"));
    ::setenv("XDG_CACHE_HOME", "relative/cache", 1);  // not absolute: ignored, as XDG says
    EXPECT_EQ(SoundLibrary::filesFolder(), fs::path("/home/someone/.cache/kestrune/sounds"));
    ::unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(SoundLibrary::filesFolder(), fs::path("/home/someone/.cache/kestrune/sounds"));
    ::unsetenv("HOME");
    // With neither variable set there is no place to fall back on, which is an error and not an
    // empty path.
    EXPECT_THROW(SoundLibrary::filesFolder(), std::runtime_error);
    // The name is judged before the folder is needed: an unknown one gives an empty answer even
    // now, when asking for the folder throws.
    EXPECT_EQ(SoundLibrary::url("not-a-sound"), std::nullopt);

    // The folder named by the environment is the one the files go into.
    const TemporaryFolder folder;
    ::setenv("XDG_CACHE_HOME", folder.path().c_str(), 1);
    // The environment belongs to the whole process, so it must be restored below. The checks here
    // are EXPECT, since a failing ASSERT would return before that.
    EXPECT_EQ(SoundLibrary::url("tap"), folder.path() / "kestrune" / "sounds" / "tap.wav");
    EXPECT_TRUE(fs::is_regular_file(folder.path() / "kestrune" / "sounds" / "tap.wav"));

    ::setenv("HOME", home.c_str(), 1);
    if (cache)
        ::setenv("XDG_CACHE_HOME", savedCache.c_str(), 1);
    else
        ::unsetenv("XDG_CACHE_HOME");
}
