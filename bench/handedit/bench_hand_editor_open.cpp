// The timeline editor opened in the program's web engine: a 200-slide document (built from a 200-piece edit by
// the program's own conversion) sent to the program's copy of the page, timed from the open message to the
// page's "opened" (the page's load and its "ready" are timed apart). Target: under 500 ms. Then a slide's end
// handle dragged with the mouse, as a person does, and the page's own time per frame of that drag (the change,
// the tiles placed again and the layout): target at most 16 ms.
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMouseEvent>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QJsonValue>
#include <QTemporaryDir>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "Kestrune/handedit/HandEdit.h"
#include "Kestrune/handedit/web/HandEditMedia.h"
#include "Kestrune/handedit/web/HandEditorSite.h"
#include "Kestrune/handedit/web/HandEditorWeb.h"
#include "Kestrune/storage/UserDefaults.h"
#include "bench/PrivateWorld.h"

using namespace kestrune;

namespace {

class Bridge : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void post(const QJsonValue& message) { emit received(message.toObject().value("type").toString()); }
signals:
    void received(const QString& type);
};

bool waitFor(const std::function<bool()>& done, int ms = 60000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

/// What a script on the page gives back, waited for.
QVariant evaluate(QWebEnginePage& page, const QString& script) {
    QVariant result;
    bool done = false;
    page.runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    waitFor([&] { return done; }, 20000);
    return result;
}

/// A mouse event to the widget that shows the page.
void mouse(QWidget* target, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, target->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

}  // namespace

int main(int argc, char** argv) {
    kestrune::bench::PrivateWorld world;  // folders of its own, before the application reads them
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --no-sandbox --disable-logging --log-level=3");
    HandEditMedia::registerSchemes();
    HandEditorSite::registerScheme();
    QApplication app(argc, argv);
    QTemporaryDir dir;

    // A 200-piece edit over ten clips, and its document as the program sends it.
    HandEditProject project;
    project.name = "p1700000000";
    project.created = "2026-03-01T09:30:00Z";
    for (int c = 0; c < 10; ++c)
        project.clips.push_back({"c" + std::to_string(c), dir.filePath("media/c%1.mp4").arg(c).toStdString()});
    nlohmann::json pieces = nlohmann::json::array();
    for (int i = 0; i < 200; ++i)
        pieces.push_back({{"clip", "c" + std::to_string(i % 10)}, {"in", (i / 10) * 1.0}, {"out", (i / 10) * 1.0 + 0.8}});
    const nlohmann::json document = HandEdit::buildEditorDocument({{"pieces", pieces}}, project);
    const nlohmann::json open = {{"type", "open"}, {"v", 1}, {"document", document}};
    const QString script = "window.quirionVideoEmbed.receive(" + QString::fromStdString(open.dump()) + ")";
    std::printf("document: %zu slides, %lld bytes\n", document["slides"].size(), qlonglong(script.size()));

    UserDefaults defaults(dir.filePath("kestrune.conf"));
    QWebEngineProfile profile;
    HandEditorSite site(defaults);
    profile.installUrlSchemeHandler(HandEditorSite::scheme, &site);
    QWebEngineView view;
    auto* shown = new QWebEnginePage(&profile, &view);
    view.setPage(shown);
    view.resize(1280, 800);
    view.show();
    QWebEnginePage& page = *shown;
    QWebChannel channel;
    Bridge bridge;
    channel.registerObject("quirionVideo", &bridge);
    page.setWebChannel(&channel);
    QWebEngineScript entry;
    entry.setName("quirionVideo");
    entry.setSourceCode(HandEditorWeb::bridgeScript());
    entry.setInjectionPoint(QWebEngineScript::DocumentCreation);
    entry.setWorldId(QWebEngineScript::MainWorld);
    entry.setRunsOnSubFrames(false);
    page.scripts().insert(entry);

    QString last;
    QElapsedTimer clock;
    double at = 0;
    QObject::connect(&bridge, &Bridge::received, [&](const QString& type) {
        last = type;
        at = clock.nsecsElapsed() / 1e6;
    });
    std::vector<double> loads, opens;
    const int runs = 7;
    for (int run = 0; run < runs; ++run) {
        last.clear();
        clock.start();
        page.load(HandEditorSite::pageURL());
        if (!waitFor([&] { return last == "ready"; })) {
            std::fprintf(stderr, "the page did not say it was ready\n");
            return 1;
        }
        loads.push_back(at);
        clock.start();
        page.runJavaScript(script);
        if (!waitFor([&] { return last == "opened"; })) {
            std::fprintf(stderr, "the page did not open the document (last message: %s)\n", qPrintable(last));
            return 1;
        }
        opens.push_back(at);
    }
    std::printf("page load to ready: median %.1f ms, max %.1f ms (%d runs)\n", median(loads),
                *std::max_element(loads.begin(), loads.end()), runs);
    std::printf("open 200 slides to opened: median %.1f ms, max %.1f ms (%d runs, target under 500 ms)\n",
                median(opens), *std::max_element(opens.begin(), opens.end()), runs);

    // The trim drag: zoomed in twice, the second slide's end handle pressed and moved to and fro, a step
    // every 4 ms, three times (each undone).
    evaluate(page, "for (let i = 0; i < 2; ++i) document.querySelector('[aria-label=\"Zoom in\"]').click()");
    waitFor([] { return false; }, 300);  // the zoom laid out and drawn
    const QJsonArray box = QJsonDocument::fromJson(evaluate(page, R"JS(
        (() => { const r = document.querySelectorAll('.tile')[1].querySelector('.handle.end').getBoundingClientRect();
                 return JSON.stringify([r.x + r.width / 2, r.y + r.height / 2]); })())JS").toString().toUtf8()).array();
    QWidget* target = view.focusProxy();
    if (box.size() != 2 || !target) {
        std::fprintf(stderr, "no handle to drag\n");
        return 1;
    }
    const QPointF handle(box[0].toDouble(), box[1].toDouble());
    std::vector<double> work;
    for (int run = 0; run < 3; ++run) {
        evaluate(page, "window.quirionVideoEmbed.editor.frameTimes.length = 0");
        mouse(target, QEvent::MouseMove, handle, Qt::NoButton);
        mouse(target, QEvent::MouseButtonPress, handle, Qt::LeftButton);
        for (int i = 1; i <= 240; ++i) {
            mouse(target, QEvent::MouseMove, handle - QPointF((i % 120) * 0.5 + 1, 0), Qt::LeftButton);
            waitFor([] { return false; }, 4);
        }
        mouse(target, QEvent::MouseButtonRelease, handle - QPointF(1, 0), Qt::NoButton);
        waitFor([] { return false; }, 300);
        const QJsonArray times =
            QJsonDocument::fromJson(
                evaluate(page, "JSON.stringify(window.quirionVideoEmbed.editor.frameTimes)").toString().toUtf8())
                .array();
        for (const QJsonValue& t : times) work.push_back(t.toDouble());
        evaluate(page, "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'z', ctrlKey: true, bubbles: true}))");
    }
    if (work.empty()) {
        std::fprintf(stderr, "the drag made no frames on the page\n");
        return 1;
    }
    std::sort(work.begin(), work.end());
    const auto slow = std::count_if(work.begin(), work.end(), [](double ms) { return ms > 16; });
    std::printf("trim drag over 200 slides: %zu frames in 3 drags, page time per frame median %.2f ms, p95 %.2f ms, "
                "max %.2f ms, %td over 16 ms (target at most 16 ms)\n",
                work.size(), work[work.size() / 2], work[work.size() * 95 / 100], work.back(), slow);
    return 0;
}

#include "bench_hand_editor_open.moc"
