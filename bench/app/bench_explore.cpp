// Explore's figures: the caption styles gallery opened over a catalog of 200 styles until its first tiles
// are drawn, a scroll through it with 12 sample clips playing (the frame times of the offscreen window), and
// the catalog search over 1,000 items per keystroke.
#include "Kestrune/catalogs/CaptionCatalog.h"
#include "Kestrune/catalogs/SampleClips.h"
#include "Kestrune/home/SidebarModel.h"
#include "Kestrune/shell/KestruneApp.h"
#include "bench/PrivateWorld.h"
#include "bench/app/BenchApp.h"
#include "bench/app/ScrollFrames.h"
#include "Kestrune/storage/ProjectFolders.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "Kestrune/storage/UserDefaults.h"
#include "KestruneCore/document/ExploreSearch.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <cstdio>

using namespace kestrune;
using bench::findItem;
using bench::waitFor;

namespace {

const QStringList words = {"Bold", "Neon", "Retro", "Clean", "Glow", "Pop", "Heavy", "Soft", "Punch", "Wave"};
const QStringList tags = {"bold", "neon", "minimal", "retro", "glow", "highlight"};

// A catalog of `count` styles in five groups; the first `clips` have a sample clip.
QByteArray catalog(int count, int clips) {
    QJsonArray styles;
    for (int i = 0; i < count; ++i) {
        QJsonObject style{{"id", QStringLiteral("s%1").arg(i)},
                          {"name", QStringLiteral("%1 %2 %3").arg(words[i % 10], words[(i / 10) % 10]).arg(i)},
                          {"group", QStringLiteral("Group %1").arg(i % 5)},
                          {"font", "Inter"},
                          {"colors", QJsonObject{{"upcoming", "#ffffff"}, {"active", "#ffc400"}}},
                          {"tags", QJsonArray{tags[i % 6], tags[(i / 6) % 6]}}};
        // The looks of a real catalog: outlines, glows (blurred as drawn) and boxes behind the spoken word.
        if (i % 2 == 0) style.insert("outline", QJsonObject{{"color", "#000000"}});
        if (i % 3 == 0) style.insert("glow", QJsonObject{{"color", "#ffc400"}});
        if (i % 4 == 1) style.insert("activeBox", QJsonObject{{"color", "#7c3aed"}, {"textColor", "#ffffff"}});
        if (i < clips) style.insert("video", QStringLiteral("/captions/samples/s%1.mp4?v=1").arg(i));
        styles.append(style);
    }
    return QJsonDocument(styles).toJson(QJsonDocument::Compact);
}

int countItems(QQuickItem* item, const QString& prefix) {
    int n = item->objectName().startsWith(prefix) && item->isVisible() ? 1 : 0;
    for (QQuickItem* child : item->childItems()) n += countItems(child, prefix);
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    bench::PrivateWorld dir;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication qapp(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    // The search: 1,000 catalog items of three texts each, one keystroke at a time.
    std::vector<std::vector<std::string>> items;
    for (int i = 0; i < 1000; ++i)
        items.push_back({QStringLiteral("%1 %2 %3").arg(words[i % 10], words[(i / 10) % 10]).arg(i).toStdString(),
                         QStringLiteral("Group %1").arg(i % 5).toStdString(), tags[i % 6].toStdString()});
    std::vector<double> keystrokes;
    for (const std::string typed : {"neon glow", "retro wav", "créme brûlée"}) {
        for (int round = 0; round < 5; ++round) {
            for (std::size_t n = 1; n <= typed.size(); ++n) {
                QElapsedTimer t;
                t.start();
                int found = 0;
                for (const auto& item : items) found += ExploreSearch::exploreMatches(typed.substr(0, n), item);
                keystrokes.push_back(t.nsecsElapsed() / 1e6);
                (void)found;
            }
        }
    }
    std::sort(keystrokes.begin(), keystrokes.end());
    std::printf("search over 1000 catalog items per keystroke: median %.2f ms, worst %.2f ms (goal < 5)\n",
                keystrokes[keystrokes.size() / 2], keystrokes.back());

    // The gallery over 200 styles, 12 of them with a sample clip already in the clips' cache folder.
    QDir().mkpath(dir.filePath("projects"));
    setProjectsRootForTesting(dir.filePath("projects"));
    UserDefaults defaults(dir.filePath("kestrune.conf"));
    defaults.setValue("onboarded", true);
    defaults.setValue("connectorURL", "http://127.0.0.1:9");  // nothing answers: the catalog stays as given
    CaptionCatalog::shared().reload({&defaults, dir.filePath("cache/caption-styles.json")});
    CaptionCatalog::shared().apply(catalog(200, 12));
    const QString clip = dir.filePath("clip.mp4");
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc2=s=180x320:r=15:d=2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                            "yuv420p", clip});
    ffmpeg.waitForFinished(60000);
    QDir().mkpath(SampleClips::folder());
    for (int i = 0; i < 12; ++i)
        QFile::copy(clip, SampleClips::fileFor(QUrl(QStringLiteral("http://127.0.0.1:9/captions/samples/s%1.mp4?v=1").arg(i))));

    ProjectFolders folders(dir.filePath("projects"));
    KestruneApp app(bench::signedInApp(defaults, folders));
    QQmlApplicationEngine engine;
    QQuickWindow* window = bench::showWindow(app, engine);
    if (!window) return 1;
    waitFor([&] { return findItem(window->contentItem(), "wideHome") != nullptr; }, 30000);

    // Explore opened on its caption styles (it starts on the first gallery): until the first frame that
    // shows tiles.
    app.sidebar().go("explore");
    QQuickItem* chip = nullptr;
    waitFor([&] { return (chip = findItem(window->contentItem(), "exploreSectionChip.Caption styles")) != nullptr; }, 30000);
    if (!chip) return 1;
    QElapsedTimer opened;
    opened.start();
    QMetaObject::invokeMethod(chip, "clicked");
    qint64 firstTiles = -1;
    const auto connection = QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
        if (firstTiles < 0 && countItems(window->contentItem(), "captionStyleTile.") > 0) firstTiles = opened.elapsed();
    });
    waitFor([&] { return firstTiles >= 0; }, 30000);
    QObject::disconnect(connection);
    QQuickItem* gallery = findItem(window->contentItem(), "captionStylesGallery");
    if (!gallery) return 1;
    std::printf("gallery of 200 styles opened until its first tiles are drawn: %lld ms (goal < 300), "
                "%d tiles made\n", firstTiles, countItems(window->contentItem(), "captionStyleTile."));

    // The clips playing, then a scroll through the whole gallery, a step a frame; frame times measured.
    waitFor([&] { return countItems(window->contentItem(), "loopingPreviewVideo") >= 12; }, 10000);
    const double end = gallery->property("contentHeight").toDouble() - gallery->height();
    const bench::ScrollFrames scroll = bench::scrollFrames(window, gallery, [end] { return end; }, 120000);
    using F = bench::ScrollFrames;
    const std::vector<double>& frames = scroll.wall;
    std::printf("scroll through the gallery with 12 clips playing: %zu frames, median %.1f ms, p95 %.1f ms, "
                "worst %.1f ms, %td over 16.7 ms, %td over 25 ms (goal: none dropped at 60 fps)\n",
                frames.size(), F::median(frames), F::p95(frames), F::worst(frames), F::over(frames, 1000.0 / 60),
                F::over(frames, 1000.0 / 60 * 1.5));
    const std::vector<double>& work = scroll.work;
    std::printf("  the window thread's own work a frame: median %.1f ms, worst %.1f ms, %td over 16.7 ms, "
                "%td over 25 ms\n",
                F::median(work), F::worst(work), F::over(work, 1000.0 / 60), F::over(work, 1000.0 / 60 * 1.5));
    setProjectsRootForTesting({});
    return 0;
}
