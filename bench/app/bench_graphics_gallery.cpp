// The graphics gallery's figures, against a server on this machine that serves a catalog of 40 templates and
// their preview pages: Explore's graphics opened until the first card's live preview is drawn and until every
// card made is drawn, a scroll through all 40 cards (the frame times of the offscreen window), and a field
// edit in the template editor until its preview shows the new text (the editor waits half a second after the
// last change before it asks for the page).
#include "Kestrune/catalogs/GraphicsCatalog.h"
#include "Kestrune/graphics/KVScheme.h"
#include "Kestrune/home/SidebarModel.h"
#include "Kestrune/shell/KestruneApp.h"
#include "Kestrune/storage/ProjectFolders.h"
#include "Kestrune/storage/ProjectsRoot.h"
#include "Kestrune/storage/UserDefaults.h"
#include "bench/PrivateWorld.h"
#include "bench/app/BenchApp.h"
#include "bench/app/ScrollFrames.h"
#include "server/FakeServer.h"
#include "server/GraphicPages.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QUrlQuery>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <set>
#include <utility>

using namespace kestrune;
using bench::findItem;
using bench::waitFor;

namespace {

constexpr int cardCount = 40;

// The stand-in's own templates, each drawn by several cards of the catalog under ids of their own.
QStringList drawnIds() {
    QStringList ids;
    for (const QJsonValue& t : GraphicPages::catalog()) ids << t.toObject().value("id").toString();
    return ids;
}

QJsonArray catalog() {
    QJsonArray templates;
    const QJsonArray base = GraphicPages::catalog();
    for (int i = 0; i < cardCount; ++i) {
        QJsonObject t = base.at(i % base.size()).toObject();
        t.insert("id", QStringLiteral("bench-%1").arg(i));
        t.insert("name", t.value("name").toString() + QStringLiteral(" %1").arg(i));
        templates.append(t);
    }
    return templates;
}

// The cards made at or below `item`.
void collectCards(QQuickItem* item, std::vector<QQuickItem*>& out) {
    if (item->objectName().startsWith(QLatin1String("graphicCard."))) {
        out.push_back(item);
        return;
    }
    for (QQuickItem* child : item->childItems()) collectCards(child, out);
}

// A preview's web view once its page has loaded and shows.
bool pageLoaded(QQuickItem* web) {
    return web->isVisible() && !web->property("loading").toBool() && web->property("loadProgress").toInt() == 100 &&
           !web->property("url").toUrl().isEmpty();
}

// A card whose live preview has loaded (a card may make its web view some frames after it is made).
bool cardDrawn(QQuickItem* card) {
    QQuickItem* web = findItem(card, QStringLiteral("graphicPreviewWeb"));
    return web && pageLoaded(web);
}

// The cards made at or below `item`, and how many of them show their loaded preview.
std::pair<std::size_t, std::size_t> cardsDrawn(QQuickItem* item) {
    std::vector<QQuickItem*> cards;
    collectCards(item, cards);
    return {cards.size(), std::size_t(std::count_if(cards.begin(), cards.end(), cardDrawn))};
}

// The frames of the window from `act` until a while after `going` has been deleted, in the event loop as the
// app runs it (asleep between events): the window thread's own work and the wall time of each, from the
// fastest; `gone` false when `going` was still there after `timeoutMs`.
struct Frames {
    std::vector<double> wall, work;
    bool gone = false;
};

Frames framesUntilGone(QQuickWindow* window, QObject* going, const std::function<void()>& act, int afterMs,
                       int timeoutMs) {
    Frames frames;
    QPointer<QObject> watched(going);
    QElapsedTimer frame, since;
    double frameWork = 0;
    QEventLoop loop;
    const auto watch = QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] {
        const double now = bench::threadMs();
        frames.wall.push_back(frame.nsecsElapsed() / 1e6);
        frames.work.push_back(now - frameWork);
        frame.restart();
        frameWork = now;
        if (!watched && !frames.gone) {
            frames.gone = true;
            since.start();
        }
        if (frames.gone && since.elapsed() >= afterMs) loop.quit();
        window->update();
    });
    QTimer::singleShot(0, &loop, [&] {
        frame.start();
        frameWork = bench::threadMs();
        act();
        window->update();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(watch);
    std::sort(frames.wall.begin(), frames.wall.end());
    std::sort(frames.work.begin(), frames.work.end());
    return frames;
}

int fail(const char* what) {
    std::fprintf(stderr, "bench_graphics_gallery: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    bench::PrivateWorld dir;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox --disable-logging --log-level=3");
    KVScheme::registerScheme();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QtWebEngineQuick::initialize();
    QApplication qapp(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    // The server: the catalog and the preview pages of the stand-in's templates, with the preview's requests
    // counted.
    const QStringList drawn = drawnIds();
    const QJsonArray templates = catalog();
    int previews = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 lastAsked = 0;
    FakeServer http;
    http.route(QStringLiteral("/graphics/preview"), [&](const FakeServer::Request& request) {
        ++previews;
        lastAsked = clock.elapsed();
        const QJsonObject body = request.json();
        const int n = body.value("template").toString().section('-', 1).toInt();
        GraphicPages::Placement placement;
        placement.width = body.value("frameW").toInt(1080);
        placement.height = body.value("frameH").toInt(1920);
        placement.position = body.value("position").toString();
        const QUrlQuery query(request.query);
        const QString html =
            GraphicPages::preview(drawn.at(n % drawn.size()), body.value("fields").toObject(), placement,
                                  query.queryItemValue("w").toInt(), query.queryItemValue("h").toInt());
        return FakeServer::Reply::raw(200, "text/html; charset=utf-8", html.toUtf8());
    });
    qint64 catalogAsked = 0;
    http.route(QStringLiteral("/graphics"), [&](const FakeServer::Request&) {
        catalogAsked = clock.elapsed();
        return FakeServer::Reply::raw(200, "application/json", QJsonDocument(templates).toJson(QJsonDocument::Compact));
    });
    if (!http.start()) return fail("the server didn't start");

    QDir().mkpath(dir.filePath("projects"));
    setProjectsRootForTesting(dir.filePath("projects"));
    UserDefaults defaults(dir.filePath("kestrune.conf"));
    defaults.setValue("onboarded", true);
    defaults.setValue("connectorURL", http.baseUrl());
    GraphicsCatalog::shared().reset({&defaults, nullptr});

    ProjectFolders folders(dir.filePath("projects"));
    KestruneApp app(bench::signedInApp(defaults, folders));
    QQmlApplicationEngine engine;
    QQuickWindow* window = bench::showWindow(app, engine);
    if (!window) return fail("the window didn't load");
    waitFor([&] { return findItem(window->contentItem(), "wideHome") != nullptr; });

    app.sidebar().go("explore");
    const auto chipNamed = [&](const QString& title) {
        QQuickItem* chip = nullptr;
        waitFor([&] { return (chip = findItem(window->contentItem(), "exploreSectionChip." + title)) != nullptr; });
        return chip;
    };
    // Explore's graphics opened: until the first frame after the first card's page has loaded, and after every
    // card made has loaded. The first opening also starts the web engine (its first view starts its
    // processes); the second, after another gallery, makes every card afresh on a running engine.
    QQuickItem* gallery = nullptr;
    for (const char* kind : {"first opening, the web engine starting", "opened again"}) {
        QQuickItem* chip = chipNamed("Graphics");
        if (!chip) return fail("no Graphics chip");
        QElapsedTimer opened;
        opened.start();
        const int asked = previews;
        const qint64 start = clock.elapsed();
        qint64 firstAsked = -1;
        QMetaObject::invokeMethod(chip, "clicked");
        qint64 first = -1, all = -1;
        std::size_t made = 0;
        const auto drawnWatch = QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
            const auto [cards, loaded] = cardsDrawn(window->contentItem());
            if (first < 0 && loaded > 0) first = opened.elapsed();
            if (all < 0 && cards > 0 && loaded == cards && previews - asked >= int(cards)) {
                all = opened.elapsed();
                made = cards;
            }
        });
        waitFor([&] {
            if (firstAsked < 0 && previews > asked) firstAsked = lastAsked - start;
            window->update();
            return all >= 0;
        });
        QObject::disconnect(drawnWatch);
        gallery = findItem(window->contentItem(), "graphicsGallery");
        if (!gallery || first < 0) return fail("no preview was drawn");
        std::printf("graphics gallery of %d templates, %s: catalog asked for after %lld ms, first page after %lld ms, "
                    "first live preview drawn after %lld ms (goal < 1000), all %zu cards made drawn after %lld ms, "
                    "%d pages asked for\n",
                    cardCount, kind, catalogAsked - start, firstAsked, first, made, all, previews - asked);
        // Left for another gallery: the frames from the tap until half a second after the gallery, its cards,
        // their web views and, last, its web profile have gone.
        QQuickItem* other = chipNamed("Sounds");
        if (!other) return fail("no Sounds chip");
        QQuickItem* views = findItem(gallery, "graphicPreviewViews");
        QObject* profile = views ? views->property("profile").value<QObject*>() : nullptr;
        if (!profile) return fail("no profile of the gallery's previews");
        const Frames left =
            framesUntilGone(window, profile, [&] { QMetaObject::invokeMethod(other, "clicked"); }, 500, 10000);
        if (!left.gone) return fail("the gallery left stayed");
        using F = bench::ScrollFrames;
        std::printf("  left for another gallery until half a second after all of it has gone: %zu frames, "
                    "worst %.1f ms, %td over 16.7 ms; the window thread's own work a frame: worst %.1f ms, "
                    "%td over 16.7 ms\n",
                    left.wall.size(), F::worst(left.wall), F::over(left.wall, 1000.0 / 60),
                    F::worst(left.work), F::over(left.work, 1000.0 / 60));
    }
    QQuickItem* chip = chipNamed("Graphics");
    if (!chip) return fail("no Graphics chip");
    QMetaObject::invokeMethod(chip, "clicked");
    waitFor([&] {
        gallery = findItem(window->contentItem(), "graphicsGallery");
        window->update();
        if (!gallery) return false;
        const auto [cards, loaded] = cardsDrawn(gallery);
        return cards > 0 && loaded == cards;
    });
    if (!gallery) return fail("no gallery");
    const int asked = previews;

    // A scroll through every card, a step a frame; the previews load as their cards come into view.
    const bench::ScrollFrames scroll = bench::scrollFrames(
        window, gallery,
        [&] {
            return gallery->property("contentHeight").toDouble() - gallery->height() +
                   gallery->property("originY").toDouble();
        },
        180000);
    using F = bench::ScrollFrames;
    const std::vector<double>& frames = scroll.wall;
    const std::vector<double>& work = scroll.work;
    std::printf("scroll through the %d cards, their previews loading: %zu frames, median %.1f ms, p95 %.1f ms, "
                "worst %.1f ms, %td over 25 ms, %td over 16.7 ms; %d pages asked for in all\n",
                cardCount, frames.size(), F::median(frames), F::p95(frames), F::worst(frames),
                F::over(frames, 1000.0 / 60 * 1.5), F::over(frames, 1000.0 / 60), previews - asked);
    std::printf("  the window thread's own work a frame: median %.1f ms, p95 %.1f ms, worst %.1f ms, %td over 16.7 ms\n",
                F::median(work), F::p95(work), F::worst(work), F::over(work, 1000.0 / 60));
    std::printf("  before the scroll's first frame (the cards' pages just loaded): %.1f ms, of which %.1f ms the "
                "window thread's own work\n", scroll.leadWall, scroll.leadWork);
    // Every card made by the end of the scroll gets its live preview; how long after the last step.
    {
        QElapsedTimer settled;
        settled.start();
        std::pair<std::size_t, std::size_t> drawn;
        waitFor([&] {
            window->update();
            drawn = cardsDrawn(gallery);
            return drawn.first > 0 && drawn.second == drawn.first;
        }, 30000);
        if (drawn.first == 0 || drawn.second != drawn.first) return fail("cards made in the scroll kept no preview");
        std::printf("  the %zu cards made at the end all drawn %lld ms after the last step\n", drawn.first,
                    settled.elapsed());
    }

    // The editor of the last card: a field edited, until the frame after its preview's new page has loaded.
    QQuickItem* card = nullptr;
    waitFor([&] { return (card = findItem(window->contentItem(), QStringLiteral("graphicCard.bench-%1").arg(cardCount - 1))) != nullptr; });
    if (!card) return fail("no card of the last template");
    QMetaObject::invokeMethod(card, "clicked");
    QQuickItem* editorWeb = nullptr;
    QObject* detail = nullptr;
    waitFor([&] {
        QQuickItem* editorPreview = findItem(window->contentItem(), "graphicDetailPreview");
        editorWeb = editorPreview ? findItem(editorPreview, "graphicPreviewWeb") : nullptr;
        window->update();
        return editorWeb && pageLoaded(editorWeb);
    });
    // The editor's state, which the gallery's loader of the editor holds.
    const std::function<void(QQuickItem*)> findDetail = [&](QQuickItem* item) {
        if (auto* held = item->property("detail").value<QObject*>(); held && held->inherits("kestrune::GraphicDetailModel"))
            detail = held;
        for (QQuickItem* child : item->childItems()) findDetail(child);
    };
    findDetail(window->contentItem());
    if (!editorWeb || !detail) return fail("the editor's preview didn't load");
    QString key;
    for (const QVariant& f : detail->property("plainFields").toList()) {
        const QVariantMap field = f.toMap();
        if (field.value("kind").toString() == "text") {
            key = field.value("key").toString();
            break;
        }
    }
    if (key.isEmpty()) return fail("the template has no text field");
    std::vector<double> edits;
    for (int round = 0; round < 5; ++round) {
        const int loadsBefore = previews;
        bool reloaded = false;
        QElapsedTimer typed;
        typed.start();
        QMetaObject::invokeMethod(detail, "setText", Q_ARG(QString, key), Q_ARG(QString, QStringLiteral("Ada %1").arg(round)));
        qint64 shown = -1;
        const auto watch = QObject::connect(window, &QQuickWindow::frameSwapped, [&] {
            if (previews > loadsBefore && editorWeb->property("loading").toBool()) reloaded = true;
            if (shown < 0 && reloaded && pageLoaded(editorWeb)) shown = typed.elapsed();
        });
        waitFor([&] {
            if (previews > loadsBefore && editorWeb->property("loading").toBool()) reloaded = true;
            window->update();
            return shown >= 0;
        }, 20000);
        QObject::disconnect(watch);
        if (shown >= 0) edits.push_back(double(shown));
        waitFor([] { return false; }, 300);
    }
    if (edits.empty()) return fail("no edit reached the preview");
    std::sort(edits.begin(), edits.end());
    std::printf("a field edited in the template editor until its preview shows it: median %.0f ms, worst %.0f ms "
                "over %zu edits (goal < 650: the 500 ms wait plus 150)\n",
                edits[edits.size() / 2], edits.back(), edits.size());
    setProjectsRootForTesting({});
    return 0;
}
