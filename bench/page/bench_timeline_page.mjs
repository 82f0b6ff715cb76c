// The timeline editor page in headless chromium: the time to open a 200-slide document (from the "open" message to
// the first frame drawn after "opened"), and the page's own time per frame while a slide's end handle is dragged
// (the change, the tiles placed again and the browser's layout), with the intervals between drawn frames and the
// press and release handlers that took a frame or more; over the sample document and over one with a caption on
// every slide.
// Run after building the page: node bench/page/bench_timeline_page.mjs (from the source root).
import {
  cleanUp, launch, makeMedia, makeWorld, openPage, sampleDocument, send, serve,
} from "../../tests/page/harness.mjs";

const slides = 200;
const runs = 7;

function quantile(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

const world = makeWorld();
makeMedia(world.media);
const server = await serve(world.media);
const browser = await launch(world);
try {
  const doc = sampleDocument(server.base, { slides });
  const openTimes = [];
  for (let run = 0; run < runs; run++) {
    const { page, context } = await openPage(browser, server);
    const ms = await page.evaluate(async (document) => {
      const started = performance.now();
      window.quirionVideoEmbed.receive({ type: "open", v: 1, document });
      if (!window.posted.some((m) => m.type === "opened")) throw new Error("not opened");
      await new Promise((done) => requestAnimationFrame(() => done()));
      return performance.now() - started;
    }, doc);
    openTimes.push(ms);
    await context.close();
  }
  console.log(`open ${slides} slides: median ${quantile(openTimes, 0.5).toFixed(1)} ms, max ${Math.max(...openTimes).toFixed(1)} ms (${runs} runs, target under 500 ms)`);

  // Every slide with a caption of its own too, as the program's documents of captioned videos have.
  const captioned = sampleDocument(server.base, { slides });
  captioned.slides.forEach((slide, i) => {
    if (i > 1 && slide.layers[0].mediaType === "video") {
      slide.layers.push({
        kind: "motion", id: `cap:c${i}`, name: "Caption", x: 0, y: 851, width: 1080, height: 218, rotation: 0,
        startTime: 0.2, duration: 1.2, motion: { type: "caption", fields: {}, auto: true, key: `c${i}`, src: { caption: `c${i}` } },
      });
    }
  });
  for (const [name, document] of [["200 slides", doc], ["200 slides with a caption each", captioned]]) {
    const { page, context } = await openPage(browser, server);
    await send(page, { type: "open", v: 1, document });
    await page.getByRole("button", { name: "Zoom in" }).click();
    await page.getByRole("button", { name: "Zoom in" }).click();
    // The drag starts once the thumbnails in view have their first frames.
    await page.waitForFunction(() => [...document.querySelectorAll(".thumb video")].every((v) => v.readyState >= 2), null, { timeout: 20000 });
    const handle = await page.locator('.tile[data-id="kv-piece-2"] .handle.end').boundingBox();
    const x = handle.x + handle.width / 2;
    const y = handle.y + handle.height / 2;
    const work = [];
    const gaps = [];
    const handlers = [];
    for (let run = 0; run < 3; run++) {
      await page.evaluate(() => {
        window.quirionVideoEmbed.editor.frameTimes.length = 0;
        window.frameGaps = [];
        window.handlerTimes = [];
        window.measuring = true;
        // The time the page's own handlers of the drag's press and release take (the release makes the change).
        window.handlerObserver = new PerformanceObserver((list) => {
          for (const e of list.getEntries()) {
            if (e.name === "pointerdown" || e.name === "pointerup") window.handlerTimes.push(e.processingEnd - e.processingStart);
          }
        });
        window.handlerObserver.observe({ type: "event", durationThreshold: 16, buffered: false });
        let last = performance.now();
        const loop = (now) => {
          window.frameGaps.push(now - last);
          last = now;
          if (window.measuring) requestAnimationFrame(loop);
        };
        requestAnimationFrame(loop);
      });
      await page.mouse.move(x, y);
      await page.mouse.down();
      for (let i = 1; i <= 240; i++) {
        await page.mouse.move(x - (i % 120) * 0.5 - 1, y);
        await page.waitForTimeout(4);
      }
      // The intervals are those of the drag itself; the release, which makes the change, is timed by its handler.
      await page.evaluate(() => (window.measuring = false));
      await page.mouse.up();
      await page.waitForTimeout(300);
      const measured = await page.evaluate(() => {
        window.handlerObserver.disconnect();
        return { work: window.quirionVideoEmbed.editor.frameTimes.slice(), gaps: window.frameGaps.slice(2), handlers: window.handlerTimes.slice() };
      });
      work.push(...measured.work);
      gaps.push(...measured.gaps);
      handlers.push(...measured.handlers);
      // Undone, so that every run drags the same document.
      await page.keyboard.press("Control+z");
    }
    const slow = work.filter((ms) => ms > 16);
    console.log(`trim drag over ${name}: ${work.length} frames in 3 drags, page time per frame median ${quantile(work, 0.5).toFixed(2)} ms, p95 ${quantile(work, 0.95).toFixed(2)} ms, max ${Math.max(...work).toFixed(2)} ms, ${slow.length} over 16 ms (target at most 16 ms)`);
    console.log(`  frame intervals: median ${quantile(gaps, 0.5).toFixed(1)} ms, p95 ${quantile(gaps, 0.95).toFixed(1)} ms, max ${Math.max(...gaps).toFixed(1)} ms, ${gaps.filter((ms) => ms > 25).length} of ${gaps.length} over 25 ms (a frame missed)`);
    console.log(`  press and release handlers taking 16 ms or more: ${handlers.length ? handlers.map((ms) => ms.toFixed(1) + " ms").join(", ") : "none"}`);
    await context.close();
  }
} finally {
  await browser.close();
  await server.close();
  cleanUp(world);
}
