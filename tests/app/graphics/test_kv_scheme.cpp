#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "CaptureTestSupport.h"
#include "KestruneCore/document/EditDocument.h"
#include "tests/support/core/MediaFixtures.h"

using namespace kestrune;
using namespace kestrune::test;

// The tag goes right after a bare head tag in either letter case. A head tag with attributes does
// not match, so the script is put before the whole page, doctype included. Naming a runtime file
// anywhere, even in an HTML comment, counts as loading it and leaves the page as it is.
TEST(KVSchemeRoutes, PageGetsTheRuntimeUnlessItLoadsItItself) {
    struct Case {
        QString html, page;
    };
    const QString tag = "<script src=\"kv://lib/zf-runtime.js\"></script>";
    for (const Case& c :
         {Case{"<html><HEAD><title>x</title></HEAD></html>",
               "<html><HEAD>\n" + tag + "<title>x</title></HEAD></html>"},
          Case{"<!DOCTYPE html><head lang=en></head>", tag + "<!DOCTYPE html><head lang=en></head>"},
          Case{"<head><!-- zf-runtime.js --></head>", "<head><!-- zf-runtime.js --></head>"},
          Case{"<script src=\"kv://motion/motion-runtime.js\"></script>",
               "<script src=\"kv://motion/motion-runtime.js\"></script>"}})
        EXPECT_EQ(QString::fromUtf8(KVScheme::pageWithRuntime(c.html)), c.page) << c.html.toStdString();
}

// "2.5" must not lose its ".5" as if that were an extension, while "2.5.jpg" loses only ".jpg".
// Negative, infinite and not-a-number times give no value, although number parsers commonly accept
// such texts.
TEST(KVSchemeRoutes, FrameTimesAreSecondsWithAnOptionalExtension) {
    struct Case {
        const char* text;
        std::optional<double> seconds;
    };
    for (const Case& c : {Case{"2.5", 2.5}, Case{"2.5.jpg", 2.5}, Case{"3", 3.0}, Case{"3.jpg", 3.0},
                          Case{"abc.jpg", std::nullopt}, Case{"", std::nullopt}, Case{"-1", std::nullopt},
                          Case{"inf", std::nullopt}, Case{"nan.jpg", std::nullopt}})
        EXPECT_EQ(KVScheme::frameSeconds(c.text), c.seconds) << c.text;
    // A plain name is a single path component: no separators of either kind, not empty and with no
    // leading dot. A dot further in, as in zf-runtime.js, is fine.
    for (const char* bad : {"", ".", "..", ".hidden", "a/b", "a\\b"})
        EXPECT_FALSE(KVScheme::plainName(bad)) << bad;
    EXPECT_TRUE(KVScheme::plainName("zf-runtime.js"));
}

TEST(KVSchemeRoutes, FramesAreThePicturesTheRenderDraws) {
    // kv://frame gives a clip as the render shows it: turned by its display matrix and by the edit.
    kestrune::testing::MediaFixtures media;
    const std::filesystem::path png = media.folder() / "wide.png";
    QImage wide(40, 20, QImage::Format_RGB32);
    wide.fill(Qt::green);
    ASSERT_TRUE(wide.save(QString::fromStdString(png.string())));
    struct Case {
        std::filesystem::path file;
        KVScheme::Rotations rotations;
        QSize size;
    };
    // A quarter turn either way swaps the sides, so 160 by 120 becomes 120 by 160. The rotated
    // clip has no turn from the edit, so its upright 180 by 320 comes from its display matrix
    // alone. The PNG shows that a still image also answers a request for 0.5 s.
    for (const Case& c : {Case{media.clipWithoutAudio(), {}, {160, 120}},
                          Case{media.clipWithoutAudio(), {{"c", 90}}, {120, 160}},
                          Case{media.clipWithoutAudio(), {{"c", -90}}, {120, 160}},
                          Case{media.rotatedClip(90), {}, {180, 320}},
                          Case{png, {}, {40, 20}}}) {
        const KVScheme::Still still = KVScheme::mediaFrames({{"c", c.file}}, c.rotations)("c", 0.5);
        const QImage picture = QImage::fromData(still.bytes);
        EXPECT_EQ(picture.size(), c.size) << c.file << " turned " << (c.rotations.empty() ? 0 : c.rotations.begin()->second);
    }
    EditDocument doc;
    // 450 degrees is stored as 450 - 360 = 90. Clip "b" is created with its default rotation and
    // must be absent from the result.
    doc.clips["a"].rotate = 450;
    doc.clips["b"];
    EXPECT_EQ(KVScheme::rotationsOf(doc), (KVScheme::Rotations{{"a", 90}}));
}

namespace {

// When the fetch itself is rejected only `failed` is set; the other fields keep their zero or
// empty values.
struct Answer {
    int status = 0;
    QString type;
    int size = 0;
    bool failed = false;
};

// Fetches `url` from inside the page and waits for the result. `error` starts as "unset" so that
// the wait can tell a call still running from one that ended with an empty error.
Answer get(ZFOverlay& view, const QString& url) {
    QVariant value;
    QString error = "unset";
    view.callAsync(
        "try { const r = await fetch(url); const b = await r.arrayBuffer();"
        " return {status: r.status, type: r.headers.get('content-type'), size: b.byteLength}; }"
        " catch (e) { return {failed: true}; }",
        {{"url", url}}, [&](QVariant v, QString e) { value = v, error = e; });
    waitUntil([&] { return error != "unset"; });
    const QVariantMap m = value.toMap();
    return {m.value("status").toInt(), m.value("type").toString(), m.value("size").toInt(),
            m.value("failed").toBool()};
}

}  // namespace

TEST(KVSchemeRoutes, RoutesServePlainNamesInsideTheirFolders) {
    // These are declared before `pages`, whose frame source refers to them, so they are destroyed
    // after it.
    std::atomic<int> drawn{0};
    std::mutex seen;
    std::vector<double> times;
    PageViews pages("<html><head></head><body></body></html>", QSize(48, 48), 1,
                    [&](const std::string& clip, double seconds) -> KVScheme::Still {
                        // Throws before the count goes up, so `drawn` counts only pictures that
                        // were made.
                        if (clip == "bad") throw std::runtime_error("cannot read bad");
                        ++drawn;
                        std::lock_guard guard(seen);
                        times.push_back(seconds);
                        return {QByteArray(100, 'j'), "image/jpeg"};
                    });
    ASSERT_EQ(pages.load(), "");
    ZFOverlay& view = *pages.views[0];

    const Answer lib = get(view, "kv://lib/zf-runtime.js");
    EXPECT_EQ(lib.status, 200);
    EXPECT_EQ(lib.type, "application/javascript");
    EXPECT_GT(lib.size, 1000);
    // (Escaped dot segments never reach the handler: the engine stops them; plainName covers the rest.)
    for (const char* refused : {"kv://lib/a/zf-runtime.js", "kv://lib/missing.js", "kv://motion/missing.js",
                                "kv://nowhere/x", "kv://frame/clip7", "kv://frame/clip7/abc.jpg"})
        EXPECT_TRUE(get(view, refused).failed) << refused;

    // Any font the program lacks is answered with its own font.
    for (const char* font : {"kv://font/SchibstedGrotesk.ttf", "kv://font/Unknown.woff2"}) {
        const Answer a = get(view, font);
        EXPECT_EQ(a.status, 200) << font;
        EXPECT_EQ(a.type, "font/ttf") << font;
        EXPECT_GT(a.size, 10000) << font;
    }

    // Frames: 2.5 is two and a half seconds; 2.0 and 2 share one drawing; failures are not kept.
    EXPECT_EQ(get(view, "kv://frame/clip7/2.5").size, 100);
    EXPECT_EQ(get(view, "kv://frame/clip7/2.jpg").type, "image/jpeg");
    EXPECT_EQ(get(view, "kv://frame/clip7/2.0").size, 100);
    EXPECT_EQ(drawn.load(), 2);
    {
        // The lock is needed because the source appends to `times` from another thread. The list
        // also shows that 2.jpg and 2.0 reached the source once, as 2.0.
        std::lock_guard guard(seen);
        EXPECT_EQ(times, (std::vector<double>{2.5, 2.0}));
    }
    EXPECT_TRUE(get(view, "kv://frame/bad/1").failed);
    EXPECT_TRUE(get(view, "kv://frame/bad/1").failed);
    // Still 2 after both failed requests: a failure is not counted as a drawn frame.
    EXPECT_EQ(pages.scheme->framesDrawn(), 2);
}

TEST(KVSchemeRoutes, WithdrawnFrameRequestGetsNoAnswerAndIsKept) {
    // Holds the frame source in its loop until the test lets it go, so the request is certain to
    // be unfinished when the page is left.
    std::atomic<bool> release{false};
    PageViews pages("<html><head></head><body></body></html>", QSize(48, 48), 1,
                    [&](const std::string&, double) -> KVScheme::Still {
                        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        return {QByteArray(10, 'j'), "image/jpeg"};
                    });
    ASSERT_EQ(pages.load(), "");
    // Ask, then navigate away while the frame is drawn: the engine withdraws the request.
    pages.views[0]->callAsync(
        "const x = new XMLHttpRequest(); x.open('GET', 'kv://frame/c/1'); x.send(); return 1;", {},
        [](QVariant, QString) {});
    // The condition is never true, so this simply serves events for 300 ms, time for the request
    // to reach the source.
    waitUntil([] { return false; }, 300);
    bool loaded = false;
    pages.views[0]->load([&](QVariant, QString) { loaded = true; });
    waitUntil([&] { return loaded; });
    // Set only after the new page has loaded, so the picture is finished for a request that no
    // longer exists. Releasing earlier could let the answer arrive in time and test nothing.
    release = true;
    waitUntil([&] { return pages.scheme->framesDrawn() == 1; });
    EXPECT_EQ(pages.scheme->framesDrawn(), 1);
    // The same frame is asked for again and must come from the kept picture: all 10 bytes arrive
    // and the count below stays at 1.
    EXPECT_EQ(get(*pages.views[0], "kv://frame/c/1").size, 10);
    EXPECT_EQ(pages.scheme->framesDrawn(), 1);
}
