// From the write of a one-caption change to a one-minute edit until its new version is listed in
// versions.json, against the chunked render's own re-render of that change, in one run.
//
// The project is a generated copy: the three 20 s 1080x1920 clips of bench_render (made here when missing)
// are copied into a new project of a projects root in the work folder, and the edit of bench_render (12
// pieces with a caption each and a freeze) is written through the project store. The queue renders it once
// in full; then the one-caption change is rendered by ChunkedRender directly on a copy of the chunks, and
// then written through the store, timed until versions.json lists it.
//
// Usage: bench_versions [work folder]   (default: a new folder under the system's temporary folder)

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "Kestrune/export/Exporter.h"
#include "Kestrune/export/VersionFiles.h"
#include "Kestrune/storage/AppServices.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "KestruneCore/render/ChunkedRender.h"
#include "KestruneCore/render/Renderer.h"
#include "bench/PrivateWorld.h"

namespace fs = std::filesystem;
using namespace kestrune;

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

const char* speech[] = {
    "Today I want to show you how we cut a short video in a few minutes, from the first take to the last "
    "caption.",
    "The trick is to keep every sentence short, to look at the camera, and to leave a breath between the "
    "ideas.",
    "Here is the result on the phone, with the captions on every piece and a frozen frame with a circle on "
    "it."};

fs::path makeClip(const fs::path& folder, int n) {
    const fs::path file = folder / ("clip" + std::to_string(n) + ".mp4");
    if (fs::exists(file)) return file;
    std::ostringstream cmd;
    cmd << "ffmpeg -y -hide_banner -loglevel error -f lavfi -i testsrc2=s=1080x1920:r=30:d=20 "
        << "-f lavfi -i \"flite=text='" << speech[n] << "':voice=kal16\" "
        << "-filter_complex \"[0:v]hue=h=" << n * 120 << "[v];[1:a]aresample=48000,apad,atrim=0:20,"
        << "aloop=loop=-1:size=960000,atrim=0:20[a]\" -map \"[v]\" -map \"[a]\" -c:v libx264 -preset "
           "veryfast -crf 20 "
        << "-pix_fmt yuv420p -color_primaries bt709 -color_trc bt709 -colorspace bt709 -c:a aac -ac 2 -b:a "
           "128k '"
        << file.string() << "'";
    if (std::system(cmd.str().c_str()) != 0) {
        std::fprintf(stderr, "couldn't make %s\n", file.c_str());
        std::exit(1);
    }
    return file;
}

EditDocument makeEdit() {
    EditDocument doc;
    doc.format = {1080, 1920, 30};
    for (int k = 0; k < 12; ++k) {
        const std::string clip = "c" + std::to_string(k % 3);
        const double in = 5.0 * (k / 3);
        doc.pieces.push_back({.clip = clip, .in = in, .out = in + 5});
        doc.texts.push_back({.lines = {"Piece " + std::to_string(k + 1) + " says something"},
                             .size = 64,
                             .top = 1500,
                             .from = 5.0 * k,
                             .to = 5.0 * (k + 1)});
    }
    EditDocument::Freeze freeze{.still = {.clip = "c0", .t = 5.0}, .from = 31, .to = 33};
    freeze.highlights = {
        {.kind = EditDocument::Highlight::Kind::oval, .box = std::vector<double>{240, 700, 840, 980}}};
    doc.freezes = {freeze};
    return doc;
}

/// Runs the event loop until `done` holds.
template <class F>
void until(F done) {
    while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

int main(int argc, char** argv) {
    kestrune::bench::PrivateWorld world;  // folders of its own, before the application reads them
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const fs::path folder =
        argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "kestrune-bench-render";
    fs::create_directories(folder);
    std::printf("work folder %s\n", folder.c_str());

    // A fresh copy of a project: its own projects root, the clips copied into its media folder.
    const fs::path projects = folder / "versions-projects";
    fs::remove_all(projects);
    fs::create_directories(projects / "p1" / "media");
    for (int n = 0; n < 3; ++n)
        fs::copy_file(makeClip(folder, n), projects / "p1" / "media" / ("c" + std::to_string(n) + ".mp4"));
    setProjectsRootForTesting(QString::fromStdString(projects.string()));
    ProjectStore store("p1");
    Exporter& queue = Exporter::shared();
    queue.reset();
    queue.loadVersions(store);
    const QString renders = VersionFiles::rendersDir(store.dir());

    EditDocument doc = makeEdit();
    const auto listed = [&](std::size_t n) {
        return VersionFiles::readVersions(renders).size() >= n && !queue.lockHeld();
    };
    Clock::time_point started = Clock::now();
    store.writeEdit(nlohmann::json::parse(doc.text()));
    until([&] { return listed(1); });
    const double full = since(started);
    if (queue.error()) {
        std::fprintf(stderr, "render failed: %s\n", queue.error()->toUtf8().constData());
        return 1;
    }

    // The chunked render alone, on a copy of the chunks the queue left.
    EditDocument changed = doc;
    changed.texts[5].lines = {"Piece 6 says something else"};
    const fs::path chunks = fs::path(renders.toStdString()) / "chunks";
    const fs::path chunksCopy = folder / "versions-chunks-copy";
    fs::remove_all(chunksCopy);
    fs::copy(chunks, chunksCopy, fs::copy_options::recursive);
    std::map<std::string, fs::path> media;
    for (int n = 0; n < 3; ++n)
        media["c" + std::to_string(n)] = projects / "p1" / "media" / ("c" + std::to_string(n) + ".mp4");
    const ChunkedRender::Engines engines{.renderer = Renderer::factory(projects / "p1")};
    started = Clock::now();
    const ChunkedReport direct =
        ChunkedRender::render(engines, changed, media, folder / "versions-direct.mp4", chunksCopy, 1.0,
                              16000000, 2, [](std::int64_t) { return std::string(); });
    const double directTime = since(started);

    // The same change written through the store, until versions.json lists its version.
    started = Clock::now();
    store.writeEdit(nlohmann::json::parse(changed.text()));
    until([&] { return listed(2); });
    const double queued = since(started);
    fs::remove_all(chunksCopy);

    std::printf("full render through the queue  %7.2f s\n", full);
    std::printf("one caption, chunked render    %7.2f s  (%lld of %lld chunks rendered)\n", directTime,
                static_cast<long long>(direct.rendered), static_cast<long long>(direct.chunks));
    std::printf("one caption, write to listed   %7.2f s  = %.2f x the chunked render (goal: at most 1.5)\n",
                queued, queued / directTime);
    const double ownRender = queue.last() ? queue.last()->renderSeconds : 0;
    std::printf("  of which the queue's render  %7.2f s; queue and bookkeeping %.2f s\n", ownRender,
                queued - ownRender);
    return queue.error() ? 1 : 0;
}
