/*
 * Loads small pages into capture views and checks the pictures and answers that come back. One
 * group seeks a page to a time, snaps it and compares single pixels with positions worked out from
 * the page's own styles. Another runs scripts through callAsync and checks values, errors and
 * timing. The rest have pages try to reach listeners on the local machine, by ordinary requests
 * and by WebRTC, and expect that nothing arrives. Views answer through callbacks, so the tests
 * wait with waitUntil, and a condition that is always false serves as a plain pause.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QWebEnginePage>

#include "CaptureTestSupport.h"
#include "Kestrune/graphics/CaptureRequestGuard.h"
#include "Kestrune/graphics/FolderPageProfile.h"

using namespace kestrune;
using namespace kestrune::test;

TEST(CaptureView, GrabsThePageWithItsAlphaInPlace) {
    PageViews pages(R"HTML(<html><head></head><body>
        <div style="position:absolute;left:10px;top:20px;width:30px;height:40px;background:rgba(255,0,0,0.5)"></div>
        <div style="position:fixed;right:0;bottom:0;width:8px;height:8px;background:#00f"></div></body></html>)HTML",
                    QSize(120, 200));
    ASSERT_EQ(pages.load(), "");
    QString error;
    const QImage picture = pages.snap(0, 0.0, &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(picture.size(), QSize(120, 200));
    // The half-red box covers x 10 to 39 and y 20 to 59. This point lies outside it, the next one
    // inside, and (9, 40) one pixel left of its edge, so a picture shifted by one pixel to the
    // left fails.
    EXPECT_EQ(qAlpha(picture.pixel(5, 5)), 0);
    const QRgb half = picture.pixel(25, 40);  // premultiplied
    EXPECT_NEAR(qAlpha(half), 128, 2);
    // Premultiplied red is 255 * 0.5, about 128, the same as the alpha. A picture with straight
    // alpha would give 255 here.
    EXPECT_NEAR(qRed(half), 128, 2);
    EXPECT_EQ(qAlpha(picture.pixel(9, 40)), 0);
    // Fixed elements keep to the captured area, not the view with its stamp strip.
    EXPECT_EQ(picture.pixel(116, 196), qRgba(0, 0, 255, 255));
    // The blue box takes the last 8 pixels each way, y 192 to 199, so two pixels above it the page
    // must be clear.
    EXPECT_EQ(qAlpha(picture.pixel(116, 190)), 0);
}

TEST(CaptureView, PicturesAreTheScenesOwnAsItDrewThem) {
    // Several views at a capture size: every picture is the one the view's scene rendered, taken without
    // rendering the scene again, and still shows its own sample.
    PageViews pages(R"HTML(<html><head></head><body>
        <div id="b" style="position:absolute;left:0;top:0;width:1px;height:32px;background:#0f0"></div>
        <script>window.seek = (t) => { document.getElementById("b").style.width = (1 + 10 * t) + "px"; };</script>
        </body></html>)HTML",
                    QSize(270, 480), 3);
    ASSERT_EQ(pages.load(), "");
    int left = 12;
    for (int k = 0; k < 12; ++k) {
        const int view = k % 3;
        // Since 7 and 12 share no factor, k * 7 % 12 passes through all of 0 to 11 once. The times
        // run 1, 8, 3, 10, 5 and so on, each used once and out of order, so a picture from another
        // sample has the wrong width.
        const double t = (k * 7 % 12) + 1;
        // The callback runs after the loop has moved on, so it holds its own copy of t, while the
        // counter is shared by reference.
        pages.views[static_cast<std::size_t>(view)]->snapshot(t, {}, {}, [&, t](QImage p, QString e) {
            // Counted before the checks: a failed ASSERT leaves the lambda at once, and the waits
            // would otherwise run to their limit.
            --left;
            ASSERT_EQ(e, "");
            ASSERT_EQ(p.size(), QSize(270, 480));
            // For t = 8 the bar is 81 pixels wide: pixel 80 is the last green one and pixel 81 is
            // clear.
            const int edge = static_cast<int>(1 + 10 * t);
            EXPECT_EQ(p.pixel(edge - 1, 16), qRgba(0, 255, 0, 255)) << "t " << t;
            EXPECT_EQ(qAlpha(p.pixel(edge, 16)), 0) << "t " << t;
        });
        // One snapshot per view is under way at a time, three in parallel. After k = 2 three
        // answers are in, and 12 - 3 = 9 = 11 - k.
        if (view == 2) waitUntil([&] { return left == 11 - k; });
    }
    ASSERT_TRUE(waitUntil([&] { return left == 0; }));
    // Zero means that no picture needed the fallback of rendering the scene once more.
    for (const auto& v : pages.views) EXPECT_EQ(v->sceneGrabs(), 0);
}

TEST(CaptureView, PicturesDrawnBeforeTheSeeksOwnAreNeverTaken) {
    // The page draws each seek's look a while after the seek, first with the strip of another seek: the
    // view draws those pictures, and none is taken.
    PageViews pages(R"HTML(<html><head></head><body>
        <div id="b" style="position:absolute;left:0;top:0;width:1px;height:32px;background:#0f0"></div>
        <script>
          let shown = 0;
          window.seek = (t) => {
            shown = t;
            const stamp = window.__kvStamp;
            if (stamp.late) return;
            window.__kvStamp = (seq) => {
              stamp((seq + 4096) & 0xffffff);
              window.__kvRealTimeout(() => {
                document.getElementById("b").style.width = (1 + 10 * shown) + "px";
                stamp(seq);
              }, 80);
            };
            window.__kvStamp.late = true;
          };
        </script></body></html>)HTML",
                    QSize(120, 200));
    ASSERT_EQ(pages.load(), "");
    // The times go down as well as up, so a picture left from the seek before has its edge in the
    // wrong place: after t = 3 the bar is 31 wide, for t = 1 it must be 11.
    for (const double t : {3.0, 1.0, 5.0, 2.0}) {
        QString error;
        const QImage p = pages.snap(0, t, &error);
        ASSERT_EQ(error, "");
        const int edge = static_cast<int>(1 + 10 * t);
        EXPECT_EQ(p.pixel(edge - 1, 16), qRgba(0, 255, 0, 255)) << "t " << t;
        EXPECT_EQ(qAlpha(p.pixel(edge, 16)), 0) << "t " << t;
    }
    // Shows that early pictures really were drawn and turned down. With none of them the pixel
    // checks would prove nothing about stale ones.
    EXPECT_GT(pages.views[0]->staleGrabs(), 0);
}

TEST(CaptureView, FreshViewsShowCompositedAnimationsAtTheSampleTime) {
    // A transform animation runs on the compositor until the runtime pauses it; a view's first seek must
    // show it at the sample time, as a view that was seeked elsewhere first does.
    const char* html = R"HTML(<html><head><style>
      #box { position:absolute; left:0; top:20px; width:30px; height:40px; background:#fc0;
             animation: move 2s linear both; }
      @keyframes move { from { transform: none; } to { transform: translateX(30px); } }
    </style></head><body><div id="box"></div></body></html>)HTML";
    PageViews pages(html, QSize(150, 250), 5);
    // Zoom 1.25 makes the 150 by 250 view show 120 by 200 page pixels, and puts the box at y 25 to
    // 74.
    for (auto& v : pages.views) v->setPageZoom(1.25);
    ASSERT_EQ(pages.load(), "");
    // View 4 goes to 0.7 first, so its picture at 0.0 comes from a second seek and serves as the
    // reference. Views 0 to 3 get 0.0 as their very first seek.
    pages.snap(4, 0.7);
    const QImage expected = pages.snap(4, 0.0);
    // The reference must itself show the box at the left edge, or pictures that are wrong in the
    // same way would count as equal.
    ASSERT_EQ(qAlpha(expected.pixel(0, 40)), 255);
    for (int v = 0; v < 4; ++v) {
        const QImage first = pages.snap(v, 0.0);
        EXPECT_TRUE(first == expected) << "view " << v << ": alpha " << qAlpha(first.pixel(0, 40)) << " at its left edge";
    }
}

TEST(CaptureView, PageWithoutRuntimeAnswerNeverBecomesReady) {
    // A page that loads the runtime by name but has no such script is never ready.
    PageViews pages(
        "<html><head><script src=\"kv://lib/zf-runtime.js.missing\"></script><!-- zf-runtime.js "
        "--></head></html>",
        QSize(64, 64));
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(pages.load(), "The graphics never became ready");
    // The error has to come from waiting in vain for more than 9 seconds, not from giving up at
    // once.
    EXPECT_GT(clock.elapsed(), 9000);
}

TEST(CaptureView, NothingLeavesTheMachine) {
    QTcpServer server;
    // No port is given, so the system picks a free one, and the page's addresses are built from it
    // below.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    int connections = 0;
    // A bare connection already counts, whatever is sent over it. Each one is closed at once.
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* s = server.nextPendingConnection()) ++connections, s->close();
    });
    // Fills %1 in the page. The same address with ws: in place of http: fills %2, as a WebSocket
    // needs its own scheme.
    const QString base = QString("http://127.0.0.1:%1").arg(server.serverPort());
    const QString html = QString(R"(<html><head>
        <link rel="stylesheet" href="%1/style.css"><script src="%1/script.js"></script>
        <style>@font-face{font-family:x;src:url(%1/font.ttf)} body{font-family:x;background:url(%1/bg.png)}</style>
        </head><body>x<img src="%1/img.png"><iframe src="%1/frame.html"></iframe>
        <script>
          window.__tries = 0;
          try { const x = new XMLHttpRequest(); x.open("GET", "%1/xhr"); x.send(); } catch (e) {}
          try { fetch("%1/fetch").catch(() => {}); } catch (e) {}
          try { new WebSocket("%2/ws"); } catch (e) {}
          try { navigator.sendBeacon("%1/beacon", "x"); } catch (e) {}
          try { new EventSource("%1/events"); } catch (e) {}
        </script></body></html>)")
                             .arg(base, QString(base).replace("http:", "ws:"));
    PageViews pages(html, QSize(64, 64));
    ASSERT_EQ(pages.load(), "");
    QString error;
    pages.snap(0, 0.5, &error);
    EXPECT_EQ(error, "");
    // Gives requests that start late a second to arrive before the count is read.
    waitUntil([] { return false; }, 1000);
    EXPECT_EQ(connections, 0);
    auto* guard = pages.profile->findChild<CaptureRequestGuard*>();
    ASSERT_TRUE(guard);
    // Zero connections could also mean that the page asked for nothing. The guard's count shows
    // that at least five requests were made and stopped.
    EXPECT_GE(guard->blocked(), 5);
}

TEST(CaptureView, HiddenViewsAreNotThrottled) {
    PageViews pages(
        "<html><head></head><body><script>window.__n = 0; const step = () => { ++window.__n; "
        "window.__kvRealRAF(step); }; window.__kvRealRAF(step);</script></body></html>",
        QSize(64, 64), 2);
    ASSERT_EQ(pages.load(), "");
    // The page counts from 0, so -1 can stand for no answer yet.
    int before = -1, after = -1;
    pages.views[1]->callAsync("return window.__n;", {}, [&](QVariant v, QString) { before = v.toInt(); });
    waitUntil([&] { return before >= 0; });
    waitUntil([] { return false; }, 1000);
    pages.views[1]->callAsync("return window.__n;", {}, [&](QVariant v, QString) { after = v.toInt(); });
    waitUntil([&] { return after >= 0; });
    // A throttled view would add about one in this second. The limit lies far below 60 so that a
    // busy machine still passes.
    EXPECT_GT(after - before, 20);  // about 60 a second
}

TEST(CaptureView, AsyncCallsTakeNamedArgumentsAndReportErrors) {
    PageViews pages("<html><head></head><body></body></html>", QSize(32, 32));
    ASSERT_EQ(pages.load(), "");
    QVariant value;
    QString error = "unset";
    pages.views[0]->callAsync(
        "await new Promise(r => window.__kvRealTimeout(r, 30)); return {sum: a + b.length, t};",
        {{"a", 2}, {"b", QVariantList{1, 2, 3}}, {"t", "x"}},
        [&](QVariant v, QString e) { value = v, error = e; });
    ASSERT_TRUE(waitUntil([&] { return error != "unset"; }));
    EXPECT_EQ(error, "");
    EXPECT_EQ(value.toMap().value("sum").toInt(), 5);
    EXPECT_EQ(value.toMap().value("t").toString(), "x");
    // Put back before each call. With the text of the call before still in place, the next wait
    // would end at once.
    error = "unset";
    pages.views[0]->callAsync("throw new Error('nope');", {}, [&](QVariant, QString e) { error = e; });
    ASSERT_TRUE(waitUntil([&] { return error != "unset"; }));
    EXPECT_EQ(error, "nope");
    error = "unset";
    pages.views[0]->callAsync("return 1;", {{"no-ident", 1}}, [&](QVariant, QString e) { error = e; });
    // Checked without a wait: a name that can't be a JavaScript identifier is refused inside
    // callAsync, before the call returns.
    EXPECT_EQ(error, "bad argument name no-ident");
    QVariantList plan;
    error = "unset";
    pages.views[0]->plan({0.0}, [&](QVariantList p, QString e) { plan = p, error = e; });
    ASSERT_TRUE(waitUntil([&] { return error != "unset"; }));
    EXPECT_NE(error, "");  // no fingerprint helper loaded: no __kvPlan
}

TEST(CaptureView, ArgumentsAndBodiesHoldingPlaceholdersPassAsTheyAre) {
    // Motion item ids and page scripts are outside text: a "%1" in them is text, not a place to fill.
    PageViews pages("<html><head></head><body></body></html>", QSize(32, 32));
    ASSERT_EQ(pages.load(), "");
    struct Case {
        QString body;
        QVariantMap args;
        QString expected;
    };
    // Filling the script in one placeholder after another would replace the "%1" inside a value
    // that was just put in. In the second case the two values must join to "%1%2%3%4%9" untouched.
    for (const Case& c : {Case{"return id;", {{"id", "%1"}}, "%1"},
                          Case{"return id + t;", {{"id", "%1%2%3%4"}, {"t", "%9"}}, "%1%2%3%4%9"},
                          Case{"return '%1' + '%4' + String(x);", {{"x", 7}}, "%1%47"},
                          Case{"return 'a%4b';", {}, "a%4b"}}) {
        QElapsedTimer clock;
        clock.start();
        QVariant value;
        QString error = "unset";
        pages.views[0]->callAsync(c.body, c.args, [&](QVariant v, QString e) { value = v, error = e; });
        // The wait is much longer than the 5 seconds allowed below, so a call that answers late is
        // still reported with its error and value.
        ASSERT_TRUE(waitUntil([&] { return error != "unset"; }, 40000)) << c.body.toStdString();
        EXPECT_EQ(error, "") << c.body.toStdString();
        EXPECT_EQ(value.toString(), c.expected) << c.body.toStdString();
        EXPECT_LT(clock.elapsed(), 5000) << c.body.toStdString();
    }
}

namespace {

/// A UDP and a TCP listener on this computer that count what reaches them.
struct PeerListener {
    QUdpSocket udp;
    QTcpServer tcp;
    int datagrams = 0;
    int connections = 0;
    PeerListener() {
        // Port 0 lets the system choose. page() reads the port afterwards, so both listeners must
        // be up before it is called.
        EXPECT_TRUE(udp.bind(QHostAddress::LocalHost, 0));
        EXPECT_TRUE(tcp.listen(QHostAddress::LocalHost));
        QObject::connect(&udp, &QUdpSocket::readyRead, [this] {
            while (udp.hasPendingDatagrams()) udp.receiveDatagram(), ++datagrams;
        });
        QObject::connect(&tcp, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = tcp.nextPendingConnection()) ++connections, s->close();
        });
    }
    /// A page that tries every way out through WebRTC, in its own window and in frames made on the spot:
    /// STUN, TURN over UDP and over TCP (a user name as a frame's data would be), and a data channel whose
    /// peer is this listener. It counts the peer connections it could make in `window.__peers`.
    QString page() const {
        // The page answers its own offer, with the setup role changed from actpass to active
        // because an answer has to pick one. The two candidates then point at this listener's
        // ports. Errors are swallowed by run(), so one refused window doesn't stop the next. The
        // srcdoc frame is tried again on load, when its document has replaced the first blank one.
        return QString(R"(<html><head></head><body><script>
          window.__peers = 0;
          const servers = [{urls: "stun:127.0.0.1:%1"},
                           {urls: "turn:127.0.0.1:%1?transport=udp", username: "frame-bytes", credential: "x"},
                           {urls: "turn:127.0.0.1:%2?transport=tcp", username: "frame-bytes", credential: "x"}];
          const attempt = async (w) => {
            const make = w && (w.RTCPeerConnection || w.webkitRTCPeerConnection);
            if (typeof make !== "function") return;
            const pc = new make({iceServers: servers, iceTransportPolicy: "all"});
            ++window.__peers;
            pc.createDataChannel("out");
            const offer = await pc.createOffer();
            await pc.setLocalDescription(offer);
            await pc.setRemoteDescription({type: "answer", sdp: offer.sdp.replace("a=setup:actpass", "a=setup:active")});
            await pc.addIceCandidate({sdpMid: "0", candidate: "candidate:1 1 udp 2122260223 127.0.0.1 %1 typ host"});
            await pc.addIceCandidate({sdpMid: "0", candidate: "candidate:2 1 tcp 1518280447 127.0.0.1 %2 typ host tcptype passive"});
          };
          const run = (w) => attempt(w).catch(() => {});
          run(window);
          for (const html of [null, "<p>x</p>"]) {
            const f = document.createElement("iframe");
            if (html) f.srcdoc = html;
            document.body.appendChild(f);
            run(f.contentWindow);
            if (html) f.onload = () => run(f.contentWindow);
          }
          document.body.insertAdjacentHTML("beforeend", "<iframe></iframe>");
          run(window.frames[window.frames.length - 1]);
          const g = document.createElement("iframe");
          document.body.appendChild(g);
          const inner = g.contentDocument.createElement("iframe");
          g.contentDocument.body.appendChild(inner);
          run(g.contentWindow[0]);
        </script><iframe></iframe><script>run(window[window.length - 1]);</script></body></html>)")
            .arg(udp.localPort())
            .arg(tcp.serverPort());
    }
};

int peersMade(QWebEnginePage& page) {
    int peers = -1;
    // An undefined counter gives -2, so the 0 that the tests expect also proves that the page's
    // script ran. -1 stands for no answer yet.
    page.runJavaScript("window.__peers", [&](const QVariant& v) { peers = v.isValid() ? v.toInt() : -2; });
    waitUntil([&] { return peers != -1; });
    return peers;
}

}  // namespace

TEST(CaptureView, PagesHaveNoWebRTC) {
    // Footage must not leave through a peer connection: no ICE request of a capture page reaches anyone.
    PeerListener listener;
    PageViews pages(listener.page(), QSize(32, 32));
    ASSERT_EQ(pages.load(), "");
    // Leaves three seconds for connection attempts, which go on after the page has loaded.
    waitUntil([] { return false; }, 3000);
    // Declared after `pages` and so destroyed before it, because a QWebEnginePage has to go before
    // the profile it uses.
    QWebEnginePage page(pages.profile);  // a second page of the same profile, made from data
    page.setHtml(listener.page(), QUrl("data:text/html,x"));
    waitUntil([] { return false; }, 3000);
    EXPECT_EQ(listener.datagrams, 0);
    EXPECT_EQ(listener.connections, 0);
    EXPECT_EQ(peersMade(page), 0);
}

TEST(CaptureView, FolderPagesHaveNoWebRTC) {
    PeerListener listener;
    QTemporaryDir folder;
    QFile file(QDir(folder.path()).filePath("index.html"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(listener.page().toUtf8());
    // Writes out what is still buffered, so the page loads the whole file.
    file.close();
    const std::unique_ptr<QWebEngineProfile> profile = FolderPageProfile::make(folder.path());
    {
        // The page lives in a block of its own and is gone before the profile is.
        QWebEnginePage page(profile.get());
        bool loaded = false;
        QObject::connect(&page, &QWebEnginePage::loadFinished, [&] { loaded = true; });
        page.load(QUrl::fromLocalFile(file.fileName()));
        ASSERT_TRUE(waitUntil([&] { return loaded; }));
        waitUntil([] { return false; }, 3000);
        EXPECT_EQ(listener.datagrams, 0);
        EXPECT_EQ(listener.connections, 0);
        EXPECT_EQ(peersMade(page), 0);
    }
}
