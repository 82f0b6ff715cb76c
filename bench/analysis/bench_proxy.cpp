// Makes the 1280x720 proxy of a 60-second portrait phone clip (1080x1920, 30 fps, with sound), alone, as
// the analysis makes it beside its other stages. Prints the seconds, the processor seconds and the ratio to
// the clip's duration, and the peak memory.
//
// Usage: bench_proxy [clip] [runs] [proxy]   (a clip that does not exist yet is made there with ffmpeg and
// kept; without an argument it is made in a temporary folder and removed. The proxy is kept where `proxy`
// says, to compare it with another build's)
#include <unistd.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "KestruneCore/media/ProxyMaker.h"
#include "bench/BenchMachine.h"
#include "bench/analysis/BenchProcess.h"

namespace {

constexpr double seconds = 60;

using kestrune::bench::peakMegabytes;
using kestrune::bench::processorSeconds;

// A minute of a tone over a dark picture with moving captions and a counter, as phones film it.
void makeClip(const std::filesystem::path& clip) {
    const std::string picture = kestrune::bench::harbourPicture();
    if (!kestrune::bench::run({"ffmpeg", "-nostdin", "-y", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                               picture, "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "60",
                               "-c:v", "libx264", "-preset", "veryfast", "-g", "30", "-pix_fmt", "yuv420p", "-c:a",
                               "aac", "-b:a", "128k", "-ac", "2", clip.string()}))
        throw std::runtime_error("ffmpeg could not make the clip");
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("bench_proxy_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    int status = 0;
    try {
        const fs::path clip = argc > 1 ? fs::path(argv[1]) : folder / "harbour.mp4";
        const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
        const fs::path proxy = argc > 3 ? fs::path(argv[3]) : folder / "proxy.mp4";
        if (!fs::exists(clip)) {
            std::printf("making the %.0f s 1080x1920 clip...\n", seconds);
            std::fflush(stdout);
            makeClip(clip);
        }
        for (int i = 0; i < runs; ++i) {
            const double processorStart = processorSeconds();
            const auto start = std::chrono::steady_clock::now();
            kestrune::ProxyMaker::make(clip, proxy, kestrune::ProxyMaker::Preset::preset1280x720, 0);
            const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("proxy %7.2f s   (processor %7.2f s, peak memory %4.0f MB): %.3fx the clip's %.0f s\n", total,
                        processorSeconds() - processorStart, peakMegabytes(), total / seconds, seconds);
        }
        double load[3] = {0, 0, 0};
        if (getloadavg(load, 3) > 0) std::printf("machine load average %.1f over the last minute\n", load[0]);
        std::printf("%s\n", kestrune::bench::processorLine().c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_proxy: %s\n", error.what());
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
    return status;
}
