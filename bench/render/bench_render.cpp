// The render of a one-minute portrait edit against the ffmpeg command doing the nearest equivalent.
//
// Three 20 s 1080x1920 30 fps clips with synthetic speech are cut into 12 pieces with a caption on every
// piece and one freeze with a highlight; the renderer writes the MP4 and ffmpeg then does the same cuts,
// drawn text, a held still with a box, loudness normalisation and the same encoder, preset and bit rate.
// Prints both times and their ratio, the frames per second of composition, and the chunked render's
// re-render after one caption changed as a share of its full render.
//
// Also prints the cores it used and the load of the machine beside the figures, the time of one
// 1080x1920 frame through each stage of the render loop, and, when asked, the whole run again pinned to
// two cores with taskset. Run without arguments (or with --help) for the usage.

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "KestruneCore/image/Graphics.h"
#include "KestruneCore/image/ImageContext.h"
#include "KestruneCore/media/MovieWriter.h"
#include "KestruneCore/media/RgbaToYuv.h"
#include "KestruneCore/media/SequentialReader.h"
#include "KestruneCore/render/ChunkedRender.h"
#include "KestruneCore/render/Renderer.h"
#include "bench/BenchMachine.h"

namespace fs = std::filesystem;
using namespace kestrune;

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

/// Processor seconds used so far by the calling thread.
double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

/// Processor seconds used so far by every thread of the process (the driver's threads included).
double processorSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

const char* usage =
    "usage: bench_render run [--two-cores] [work folder]\n"
    "       bench_render stages [work folder]\n"
    "\n"
    "  run          renders a one-minute 1080x1920 edit (plain, with a look, chunked and after one caption\n"
    "               changed) and times the ffmpeg command that draws the same cut (before and after the\n"
    "               plain render), on every core the process may use; prints the ratios against the goals\n"
    "               and the cores and load\n"
    "  --two-cores  then runs the same again pinned to two cores with taskset\n"
    "  stages       only the time of one 1080x1920 frame through each stage of the render loop\n"
    "  work folder  where the clips and movies go (default: kestrune-bench-render in the temporary\n"
    "               folder); clips made there before are reused\n"
    "\n"
    "Environment: BENCH_ONLY=plain|look|chunked|ffmpeg renders that alone (for profiling); BENCH_ONLY=recaption\n"
    "keeps the work folder's chunks and times five one-caption re-renders, each with a caption not seen before;\n"
    "BENCH_COMPOSE_ONLY=1|look times composition alone; with look, BENCH_LOOK_PART=grade (or another line's\n"
    "name) times that part alone. BENCH_KEEP_MOVIES=1 keeps the chunked render's full movie as chunked-full.mp4\n"
    "beside the one-caption movie (chunked.mp4). The machine should be otherwise idle: compare the renderer\n"
    "with the ffmpeg command of the same run, and run it several times.\n";

/// The cores this process may run on.
std::vector<int> allowedCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> out;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return out;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) out.push_back(c);
    return out;
}

/// The machine's load averages over 1, 5 and 15 minutes, as uptime prints them.
std::string load() {
    double l[3] = {0, 0, 0};
    if (getloadavg(l, 3) != 3) return "load unknown";
    char text[80];
    std::snprintf(text, sizeof text, "load %.2f %.2f %.2f", l[0], l[1], l[2]);
    return text;
}

/// With BENCH_KEEP_MOVIES in the environment, the chunked render's full movie is kept as chunked-full.mp4
/// before the one-caption render replaces it, so that both movies can be compared between builds.
void keepFullMovie(const fs::path& folder) {
    if (std::getenv("BENCH_KEEP_MOVIES") == nullptr) return;
    fs::copy_file(folder / "chunked.mp4", folder / "chunked-full.mp4", fs::copy_options::overwrite_existing);
}

int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    if (status != 0) std::cerr << "command failed (" << status << "): " << command << "\n";
    return status;
}

const char* speech[] = {
    "Today I want to show you how we cut a short video in a few minutes, from the first take to the last caption.",
    "The trick is to keep every sentence short, to look at the camera, and to leave a breath between the ideas.",
    "Here is the result on the phone, with the captions on every piece and a frozen frame with a circle on it."};

fs::path makeClip(const fs::path& folder, int n) {
    const fs::path file = folder / ("clip" + std::to_string(n) + ".mp4");
    if (fs::exists(file)) return file;
    std::ostringstream cmd;
    cmd << "ffmpeg -y -hide_banner -loglevel error -f lavfi -i testsrc2=s=1080x1920:r=30:d=20 "
        << "-f lavfi -i \"flite=text='" << speech[n] << "':voice=kal16\" "
        << "-filter_complex \"[0:v]hue=h=" << n * 120 << "[v];[1:a]aresample=48000,apad,atrim=0:20,"
        << "aloop=loop=-1:size=960000,atrim=0:20[a]\" -map \"[v]\" -map \"[a]\" -c:v libx264 -preset veryfast -crf 20 "
        << "-pix_fmt yuv420p -color_primaries bt709 -color_trc bt709 -colorspace bt709 -c:a aac -ac 2 -b:a 128k '"
        << file.string() << "'";
    if (shell(cmd.str()) != 0) std::exit(1);
    return file;
}

struct Edit {
    EditDocument doc;
    Renderer::Media media;
};

Edit makeEdit(const std::vector<fs::path>& clips) {
    Edit edit;
    edit.doc.format = {1080, 1920, 30};
    for (int k = 0; k < 12; ++k) {
        const std::string clip = "c" + std::to_string(k % 3);
        const double in = 5.0 * (k / 3);
        edit.doc.pieces.push_back({.clip = clip, .in = in, .out = in + 5});
        edit.doc.texts.push_back({.lines = {"Piece " + std::to_string(k + 1) + " says something"}, .size = 64,
                                  .top = 1500, .from = 5.0 * k, .to = 5.0 * (k + 1)});
    }
    EditDocument::Freeze freeze{.still = {.clip = "c0", .t = 5.0}, .from = 31, .to = 33};
    freeze.highlights = {{.kind = EditDocument::Highlight::Kind::oval, .box = std::vector<double>{240, 700, 840, 980}}};
    edit.doc.freezes = {freeze};
    for (int n = 0; n < 3; ++n) edit.media["c" + std::to_string(n)] = clips[static_cast<std::size_t>(n)];
    return edit;
}

/// The same edit with a look on it: a grade with vignette and grain, three timed effects, a b-roll card
/// with a border and a shadow, two shader transitions at cuts and a camera move.
Edit makeLookEdit(const Edit& plain) {
    Edit edit = plain;
    EditDocument::Grade grade;
    grade.contrast = 1.1;
    grade.saturation = 1.15;
    grade.temperature = 0.2;
    grade.vignette = 0.3;
    grade.grain = 0.15;
    edit.doc.grade = grade;
    edit.doc.effects = {{.kind = "glow", .from = 2, .to = 12}, {.kind = "rgb", .from = 20, .to = 26},
                        {.kind = "leak", .from = 40, .to = 50}};
    EditDocument::BRoll card{.clip = "c1", .srcIn = 0, .from = 14, .to = 24};
    card.layout = "card";
    card.radius = 24;
    card.border = EditDocument::Border{.width = 8};
    card.shadow = true;
    edit.doc.broll = {card};
    edit.doc.transitions = {{.at = 10, .kind = "sdf-iris", .dur = 0.5}, {.at = 35, .kind = "domain-warp", .dur = 0.5}};
    edit.doc.moves = {{.from = 25, .to = 30, .zoom = std::vector<double>{1, 1.15}}};
    return edit;
}

/// One decoded picture of a clip composed by a renderer of an edit and rendered to pixels, again and again.
class Composer {
public:
    Composer(const Edit& edit, const fs::path& clip, const fs::path& folder)
        : renderer_(edit.doc, edit.media, folder), pixels_(1080 * 1920 * 4) {
        std::unique_ptr<SequentialReader> reader =
            SequentialReader::open(clip, renderer_.composition("c0", std::nullopt, 1080, 1920), 0, 30);
        picture_ = reader->frame(1.0);
        renderer_.prepare(0, 60, 1.0);
    }
    /// Seconds taken by `n` frames from `from` on, `rate` frames a second apart.
    double seconds(double from, double rate, int n) {
        ImageContext& context = ImageContext::forThisThread();
        const Clock::time_point started = Clock::now();
        for (int i = 0; i < n; ++i) {
            const Image frame = Image::fromBitmap(picture_, ColourSpace::bt709, true);
            const Image composed = renderer_.compose(frame, std::nullopt, {}, from + i / rate, picture_->width,
                                                     picture_->height, 1.0);
            context.render(composed, {0, 0, 1080, 1920}, pixels_.data(), 1080 * 4);
        }
        return since(started);
    }

private:
    Renderer renderer_;
    std::shared_ptr<const Bitmap> picture_;
    std::vector<std::uint8_t> pixels_;
};

/// Milliseconds of one 1080x1920 frame (a piece with its caption) through each stage of the render loop,
/// each stage timed alone over `n` frames on this thread: decoding (with the conversion to RGBA), composing
/// (the recipe and its passes begun), drawing and reading back, the conversion to 4:2:0 and the writer
/// (encoding, with its own conversion).
void printStages(const Edit& edit, const fs::path& clip, const fs::path& folder) {
    constexpr int n = 60;
    Renderer renderer(edit.doc, edit.media, folder);
    renderer.prepare(0, 60, 1.0);
    std::vector<std::shared_ptr<const Bitmap>> pictures;
    Clock::time_point started = Clock::now();
    {
        std::unique_ptr<SequentialReader> reader =
            SequentialReader::open(clip, renderer.composition("c0", std::nullopt, 1080, 1920), 10, 10 + 30);
        reader->frame(10.0);  // opening and the first picture are not part of the steady cost
        started = Clock::now();
        for (int i = 1; i <= n; ++i) pictures.push_back(reader->frame(10.0 + i / 30.0));
    }
    const double decode = since(started) / n;

    ImageContext& context = ImageContext::forThisThread();
    const ImageContext::Output out{PixelFormat::rgba8, ColourSpace::bt709, false};
    std::vector<std::uint8_t> pixels(1080 * 1920 * 4);
    double compose = 0, readBack = 0;
    for (int i = 0; i < n; ++i) {
        const std::shared_ptr<const Bitmap>& picture = pictures[static_cast<std::size_t>(i)];
        started = Clock::now();
        const Image frame = Image::fromBitmap(picture, ColourSpace::bt709, true);
        const Image composed = renderer.compose(frame, std::nullopt, {}, 10 + i / 30.0, 1080, 1920, 1.0);
        ImageContext::Pending pending = context.begin(composed, {0, 0, 1080, 1920}, out);
        compose += since(started);
        started = Clock::now();
        context.finish(pending, pixels.data(), 1080 * 4);
        readBack += since(started);
    }
    compose /= n, readBack /= n;

    std::vector<std::uint8_t> y(1080 * 1920), u(540 * 960), v(540 * 960);
    const Yuv420Planes planes{y.data(), u.data(), v.data(), 1080, 540, 540};
    started = Clock::now();
    for (int i = 0; i < n; ++i) rgbaToYuv420(pixels.data(), 1080 * 4, false, 1080, 0, 1920, planes);
    const double convert = since(started) / n;

    MovieWriter::Settings settings;
    settings.width = 1080, settings.height = 1920, settings.audio = false;
    double encode = 0;
    {
        MovieWriter writer(folder / "stages.mp4", settings);
        started = Clock::now();
        for (int i = 0; i < n; ++i) {
            std::vector<std::uint8_t> frame = writer.frameBuffer();
            std::copy(pixels.begin(), pixels.end(), frame.begin());
            writer.appendFrame(std::move(frame), MovieWriter::PixelOrder::rgba, i);
        }
        writer.finish();
        encode = since(started) / n;
    }
    std::printf(
        "one 1080x1920 frame, ms: decode %.1f, compose %.1f, read back %.1f, convert %.1f, encode %.1f"
        "  (%s)\n",
        1000 * decode, 1000 * compose, 1000 * readBack, 1000 * convert, 1000 * encode, load().c_str());
}

/// The picture the freeze holds (clip 0 at 5 s) as a PNG in `folder`, for the ffmpeg command.
fs::path freezeStill(const fs::path& clip, const fs::path& folder) {
    const fs::path still = folder / "still.png";
    shell("ffmpeg -y -hide_banner -loglevel error -ss 5 -i '" + clip.string() + "' -frames:v 1 '" + still.string() + "'");
    return still;
}

/// The ffmpeg command that draws the same cut: trims and concatenation, the 12 captions, the still held
/// over 31..33 s with a box, loudness to -14 LUFS, libx264 veryfast at the same bit rate, no B-frames.
std::string ffmpegCommand(const Edit& edit, const fs::path& still, const fs::path& out) {
    const auto font = Graphics::fontPath();
    std::ostringstream f;
    for (int k = 0; k < 12; ++k) {
        const auto& p = edit.doc.pieces[static_cast<std::size_t>(k)];
        const int input = k % 3;
        f << "[" << input << ":v]trim=start=" << p.in << ":end=" << p.out << ",setpts=PTS-STARTPTS[v" << k << "];";
        f << "[" << input << ":a]atrim=start=" << p.in << ":end=" << p.out << ",asetpts=PTS-STARTPTS[a" << k << "];";
    }
    for (int k = 0; k < 12; ++k) f << "[v" << k << "][a" << k << "]";
    f << "concat=n=12:v=1:a=1[cv][ca];";
    f << "[3:v]scale=1080:1920,setpts=PTS+31/TB[st];";
    f << "[cv][st]overlay=enable='between(t,31,33)':eof_action=pass,"
      << "drawbox=x=240:y=700:w=600:h=280:color=yellow@0.6:t=12:enable='between(t,31.3,33)'";
    for (int k = 0; k < 12; ++k)
        f << ",drawtext=fontfile='" << (font ? font->string() : std::string()) << "':text='Piece " << k + 1
          << " says something':fontsize=64:fontcolor=black:box=1:boxcolor=white:boxborderw=20:x=(w-text_w)/2:y=1500"
          << ":enable='between(t," << 5 * k << "," << 5 * (k + 1) << ")'";
    f << "[v];[ca]loudnorm=I=-14:TP=-1,aresample=48000[a]";
    std::ostringstream cmd;
    cmd << "ffmpeg -y -hide_banner -loglevel error";
    for (int n = 0; n < 3; ++n) cmd << " -i '" << edit.media.at("c" + std::to_string(n)).string() << "'";
    cmd << " -loop 1 -framerate 30 -t 2 -i '" << still.string() << "'";
    cmd << " -filter_complex \"" << f.str() << "\" -map \"[v]\" -map \"[a]\""
        << " -c:v libx264 -preset veryfast -profile:v high -b:v 16000000 -bf 0 -g 60 -pix_fmt yuv420p"
        << " -color_primaries bt709 -color_trc bt709 -colorspace bt709 -c:a aac -b:a 192k -ar 48000 -ac 2 '"
        << out.string() << "'";
    return cmd.str();
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure shows as soon as it is measured
    const bool composeOnly = std::getenv("BENCH_COMPOSE_ONLY") != nullptr;
    const bool profiling = composeOnly || std::getenv("BENCH_ONLY") != nullptr;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!profiling && (args.empty() || (args[0] != "run" && args[0] != "stages"))) {
        std::fputs(usage, args.empty() || args[0] == "--help" || args[0] == "-h" ? stdout : stderr);
        return args.empty() || args[0] == "--help" || args[0] == "-h" ? 0 : 2;
    }
    const bool stagesOnly = !args.empty() && args[0] == "stages";
    if (!args.empty() && (args[0] == "run" || args[0] == "stages")) args.erase(args.begin());
    bool twoCores = false;
    if (!args.empty() && args[0] == "--two-cores") twoCores = true, args.erase(args.begin());
    if (args.size() > 1) {
        std::fputs(usage, stderr);
        return 2;
    }
    fs::path folder = !args.empty() ? fs::path(args[0]) : fs::temp_directory_path() / "kestrune-bench-render";
    fs::create_directories(folder);
    const std::vector<int> cores = allowedCores();
    std::cout << "work folder " << folder << "\n";
    std::cout << "cores used: " << cores.size() << " of " << sysconf(_SC_NPROCESSORS_ONLN) << " online, "
              << load() << "\n";
    std::cout << "image engine: " << ImageContext::forThisThread().rendererName() << "\n";
    std::cout << kestrune::bench::processorLine() << "\n";

    std::vector<fs::path> clips;
    for (int n = 0; n < 3; ++n) clips.push_back(makeClip(folder, n));
    const Edit edit = makeEdit(clips);
    if (stagesOnly) {
        printStages(edit, clips[0], folder);
        return 0;
    }

    // Composition alone: one decoded picture composed and rendered to pixels at many times.
    double composeFps = 0;
    long long composePasses = 0;
    {
        Composer composer(edit, clips[0], folder);
        composeFps = 120 / composer.seconds(10, 30.0, 120);
        composePasses = ImageContext::forThisThread().statistics().lastPasses;
    }

    // BENCH_COMPOSE_ONLY=look: milliseconds per frame of the look edit's composition at times that show
    // each of its parts (the b-roll card's own picture is left out), by the clock, in processor time of all
    // threads (the driver's threads draw the passes; the steadier figure on a busy machine) and on this
    // thread alone.
    if (composeOnly && std::string(std::getenv("BENCH_COMPOSE_ONLY")) == "look") {
        Composer composer(makeLookEdit(edit), clips[0], folder);
        const std::pair<double, const char*> times[] = {{1, "grade"},         {5, "grade, glow"},
                                                        {16, "grade, card"},  {22, "grade, card, rgb"},
                                                        {27, "grade, move"},  {10.1, "grade, sdf-iris"}, {35, "grade, domain-warp"},
                                                        {45, "grade, leak"}};
        const char* only = std::getenv("BENCH_LOOK_PART");
        for (const auto& [at, what] : times) {
            if (only && std::string(only) != what) continue;
            composer.seconds(at, 600.0, 20);  // warms the caches
            const double processorStarted = processorSeconds();
            const double threadStarted = threadSeconds();
            const double seconds = composer.seconds(at, 600.0, 20);
            const double processor = processorSeconds() - processorStarted;
            const double thread = threadSeconds() - threadStarted;
            std::printf("%-20s %7.1f ms a frame, %7.1f ms of processor time, %5.1f ms on this thread (%lld passes)\n",
                        what, 1000 * seconds / 20, 1000 * processor / 20, 1000 * thread / 20,
                        ImageContext::forThisThread().statistics().lastPasses);
        }
        return 0;
    }
    if (composeOnly) {
        std::printf("composition   %7.1f frames/s (%lld passes)\n", composeFps, composePasses);
        return 0;
    }
    // "plain", "look", "chunked" or "ffmpeg": that render alone, for profiling.
    const char* only = std::getenv("BENCH_ONLY");
    if (only && std::string(only) == "ffmpeg") {
        const fs::path still = freezeStill(clips[0], folder);
        const Clock::time_point started = Clock::now();
        const int status = shell(ffmpegCommand(edit, still, folder / "ffmpeg.mp4"));
        std::printf("ffmpeg        %7.2f s%s\n", since(started), status == 0 ? "" : "  (failed)");
        return status == 0 ? 0 : 1;
    }
    if (only && std::string(only) == "recaption") {
        const fs::path chunks = folder / "chunks";
        const ChunkedRender::Engines engines{.renderer = Renderer::factory(folder)};
        ChunkedRender::render(engines, edit.doc, edit.media, folder / "chunked.mp4", chunks, 1.0, 16000000, 2);
        for (int n = 0; n < 5; ++n) {
            EditDocument changed = edit.doc;
            // A text no earlier run gave, so that its chunks are always rendered.
            changed.texts[5].lines = {"Piece 6 says " +
                                      std::to_string(std::chrono::system_clock::now().time_since_epoch().count())};
            const Clock::time_point started = Clock::now();
            ChunkedRender::render(engines, changed, edit.media, folder / "chunked.mp4", chunks, 1.0, 16000000, 2);
            std::printf("one caption   %7.3f s  (%s)\n", since(started), load().c_str());
            std::fflush(stdout);
        }
        return 0;
    }
    if (only && std::string(only) == "chunked") {
        const fs::path chunks = folder / "chunks";
        fs::remove_all(chunks);
        const ChunkedRender::Engines engines{.renderer = Renderer::factory(folder)};
        Clock::time_point started = Clock::now();
        double processorStarted = processorSeconds();
        ChunkedRender::render(engines, edit.doc, edit.media, folder / "chunked.mp4", chunks, 1.0, 16000000, 2);
        const double full = since(started);
        const double fullProcessor = processorSeconds() - processorStarted;
        keepFullMovie(folder);
        EditDocument changed = edit.doc;
        changed.texts[5].lines = {"Piece 6 says something else"};
        started = Clock::now();
        processorStarted = processorSeconds();
        ChunkedRender::render(engines, changed, edit.media, folder / "chunked.mp4", chunks, 1.0, 16000000, 2);
        const double again = since(started);
        const double againProcessor = processorSeconds() - processorStarted;
        std::printf("chunked full %7.2f s (%.1f s of processor time), one caption %7.2f s (%.2f s) = %.1f %%\n", full,
                    fullProcessor, again, againProcessor, 100 * again / full);
        return 0;
    }
    if (only) {
        const Edit chosen = std::string(only) == "look" ? makeLookEdit(edit) : edit;
        Renderer renderer(chosen.doc, chosen.media, folder);
        const Clock::time_point started = Clock::now();
        const RenderReport report = renderer.render(folder / "only.mp4", RenderOptions{});
        std::printf("%-13s %7.2f s  (stages:", only, since(started));
        for (const auto& [stage, seconds] : report.stageSeconds) std::printf(" %s %.1f", stage.c_str(), seconds);
        std::printf(")\n");
        return 0;
    }

    // ffmpeg, with the still the freeze holds, before and after the renderer: the ratio compares the
    // renderer with the mean of the two, taken around it under the same load of the machine.
    const fs::path still = freezeStill(clips[0], folder);
    const fs::path theirs = folder / "ffmpeg.mp4";
    int ffmpegStatus = 0;
    const auto timeFfmpeg = [&] {
        const Clock::time_point ffmpegStarted = Clock::now();
        ffmpegStatus |= shell(ffmpegCommand(edit, still, theirs));
        return since(ffmpegStarted);
    };
    const double ffmpegBefore = timeFfmpeg();

    // The renderer.
    const fs::path ours = folder / "renderer.mp4";
    Renderer renderer(edit.doc, edit.media, folder);
    RenderReport report;
    double renderTime = 0;
    if (!composeOnly) {
        const Clock::time_point renderStarted = Clock::now();
        report = renderer.render(ours, RenderOptions{});
        renderTime = since(renderStarted);
    }
    const double ffmpegAfter = timeFfmpeg();
    const double ffmpegTime = (ffmpegBefore + ffmpegAfter) / 2;

    // The same edit with a look.
    const Edit looked = makeLookEdit(edit);
    const fs::path lookMovie = folder / "renderer-look.mp4";
    Renderer lookRenderer(looked.doc, looked.media, folder);
    const Clock::time_point lookStarted = Clock::now();
    const RenderReport lookReport = lookRenderer.render(lookMovie, RenderOptions{});
    const double lookTime = since(lookStarted);

    // The chunked render: full, then after one caption changed.
    const fs::path chunks = folder / "chunks";
    fs::remove_all(chunks);
    const ChunkedRender::Engines engines{.renderer = Renderer::factory(folder)};
    const Clock::time_point chunkedStarted = Clock::now();
    double processorStarted = processorSeconds();
    const ChunkedReport full = ChunkedRender::render(engines, edit.doc, edit.media, folder / "chunked.mp4", chunks, 1.0,
                                                     16000000, 2);
    const double chunkedTime = since(chunkedStarted);
    const double chunkedProcessor = processorSeconds() - processorStarted;
    keepFullMovie(folder);
    EditDocument changed = edit.doc;
    changed.texts[5].lines = {"Piece 6 says something else"};
    const Clock::time_point againStarted = Clock::now();
    processorStarted = processorSeconds();
    const ChunkedReport again = ChunkedRender::render(engines, changed, edit.media, folder / "chunked.mp4", chunks, 1.0,
                                                      16000000, 2);
    const double againTime = since(againStarted);
    const double againProcessor = processorSeconds() - processorStarted;

    printStages(edit, clips[0], folder);
    std::printf("frames %lld (%.1f s of edit), %zu cores, %s\n", static_cast<long long>(report.frames),
                report.seconds, cores.size(), load().c_str());
    std::printf("renderer      %7.2f s  (stages:", renderTime);
    for (const auto& [stage, seconds] : report.stageSeconds) std::printf(" %s %.1f", stage.c_str(), seconds);
    std::printf(")\n");
    std::printf("look-heavy    %7.2f s  (%lld frames) = %.2f x the plain render (goal: at most 2.5)\n",
                lookTime, static_cast<long long>(lookReport.frames), lookTime / renderTime);
    std::printf("ffmpeg        %7.2f s  (%.2f s before the renderer, %.2f s after)%s\n", ffmpegTime, ffmpegBefore,
                ffmpegAfter, ffmpegStatus == 0 ? "" : "  (failed)");
    std::printf("ratio         %7.2f x  (goal: at most 1.0)\n", renderTime / ffmpegTime);
    std::printf("render loop   %7.1f frames/s overall, %.1f frames/s in decode+compose+render\n",
                static_cast<double>(report.frames) / renderTime,
                static_cast<double>(report.frames) / std::max(report.stageSeconds.at("composeRender"), 1e-9));
    std::printf("composition   %7.1f frames/s (compose and render to pixels, no decoding or encoding; %lld passes)\n",
                composeFps, composePasses);
    std::printf("chunked full  %7.2f s  (%lld chunks; %.1f s of processor time)\n", chunkedTime,
                static_cast<long long>(full.chunks), chunkedProcessor);
    std::printf(
        "one caption   %7.2f s  (%lld of %lld chunks rendered; %.2f s of processor time = %.1f %% of the full "
        "render's) = %.1f %% of the full render (goal: under 5 %%)\n",
        againTime, static_cast<long long>(again.rendered), static_cast<long long>(again.chunks), againProcessor,
        100 * againProcessor / chunkedProcessor, 100 * againTime / chunkedTime);
    std::printf("summary (%zu cores, %s): ratio %.2f x, one caption %.1f %%, look %.2f x\n", cores.size(),
                load().c_str(), renderTime / ffmpegTime, 100 * againTime / chunkedTime,
                lookTime / renderTime);
    std::fflush(stdout);

    // The same run on two of the cores.
    if (twoCores) {
        if (cores.size() < 2) {
            std::fprintf(stderr, "two cores asked for, but the process may use only %zu\n", cores.size());
            return 1;
        }
        char self[4096];
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        if (length <= 0) {
            std::fprintf(stderr, "cannot find this program's file for the two-core run\n");
            return 1;
        }
        self[length] = 0;
        std::printf("\n--- the same pinned to cores %d,%d ---\n", cores[0], cores[1]);
        std::fflush(stdout);
        const std::string command = "taskset -c " + std::to_string(cores[0]) + "," +
                                    std::to_string(cores[1]) + " '" + std::string(self) + "' run '" +
                                    folder.string() + "'";
        return shell(command) == 0 ? 0 : 1;
    }
    return 0;
}
