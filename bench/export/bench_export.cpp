// The developer benchmarks of the render queue on a copy of a generated project: "graphics" renders the
// project three times (cold, unchanged, one title of its graphics page changed) and prints the "[gbench] "
// lines; "render" renders it with the bare renderer at full and half size and prints render-report.json.
//
// Usage: bench_export graphics|render [work folder] [-renderTo seconds]

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "Kestrune/export/Exporter.h"
#include "Kestrune/storage/ProjectStore.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "bench/PrivateWorld.h"

namespace fs = std::filesystem;
using namespace kestrune;

int main(int argc, char** argv) {
    kestrune::bench::PrivateWorld world;  // folders of its own, before the application reads them
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "graphics" && mode != "render") {
        std::fprintf(stderr, "usage: bench_export graphics|render [work folder] [-renderTo seconds]\n");
        return 2;
    }
    const fs::path folder = argc > 2 && argv[2][0] != '-'
                                ? fs::path(argv[2])
                                : fs::temp_directory_path() / "kestrune-bench-export";
    fs::create_directories(folder);
    const fs::path clip = folder / "clip.mp4";
    if (!fs::exists(clip)) {
        const std::string cmd =
            "ffmpeg -y -hide_banner -loglevel error -f lavfi -i testsrc2=s=1080x1920:r=30:d=10 -f lavfi -i "
            "sine=frequency=440:duration=10 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac '" +
            clip.string() + "'";
        if (std::system(cmd.c_str()) != 0) return 1;
    }
    // A fresh copy of the project each run.
    const fs::path projects = folder / "projects";
    fs::remove_all(projects);
    fs::create_directories(projects / "p1" / "media");
    fs::copy_file(clip, projects / "p1" / "media" / "c0.mp4");
    setProjectsRootForTesting(QString::fromStdString(projects.string()));
    ProjectStore store("p1");
    const char* edit =
        R"({"format":{"fps":30,"height":1920,"width":1080},"graphics":{"html":"<html><body><h1>TITLE</h1>)"
        R"(<p>>TITLE<</p></body></html>"},"pieces":[{"clip":"c0","in":0,"out":10}],)"
        R"("texts":[{"from":0,"lines":["A caption"],"size":64,"to":10,"top":1500}]})";
    store.writeEdit(nlohmann::json::parse(edit));
    // Nothing analyses the clip here; the render test waits for analysed clips.
    for (const ImportedClip& c : store.clips()) store.setClipStatus(c.id, ClipStatus::done());

    Exporter queue;
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    if (mode == "graphics") {
        QCoro::waitFor(queue.runGraphicsBench(&store));
    } else {
        QCoro::waitFor(queue.runRenderTest(&store, arguments, QString::fromStdString(folder.string())));
        QFile report(QString::fromStdString((folder / "render-report.json").string()));
        if (report.open(QIODevice::ReadOnly)) std::printf("%s\n", report.readAll().constData());
    }
    return 0;
}
