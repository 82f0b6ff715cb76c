// Analyses a 60-second portrait phone clip (1080x1920, 30 fps) with every stage: speech from espeak-ng
// on its sound and moving text on its picture. Prints the seconds of each stage and the whole run, and
// the run's time as a ratio to the clip's duration (the goal is at most 0.3 on eight cores).
//
// Usage: bench_analysis [clip]   (a clip that does not exist yet is made there with ffmpeg and kept;
// without an argument it is made in a temporary folder and removed)
#include <unistd.h>

#include <sys/resource.h>

#include <chrono>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "KestruneCore/analysis/ClipAnalyzer.h"
#include "bench/BenchMachine.h"
#include "bench/analysis/BenchProcess.h"

namespace {

constexpr double seconds = 60;

using kestrune::bench::peakMegabytes;
using kestrune::bench::processorSeconds;
using kestrune::bench::run;

// A minute of speech over a dark picture whose caption drifts down the screen and a counter that changes
// every second.
void makeClip(const std::filesystem::path& clip, const std::filesystem::path& folder) {
    const auto voice = folder / "voice.wav";
    const std::string words =
        "Welcome back to the channel. Today we are walking through the old harbour market, where the fishing "
        "boats come in every morning before sunrise. The stalls open at six, and by seven the whole square "
        "is full of people buying bread, cheese, fruit and fresh fish. Over there you can see the clock "
        "tower, which was built more than two hundred years ago. Let us go and look at the view from the "
        "top. It is a long climb, about three hundred steps, but the view over the bay is worth every one of "
        "them. On a clear day you can see the islands and the lighthouse at the end of the point. When we "
        "come back down we will try the famous fish soup at the little place on the corner. Thanks for "
        "watching, and see you in the next video.";
    if (!run({"espeak-ng", "-v", "en-us", "-s", "150", "-w", voice.string(), words}))
        throw std::runtime_error("espeak-ng could not speak");
    const std::string picture = kestrune::bench::harbourPicture();
    if (!run({"ffmpeg", "-nostdin", "-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", picture, "-i",
              voice.string(), "-af", "apad", "-t", "60", "-c:v", "libx264", "-preset", "veryfast", "-g", "30",
              "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "-ac", "2", clip.string()}))
        throw std::runtime_error("ffmpeg could not make the clip");
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    namespace ClipAnalyzer = kestrune::ClipAnalyzer;
    const fs::path folder = fs::temp_directory_path() / ("bench_analysis_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    int status = 0;
    try {
        const fs::path clip = argc > 1 ? fs::path(argv[1]) : folder / "harbour.mp4";
        if (!fs::exists(clip)) {
            std::printf("making the %.0f s 1080x1920 clip...\n", seconds);
            std::fflush(stdout);
            makeClip(clip, folder);
        }
        const auto start = std::chrono::steady_clock::now();
        // Processor seconds per stage, from its start report to its end report, beside the wall clock.
        std::map<ClipAnalyzer::Stage, double> started, processor, peak;
        const auto progress = [&](ClipAnalyzer::Stage stage, double fraction) {
            if (fraction == 0) started[stage] = processorSeconds();
            if (fraction == 1) {
                processor[stage] = processorSeconds() - started[stage];
                peak[stage] = peakMegabytes();
            }
        };
        const double processorStart = processorSeconds();
        const kestrune::ClipAnalysis record = ClipAnalyzer::analyze(clip, "bench", folder / "project", {}, progress);
        const double processorTotal = processorSeconds() - processorStart;
        const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (const ClipAnalyzer::Stage stage : ClipAnalyzer::allStages()) {
            const auto key = std::string(ClipAnalyzer::rawValue(stage));
            const auto found = record.timings.find(key);
            if (found == record.timings.end())
                std::printf("%-12s  (not run)\n", key.c_str());
            else
                std::printf("%-12s %7.2f s   (processor %7.2f s, peak memory %4.0f MB)\n", key.c_str(),
                            found->second, processor[stage], peak[stage]);
        }
        if (record.timings.count("transcript_error")) std::printf("transcript failed\n");
        std::printf(
            "%-12s %7.2f s   (processor %7.2f s) for %.2f s of clip: %.2fx its duration (goal on eight cores: at "
            "most 0.3x)\n",
            "total", total, processorTotal, record.duration, total / record.duration);
        double load[3] = {0, 0, 0};
        if (getloadavg(load, 3) > 0) std::printf("machine load average %.1f over the last minute\n", load[0]);
        std::printf("%s\n", kestrune::bench::processorLine().c_str());
        std::printf("words %zu, face samples %zu, label frames %zu, moments %zu, proxy %s\n",
                    record.transcript ? record.transcript->words.size() : 0,
                    record.faces ? record.faces->samples.size() : 0, record.labels.size(),
                    record.moments ? record.moments->size() : 0, record.proxy ? record.proxy->c_str() : "none");
        for (const auto& frame : record.labels) {
            std::printf("  labels at %.2f:", frame.t);
            for (const auto& w : frame.words) std::printf(" %s", w.w.c_str());
            std::printf("\n");
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_analysis: %s\n", error.what());
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    return status;
}
