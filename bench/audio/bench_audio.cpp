// Integrated loudness of ten minutes of stereo sound at 48 kHz (speech-like noise plus tones) by our
// Loudness and by libebur128 in the same run, with both values and both times; then the mix of a 60 s edit
// of 10 pieces, 2 audio tracks and 5 built-in sounds from clips the ffmpeg command makes.
#include <ebur128.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <numbers>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "KestruneCore/render/Loudness.h"
#include "KestruneCore/render/VoiceBuilder.h"

// Two benches run one after the other from main and share bestMs for their timings. The first
// synthesises two channels in memory and hands the same samples to both loudness meters, once as
// separate spans and once interleaved. The second renders media files into a temporary folder,
// describes an edit over them, and times VoiceBuilder as a whole and in its two stages. Failures
// in the helpers are thrown as exceptions, which main turns into a message and exit code 1. The
// environment declared here is passed on to the ffmpeg child process.
extern char** environ;

namespace Loudness = kestrune::Loudness;
using kestrune::EditDocument;
using kestrune::VoiceBuilder;

namespace {

// Sets the length and pitch of the synthesised sound and is passed to Loudness::integrated. The
// libebur128 call and the half-second step in channel() spell out their own numbers, so a new rate
// has to be changed there too.
constexpr double rate = 48000.0;

/// Best wall time of `runs` calls, in milliseconds.
double bestMs(int runs, const std::function<void()>& body) {
    // Starts above any real time, so the first run always replaces it; with zero runs this value
    // itself would be returned. The minimum is kept because interruptions by other processes only
    // ever add time.
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        body();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

/// One channel: noise whose level changes every half second (a quarter of the stretches near silence) over
/// two slowly swelling tones.
std::vector<float> channel(unsigned seed, double seconds, double hz1, double hz2) {
    // A fixed seed gives the same noise on each run of the program, so loudness values can be
    // compared between runs. The two channels use different seeds and so do not carry the same
    // noise.
    std::mt19937 gen(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::uniform_real_distribution<float> level(0.0f, 1.0f);
    std::vector<float> out(static_cast<std::size_t>(seconds * rate));
    // Replaced at the first sample, since 0 % 24000 is 0.
    float gain = 0.1f;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (i % 24000 == 0) {
            const float pick = level(gen);
            // A pick of 0.1 gives the near-silent 0.0005, while a pick of 0.8 gives 0.2; the
            // louder stretches lie between 0.0625 and 0.25.
            gain = pick < 0.25f ? 0.0005f : pick * 0.25f;
        }
        const double t = static_cast<double>(i) / rate;
        // The first tone swells between 0 and 0.1 over a 10 s cycle; the second keeps a steady
        // 0.03.
        const double tones = 0.05 * (1 + std::sin(2 * std::numbers::pi * 0.1 * t)) * std::sin(2 * std::numbers::pi * hz1 * t) +
                             0.03 * std::sin(2 * std::numbers::pi * hz2 * t);
        // Gaussian noise has no upper bound: at gain 0.25 a value of 4 already reaches full scale
        // before the tones are added, hence the clamp.
        out[i] = std::clamp(static_cast<float>(gain * noise(gen) + tones), -1.0f, 1.0f);
    }
    return out;
}

double ebur128Loudness(const std::vector<float>& interleaved, unsigned channels) {
    // The state is created and freed within each call, so a repeated run starts with no history
    // and its time includes the setup.
    ebur128_state* st = ebur128_init(channels, 48000, EBUR128_MODE_I);
    if (!st) throw std::runtime_error("ebur128_init failed");
    // The library counts frames, not samples: 57,600,000 interleaved values in two channels are
    // 28,800,000 frames.
    ebur128_add_frames_float(st, interleaved.data(), interleaved.size() / channels);
    double out = 0;
    ebur128_loudness_global(st, &out);
    ebur128_destroy(&st);
    return out;
}

void ffmpeg(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"ffmpeg", "-y", "-hide_banner", "-loglevel", "error"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> args;
    // These pointers lead into the strings of argv, which must therefore stay alive and unchanged
    // until the spawn. The null pointer added after them ends the list for the child.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    // Looks ffmpeg up on PATH and starts it without a shell, so quotes and bars in the arguments
    // reach ffmpeg's own filter parser untouched.
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, args.data(), environ) != 0) throw std::runtime_error("cannot run ffmpeg");
    int status = 0;
    // A signal can interrupt the wait before the child has ended; only then is it repeated.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) throw std::runtime_error("waitpid failed");
    // A child killed by a signal has no exit code, so it is caught by the first test.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("ffmpeg failed");
}

void loudnessBench() {
    const double seconds = 600;
    std::printf("building %.0f s of stereo 48 kHz sound...\n", seconds);
    const std::vector<float> left = channel(1, seconds, 220, 997);
    const std::vector<float> right = channel(2, seconds, 330, 1500);
    std::vector<float> interleaved(left.size() * 2);
    // Interleaving happens before the clocks start, so libebur128 is not charged for it.
    for (std::size_t i = 0; i < left.size(); ++i) interleaved[2 * i] = left[i], interleaved[2 * i + 1] = right[i];

    double ours = 0, reference = 0;
    const std::span<const float> channels[] = {left, right};
    const double oursMs = bestMs(5, [&] { ours = Loudness::integrated(channels, rate); });
    const double referenceMs = bestMs(5, [&] { reference = ebur128Loudness(interleaved, 2); });
    std::printf("loudness, 10 min stereo 48 kHz:\n");
    std::printf("  Loudness::integrated  %9.4f LUFS  %8.1f ms\n", ours, oursMs);
    std::printf("  libebur128 (mode I)   %9.4f LUFS  %8.1f ms\n", reference, referenceMs);
    // A ratio below 1 means ours was faster: 80 ms against 100 ms prints 0.80.
    std::printf("  difference %.6f LU (goal < 0.05); time ratio ours/libebur128 %.2f (goal <= 1)\n",
                std::fabs(ours - reference), oursMs / referenceMs);
}

void mixBench() {
    // A writable array, because mkdtemp replaces the X characters in place with the name it
    // created.
    char pattern[] = "/tmp/kestrune-bench-audio-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
    const std::filesystem::path folder = pattern;
    // Maps the clip ids used in the document below to their files; the ids must match on both
    // sides.
    std::map<std::string, std::filesystem::path> media;
    std::printf("making clips with ffmpeg...\n");
    // Four video clips of 20 s with stereo AAC (voice-like tones that come and go), two music beds of 60 s.
    for (int i = 0; i < 4; ++i) {
        const std::string id = "clip" + std::to_string(i);
        const auto file = folder / (id + ".mp4");
        const std::string hz = std::to_string(180 + 40 * i);
        // The gt() term is 1 for half of each 0.77 s cycle, so the level jumps between 0.4 and
        // 0.1. The bar separates the two channels, which carry the same tone.
        ffmpeg({"-f", "lavfi", "-i", "color=c=gray:s=160x90:r=30:d=20", "-f", "lavfi", "-i",
                "aevalsrc='(0.1+0.3*gt(sin(2*PI*1.3*t)\\,0))*sin(2*PI*" + hz + "*t)|(0.1+0.3*gt(sin(2*PI*1.3*t)\\,0))*sin(2*PI*" + hz +
                    "*t)':s=48000:d=20",
                "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest", file.string()});
        media[id] = file;
    }
    for (int i = 0; i < 2; ++i) {
        const std::string id = "music" + std::to_string(i);
        const auto file = folder / (id + ".m4a");
        // The beds are made at 44.1 kHz, unlike the 48 kHz clips, and their one channel is doubled
        // by "-ac 2".
        ffmpeg({"-f", "lavfi", "-i", "aevalsrc='0.2*sin(2*PI*" + std::to_string(110 * (i + 2)) + "*t)*(0.6+0.4*sin(2*PI*2*t))':s=44100:d=60",
                "-ac", "2", "-c:a", "aac", file.string()});
        media[id] = file;
    }

    EditDocument doc;
    for (int i = 0; i < 10; ++i) {
        EditDocument::Piece p;
        p.clip = "clip" + std::to_string(i % 4);
        // Pieces start at 1, 4 or 7 s and last 6 s, so the latest ends at 13 s, inside the 20 s
        // clips; ten of them make the 60 s.
        p.in = 1.0 + (i % 3) * 3.0;
        p.out = p.in + 6.0;
        doc.pieces.push_back(p);
    }
    for (int i = 0; i < 2; ++i) {
        EditDocument::AudioTrack t;
        t.clip = "music" + std::to_string(i);
        t.from = i * 10.0;
        t.gainDb = -10;
        doc.audio.tracks.push_back(t);
    }
    // The last four times are multiples of the 6 s piece length, and 5.9 falls just before the
    // first one.
    for (const auto& [name, at] : std::vector<std::pair<std::string, double>>{
             {"whoosh", 5.9}, {"pop", 12.0}, {"ding", 30.0}, {"thud", 42.0}, {"swipe-up", 54.0}}) {
        EditDocument::Sound s;
        s.sound = name, s.at = at;
        doc.audio.sounds.push_back(s);
    }

    const VoiceBuilder builder{doc, VoiceBuilder::mediaLookup(media)};
    VoiceBuilder::Mix mix;
    const double mixMs = bestMs(5, [&] { mix = builder.mix(); });
    VoiceBuilder::Voice voice;
    const double voiceMs = bestMs(5, [&] { voice = builder.voice(); });
    // Works on the voice left by the last run above, so it has to come after it. Each figure is
    // the best of its own five runs, so the two stages need not add up exactly to the whole mix.
    const double normaliseMs = bestMs(5, [&] { VoiceBuilder::normalised(voice, doc.audio); });
    std::printf("mix of a 60 s edit (10 pieces from 4 clips, 2 tracks, 5 sounds):\n");
    std::printf("  whole mix %8.1f ms  (decode, level and add %.1f ms; normalise %.1f ms)\n", mixMs, voiceMs, normaliseMs);
    std::printf("  %zu samples, %.2f LUFS, limiter touched %.3f\n", mix.samples.size(), mix.lufs, mix.limiterTouched);
    std::filesystem::remove_all(folder);
}

}  // namespace

int main() {
    try {
        // Needs no outside program, so its figures are already printed if ffmpeg turns out to be
        // missing.
        loudnessBench();
        mixBench();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_audio: %s\n", e.what());
        return 1;
    }
    return 0;
}
