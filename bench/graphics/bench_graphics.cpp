// Graphics capture at 1080x1920, 30 fps: captures per second of an animated page with 1, 2, 4 and 6 page views,
// frames per second of a full-frame graphic's pump with page views and capture worker processes, and a plain 60 s edit rendered without graphics, with a full-frame animated graphic over its whole length
// (cold frame cache) and again with the frame cache warm; their times against the plain render, the pumps'
// stale grabs and the peak memory of the process.
//
// Usage: bench_graphics [--renders | --cold | --warm | --captures] [--seconds N] [--views N] [--processes N]
//                       [--repeat N] [work folder]
//   --renders: only the renders (no capture or motion rates); --captures: only the page call, the
//   capture rates and the full-frame graphic's pump alone (page views and worker processes); --cold: the
//   renders without the warm one (to compare capture settings); --warm: only
//   the warm render, over the frame cache that an earlier run left in the work folder; --seconds: the
//   edit's length (default 60); --views: the renders' page views (default 4);
//   --processes: capture worker processes of two views each beside them in the renders (default the app's:
//   one where the program may run on 6 processors or more, else none);
//   --repeat: the plain and the warm render again, back to back, this many times in all (default 1);
//   environment BENCH_ONLY=plain or warm: that render alone (with --warm, for a profiler);
//   work folder: default a new folder under the system's temporary folder, removed at the end.

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QWebEngineProfile>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <random>
#include <thread>

#include "Kestrune/graphics/KVScheme.h"
#include "Kestrune/graphics/MotionOverlay.h"
#include "Kestrune/graphics/WebGraphicsCapture.h"
#include "Kestrune/graphics/ZFFramePump.h"
#include "Kestrune/graphics/ZFOverlay.h"
#include "KestruneCore/render/Renderer.h"
#include "bench/PrivateWorld.h"

namespace fs = std::filesystem;
using namespace kestrune;

namespace {

// A full-frame graphic: a title sliding in with CSS, a bar filling with the Web Animations API, a counter
// drawn from requestAnimationFrame, over a half-transparent band.
const char* page = R"HTML(<!DOCTYPE html><html><head><style>
  body { font-family: sans-serif; color: white; }
  #band { position:absolute; left:0; top:1300px; width:1080px; height:400px; background:rgba(0,0,0,0.45); }
  #title { position:absolute; left:80px; top:1360px; font-size:110px; font-weight:700;
           animation: slide 4s ease-in-out infinite alternate; }
  @keyframes slide { from { transform: translateX(-900px); opacity:0; } to { transform: none; opacity:1; } }
  #bar { position:absolute; left:80px; top:1560px; height:24px; width:920px; background:#ffcc00; transform-origin:left; }
  #count { position:absolute; right:80px; top:120px; font-size:140px; font-variant-numeric: tabular-nums; }
</style></head><body><div id="band"></div><div id="title">Graphics title</div><div id="bar"></div>
<div id="count">0</div><script>
  document.getElementById("bar").animate([{ transform: "scaleX(0)" }, { transform: "scaleX(1)" }],
                                         { duration: 60000, fill: "both" });
  const count = document.getElementById("count");
  function frame(ts) { count.textContent = (ts / 1000).toFixed(2); requestAnimationFrame(frame); }
  requestAnimationFrame(frame);
</script></body></html>)HTML";

// Runs the event loop until `done`, checked every 2 ms; the loop sleeps in between, as the app's does.
bool waitUntil(const std::function<bool()>& done) {
    if (done()) return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    check.start(2);
    loop.exec();
    return true;
}

double capturesPerSecond(int viewCount, int samples, int* stale) {
    auto* scheme = new KVScheme(page, {});
    std::unique_ptr<QWebEngineProfile> profile(ZFOverlay::makeProfile(scheme));
    std::vector<std::unique_ptr<ZFOverlay>> views;
    for (int i = 0; i < viewCount; ++i)
        views.push_back(std::make_unique<ZFOverlay>(profile.get(), QSize(1080, 1920)));
    int left = viewCount;
    for (auto& v : views)
        v->load([&](QVariant, QString e) {
            if (!e.isEmpty()) std::cerr << "load: " << e.toStdString() << "\n";
            --left;
        });
    waitUntil([&] { return left == 0; });
    int next = 0, busy = 0;
    QElapsedTimer clock;
    clock.start();
    std::function<void(int)> feed = [&](int v) {
        if (next >= samples) return;
        const int n = next++;
        ++busy;
        views[v]->snapshot(n / 30.0, {}, {}, [&, v](QImage, QString e) {
            if (!e.isEmpty()) std::cerr << "capture: " << e.toStdString() << "\n";
            --busy;
            feed(v);
        });
    };
    for (int v = 0; v < viewCount; ++v) feed(v);
    waitUntil([&] { return next >= samples && busy == 0; });
    const double seconds = clock.elapsed() / 1000.0;
    *stale = 0;
    for (auto& v : views) *stale += v->staleGrabs();
    views.clear();
    return samples / seconds;
}

// Milliseconds of one awaited call into a page (an async function returning at once), over `calls` calls.
double callMilliseconds(int calls) {
    auto* scheme = new KVScheme(page, {});
    std::unique_ptr<QWebEngineProfile> profile(ZFOverlay::makeProfile(scheme));
    auto view = std::make_unique<ZFOverlay>(profile.get(), QSize(1080, 1920));
    bool loaded = false;
    view->load([&](QVariant, QString) { loaded = true; });
    waitUntil([&] { return loaded; });
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < calls; ++i) {
        bool done = false;
        view->callAsync("return n + 1;", {{"n", i}}, [&](QVariant, QString) { done = true; });
        waitUntil([&] { return done; });
    }
    const double ms = static_cast<double>(clock.elapsed()) / calls;
    view.reset();
    return ms;
}

// Processor seconds this process spent so far (all its threads, user and system).
double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Renders `doc` to `out`; gives the wall seconds, and the processor seconds of this process meanwhile in
// `processor`.
double render(const EditDocument& doc, const Renderer::Media& media, const fs::path& folder,
              const fs::path& out, ZFFramePump* pump, double* processor = nullptr) {
    Renderer renderer(doc, media, folder);
    if (pump) renderer.overlay = pump->overlay();
    RenderOptions options;
    options.audio = false;
    bool finished = false;
    double seconds = 0;
    const double processorStarted = processorSeconds();
    std::thread thread([&] {
        const auto started = std::chrono::steady_clock::now();
        try {
            const RenderReport report = renderer.render(out, options);
            std::string stages;
            for (const auto& [stage, s] : report.stageSeconds)
                stages += (stages.empty() ? "" : ", ") + stage + " " + std::to_string(s).substr(0, 5) + " s";
            std::printf("  (render stages: %s)\n", stages.c_str());
        } catch (const std::exception& e) {
            std::cerr << "render: " << e.what() << "\n";
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        finished = true;
    });
    waitUntil([&] { return finished; });
    thread.join();
    if (processor) *processor = processorSeconds() - processorStarted;
    return seconds;
}

// The pump of `doc`, once the render may start (the rest of the plan is made while it renders); with
// `awaitProcesses`, also once its worker processes are ready.
std::unique_ptr<ZFFramePump> makePump(const EditDocument& doc, const Renderer::Media& media,
                                      const fs::path& cache, int views, int processes, double* seconds,
                                      bool awaitProcesses) {
    std::unique_ptr<ZFFramePump> pump;
    bool done = false;
    const auto started = std::chrono::steady_clock::now();
    ZFFramePump::Setup setup;
    setup.cacheRoot = cache;
    setup.views = views;
    setup.workerProgram = KESTRUNE_CAPTURE_WORKER;
    setup.processes = processes;
    ZFFramePump::make(doc, media, setup, [&](std::unique_ptr<ZFFramePump> p, QString e) {
        if (!e.isEmpty()) std::cerr << "pump: " << e.toStdString() << "\n";
        pump = std::move(p);
        done = true;
    });
    waitUntil([&] { return done; });
    if (awaitProcesses && pump && pump->startedProcesses() > 0)
        waitUntil([&] {
            return pump->readyProcesses() == pump->startedProcesses() ||
                   std::chrono::steady_clock::now() - started > std::chrono::seconds(60);
        });
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return pump;
}

// Output frames per second of a 4 s motion document at 1080x1920 (captured at 1350x2400): a title that
// stays, a lower third that slides in and a caption that fades, as sprites or as whole frames.
double motionFramesPerSecond(const fs::path& cache, int views, bool wholeFrames, std::int64_t* captured) {
    EditDocument doc;
    doc.format = {1080, 1920, 30};
    doc.length = 4.0;
    doc.motion = EditDocument::MotionDoc::parse(R"J({"items":[
      {"id":"title","type":"text","box":{"x":90,"y":200,"w":900,"h":200},
       "fields":{"text":"A title","size":120,"weight":800,"background":"rgba(0,0,0,0.5)","radius":30}},
      {"id":"third","type":"text","start":0.5,"box":{"x":60,"y":1500,"w":960,"h":160},
       "fields":{"text":"Lower third","size":64,"background":"#1d4ed8","radius":20},
       "keyframes":[{"t":0,"x":-1100},{"t":1,"x":0}]},
      {"id":"caption","type":"text","start":1,"box":{"x":90,"y":1000,"w":900,"h":140},
       "fields":{"text":"A caption that fades in","size":56},
       "keyframes":[{"t":0,"opacity":0},{"t":1.5,"opacity":1}]}]})J");
    ZFFramePump::MotionSetup setup;
    setup.cacheRoot = cache;
    setup.runtime = MotionOverlay::resourceRuntime();
    setup.views = views;
    setup.wholeFrames = wholeFrames;
    std::unique_ptr<ZFFramePump> pump;
    bool done = false;
    ZFFramePump::prepareMotionLayers(doc, {}, setup, [&](std::unique_ptr<ZFFramePump> p, QString e) {
        if (!e.isEmpty()) std::cerr << "motion: " << e.toStdString() << "\n";
        pump = std::move(p);
        done = true;
    });
    waitUntil([&] { return done; });
    if (!pump) return 0;
    auto overlay = pump->overlay();
    bool finished = false;
    double seconds = 0;
    std::thread thread([&] {
        const auto started = std::chrono::steady_clock::now();
        try {
            for (int i = 0; i < 120; ++i) overlay(i / 30.0);
        } catch (const std::exception& e) {
            std::cerr << "motion: " << e.what() << "\n";
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        finished = true;
    });
    waitUntil([&] { return finished; });
    thread.join();
    *captured = pump->stats().captured;
    return 120 / seconds;
}

// Output frames per second of the full-frame graphic's pump alone (1080x1920, captured at 1350x2400 and
// handed over at the frame's size), its frames asked for in order as a render does, cold frame cache:
// `views` page views and `processes` worker processes of two views each, whose start is not timed.
double pumpFramesPerSecond(const fs::path& cache, int views, int processes, int frames, std::int64_t* byProcesses) {
    fs::remove_all(cache);
    EditDocument doc;
    doc.format = {1080, 1920, 30};
    doc.length = frames / 30.0;
    doc.graphics = EditDocument::GraphicsPage{page};
    double setup = 0;
    auto pump = makePump(doc, {}, cache, views, processes, &setup, true);
    if (!pump) return 0;
    auto overlay = pump->overlay();
    bool finished = false;
    double seconds = 0;
    std::thread thread([&] {
        const auto started = std::chrono::steady_clock::now();
        try {
            for (int i = 0; i < frames; ++i) overlay(i / 30.0);
        } catch (const std::exception& e) {
            std::cerr << "pump: " << e.what() << "\n";
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        finished = true;
    });
    waitUntil([&] { return finished; });
    thread.join();
    *byProcesses = pump->stats().byProcesses;
    return frames / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    kestrune::bench::PrivateWorld world;  // folders of its own, before the application reads them
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox --log-level=3");
    KVScheme::registerScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);

    bool rendersOnly = false, warmOnly = false, coldOnly = false, capturesOnly = false;
    int editSeconds = 60, renderViews = 4, repeats = 1;
    int processes = WebGraphicsCapture::defaultCaptureProcesses();
    std::optional<fs::path> given;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--renders")
            rendersOnly = true;
        else if (a == "--captures")
            capturesOnly = true;
        else if (a == "--cold")
            coldOnly = rendersOnly = true;
        else if (a == "--warm")
            warmOnly = rendersOnly = true;
        else if (a == "--seconds" && i + 1 < argc)
            editSeconds = std::max(3, std::atoi(argv[++i]));
        else if (a == "--views" && i + 1 < argc)
            renderViews = std::clamp(std::atoi(argv[++i]), 1, 8);
        else if (a == "--repeat" && i + 1 < argc)
            repeats = std::clamp(std::atoi(argv[++i]), 1, 20);
        else if (a == "--processes" && i + 1 < argc)
            processes = std::clamp(std::atoi(argv[++i]), 0, 8);
        else
            given = fs::path(a);
    }
    const fs::path work =
        given ? *given
              : fs::temp_directory_path() / ("bench-graphics-" + std::to_string(std::random_device{}()));
    fs::create_directories(work);

    if (!rendersOnly) {
    std::printf("awaited page call (runJavaScript, then polling every 2 ms): %.1f ms\n",
                callMilliseconds(100));
    for (int views : {1, 2, 4, 6}) {
        int stale = 0;
        const double rate = capturesPerSecond(views, 120, &stale);
        std::printf("captures per second at 1080x1920, %d view%s: %.1f (%d grabbed again)\n", views,
                    views > 1 ? "s" : "", rate, stale);
    }

    for (const auto& [views, processes] : std::vector<std::pair<int, int>>{{4, 0}, {2, 2}, {4, 2}}) {
        std::int64_t byProcesses = 0;
        const double rate = pumpFramesPerSecond(work / "pump-frames", views, processes, 300, &byProcesses);
        std::printf("pump frames per second, full-frame graphic at 1080x1920, %d views and %d worker processes: "
                    "%.1f (%lld of 300 by the processes)\n",
                    views, processes, rate, static_cast<long long>(byProcesses));
    }
    fs::remove_all(work / "pump-frames");

    if (capturesOnly) return 0;
    for (const bool whole : {false, true})
        for (int views : {1, 4}) {
            std::int64_t captured = 0;
            const double rate = motionFramesPerSecond(
                work / ("motion-" + std::to_string(views) + (whole ? "w" : "s")), views, whole, &captured);
            std::printf(
                "motion frames per second at 1080x1920 (%s, %d view%s): %.1f (%lld captures for 120 "
                "frames)\n",
                whole ? "whole frames" : "sprites", views, views > 1 ? "s" : "", rate,
                static_cast<long long>(captured));
        }
    }

    const fs::path clip = work / ("clip" + std::to_string(editSeconds) + ".mp4");
    if (!fs::exists(clip))
        if (std::system(("ffmpeg -y -hide_banner -loglevel error -f lavfi -i testsrc2=s=1080x1920:r=30:d=" +
                         std::to_string(editSeconds) + " "
                         "-c:v libx264 "
                         "-preset veryfast -crf 20 -pix_fmt yuv420p '" +
                         clip.string() + "'")
                            .c_str()) != 0)
            return 1;
    EditDocument doc;
    doc.format = {1080, 1920, 30};
    const double third = editSeconds / 3.0;
    for (int k = 0; k < 3; ++k) doc.pieces.push_back({.clip = "c", .in = k * third, .out = (k + 1) * third});
    const Renderer::Media media = {{"c", clip}};

    // BENCH_ONLY=plain or warm renders that one alone (for a profiler); the warm one over the cache an
    // earlier run left in the work folder.
    const std::string only = qEnvironmentVariable("BENCH_ONLY").toStdString();
    EditDocument withGraphics = doc;
    withGraphics.graphics = EditDocument::GraphicsPage{page};
    const fs::path cache = work / "zf-frames";
    if (!warmOnly) fs::remove_all(cache);
    for (int round = 0; round < repeats; ++round) {
        double plain = 0, plainProcessor = 0;
        if (only != "warm") {
            plain = render(doc, media, work, work / "plain.mp4", nullptr, &plainProcessor);
            std::printf("plain %d s edit: %.1f s (%.1f processor seconds)\n", editSeconds, plain, plainProcessor);
        }
        if (only == "plain") continue;
        for (const char* pass : {"cold", "warm"}) {
            if ((warmOnly || round > 0) && pass[0] == 'c') continue;
            if (coldOnly && pass[0] == 'w') continue;
            double setup = 0, processor = 0;
            // The render starts once the pump may take its asks: the worker processes join when they are
            // ready, and the plan's later parts are made while it renders.
            auto pump = makePump(withGraphics, media, cache, renderViews, processes, &setup, false);
            if (!pump) return 1;
            const auto started = std::chrono::steady_clock::now();
            const std::int64_t plannedAtStart = pump->stats().planned;
            double planSeconds = 0;
            pump->whenPlanned([&](bool) {
                planSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            });
            const double seconds = render(withGraphics, media, work, work / "graphics.mp4", pump.get(), &processor);
            const auto stats = pump->stats();
            std::printf("  (render started with %lld of %lld samples planned, the whole plan %.2f s later; %lld asks "
                        "waited for their plan; the asks waited %.1f s in all)\n",
                        static_cast<long long>(plannedAtStart), static_cast<long long>(stats.samples), planSeconds,
                        static_cast<long long>(stats.planWaits), stats.waitSeconds);
            std::printf(
                "with a full-frame graphic, %s frame cache: %.1f s render + %.1f s page load and plan = %.2fx "
                "the plain render (%.1f processor seconds in the render, %.2fx the plain render's; %d views, %d "
                "worker processes; %lld items, %lld captured (%lld by the processes), %lld from the cache, %lld "
                "grabbed again, %lld looked for again before the view drew them)\n",
                pass, seconds, setup, plain > 0 ? (seconds + setup) / plain : 0.0, processor,
                plainProcessor > 0 ? processor / plainProcessor : 0.0, renderViews, processes,
                static_cast<long long>(stats.items), static_cast<long long>(stats.captured),
                static_cast<long long>(stats.byProcesses), static_cast<long long>(stats.fromCache),
                static_cast<long long>(stats.staleGrabs), static_cast<long long>(stats.earlyLooks));
            pump.reset();
            QElapsedTimer settle;
            settle.start();
            waitUntil([&] { return settle.elapsed() >= 3000; });  // writes end
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak memory (this process, without the web engine's own processes): %.0f MB\n",
                usage.ru_maxrss / 1024.0);
    if (!given) fs::remove_all(work);
    return 0;
}
