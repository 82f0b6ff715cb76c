/*
 * Checks that a snapshot at a given time shows exactly that time, whichever view takes it and in
 * whatever order. The page draws its frame number from three clocks and runs two animations, so
 * each picture can be decoded and compared with the sample asked for. `captureShuffled` spreads
 * the samples over the views, collects mismatches as text and returns one hash per picture. The
 * test does this twice with fresh views and expects equal hashes.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <algorithm>
#include <map>
#include <random>

#include "CaptureTestSupport.h"

using namespace kestrune;
using namespace kestrune::test;

namespace {

// Paints its frame number three times (from the animation frame's timestamp, from performance.now() and from
// Date.now()) as rows of white and black blocks, moves a red box with a CSS animation and fades a green box
// in with the Web Animations API.
const char* page = R"HTML(<!DOCTYPE html><html><head><style>
  .b { position:absolute; width:20px; height:20px; }
  #mover { position:absolute; left:0; top:200px; width:20px; height:20px; background:#f00;
           animation: move 10s linear infinite; }
  @keyframes move { from { transform: translateX(0); } to { transform: translateX(1000px); } }
  #fade { position:absolute; left:0; top:300px; width:40px; height:40px; background:#0f0; }
</style></head><body><div id="mover"></div><div id="fade"></div><script>
  const rows = [];
  for (let r = 0; r < 3; ++r) {
    const row = [];
    for (let i = 0; i < 12; ++i) {
      const d = document.createElement("div");
      d.className = "b";
      d.style.left = (i * 20) + "px";
      d.style.top = (r * 20) + "px";
      document.body.appendChild(d);
      row.push(d);
    }
    rows.push(row);
  }
  const paint = (row, n) => rows[row].forEach((d, i) => d.style.background = (n >> i) & 1 ? "#fff" : "#000");
  document.getElementById("fade").animate([{ opacity: 0 }, { opacity: 1 }], { duration: 8000, fill: "both" });
  const start = Date.now();
  function frame(ts) {
    paint(0, Math.round(ts * 30 / 1000));
    paint(1, Math.round(performance.now() * 30 / 1000));
    paint(2, Math.round((Date.now() - start) * 30 / 1000));
    requestAnimationFrame(frame);
  }
  requestAnimationFrame(frame);
</script></body></html>)HTML";

// Reads back the number the page's `paint` drew, block i being bit i, sampled at the block's
// centre. For 5, blocks 0 and 2 are white, which gives 1 + 4. Twelve blocks hold up to 4095.
int blocks(const QImage& picture, int row) {
    int n = 0;
    for (int i = 0; i < 12; ++i)
        if (qRed(picture.pixel(i * 20 + 10, row * 20 + 10)) > 127) n |= 1 << i;
    return n;
}

std::map<int, QByteArray> captureShuffled(PageViews& pages, int samples, std::vector<std::string>& faults) {
    std::vector<int> order(samples);
    for (int i = 0; i < samples; ++i) order[i] = i;
    // Shuffled so that a view jumps back and forth in time and a leftover picture shows a clearly
    // wrong number; the fixed seed gives both runs the same order.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::map<int, QByteArray> hashes;
    std::size_t next = 0;
    int busy = 0;
    // Gives a view its next sample. The view's callback calls this again, so each view has one
    // snapshot under way at a time and a faster view takes more samples.
    std::function<void(int)> feed = [&](int view) {
        if (next >= order.size()) return;
        const int n = order[next++];
        ++busy;
        // `view` and `n` are copied because this call of `feed` has returned by the time the
        // picture arrives.
        pages.views[view]->snapshot(n / 30.0, {}, {}, [&, view, n](QImage p, QString error) {
            --busy;
            if (!error.isEmpty())
                faults.push_back("sample " + std::to_string(n) + ": " + error.toStdString());
            else {
                for (int row = 0; row < 3; ++row)
                    if (blocks(p, row) != n)
                        faults.push_back("sample " + std::to_string(n) + " row " + std::to_string(row) +
                                         " shows " + std::to_string(blocks(p, row)));
                // The box covers 1000 px in 10 s, so 100 px a second: sample 30 puts its left edge
                // at 100 and the pixel read is its centre, (110, 210).
                const double x = n / 30.0 * 100.0;
                const QRgb box = p.pixel(static_cast<int>(x) + 10, 210);
                if (qRed(box) < 250 || qAlpha(box) < 250)
                    faults.push_back("sample " + std::to_string(n) + ": CSS box off");
                const int alpha = qAlpha(p.pixel(20, 320));
                // The fade lasts 8 s, so sample 48, at 1.6 s, should have alpha 255 * 0.2 = 51.
                // The slack of 2 allows for rounding, and is a little under two samples' worth.
                if (std::abs(alpha - static_cast<int>(std::lround(255.0 * n / 30.0 / 8.0))) > 2)
                    faults.push_back("sample " + std::to_string(n) + ": fade alpha " + std::to_string(alpha));
                hashes[n] = QCryptographicHash::hash(QByteArrayView(p.constBits(), p.sizeInBytes()),
                                                     QCryptographicHash::Sha256);
            }
            feed(view);
        });
    };
    for (int v = 0; v < static_cast<int>(pages.views.size()); ++v) feed(v);
    // `next` reaches the end when the last sample is handed out, so `busy` must also fall to 0
    // before the locals the callbacks use go away.
    waitUntil([&] { return next >= order.size() && busy == 0; }, 240000);
    return hashes;
}

}  // namespace

TEST(CaptureDeterminism, EveryPictureShowsItsOwnSampleOnFourViewsAndRepeats) {
    // The last sample is at about 3.17 s, before the fade ends or the moving box starts over.
    constexpr int samples = 96;
    std::map<int, QByteArray> first;
    for (int run = 0; run < 2; ++run) {
        PageViews pages(page, QSize(1080, 1920), 4);
        ASSERT_EQ(pages.load(), "");
        std::vector<std::string> faults;
        QElapsedTimer clock;
        clock.start();
        const auto hashes = captureShuffled(pages, samples, faults);
        int stale = 0;
        for (auto& v : pages.views) stale += v->staleGrabs();
        std::printf("run %d: %lld ms, %d grabs again\n", run, static_cast<long long>(clock.elapsed()), stale);
        for (std::size_t i = 0; i < std::min<std::size_t>(faults.size(), 10); ++i) ADD_FAILURE() << faults[i];
        // A failed snapshot stores no hash, so a full count means every sample gave a picture.
        ASSERT_EQ(hashes.size(), static_cast<std::size_t>(samples));
        if (run == 0)
            first = hashes;
        else
            for (const auto& [n, h] : hashes)
                EXPECT_EQ(h, first[n]) << "sample " << n << " differs between runs";
    }
}
