// The timeline editor page in headless chromium: the time to open a 200-slide document (from the "open" message to
// the first frame drawn after "opened"), and the page's own time per frame while a slide's end handle is dragged
// (the change, the tiles placed again and the browser's layout), with the intervals between drawn frames.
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

  const { page, context } = await openPage(browser, server);
  await send(page, { type: "open", v: 1, document: doc });
  await page.getByRole("button", { name: "Zoom in" }).click();
  await page.getByRole("button", { name: "Zoom in" }).click();
  // The drag starts once the thumbnails in view have their first frames.
  await page.waitForFunction(() => [...document.querySelectorAll(".thumb video")].every((v) => v.readyState >= 2), null, { timeout: 20000 });
  const handle = await page.locator('.tile[data-id="kv-piece-2"] .handle.end').boundingBox();
  const x = handle.x + handle.width / 2;
  const y = handle.y + handle.height / 2;
  await page.evaluate(() => {
    window.quirionVideoEmbed.editor.frameTimes.length = 0;
    window.frameGaps = [];
    let last = performance.now();
    const loop = (now) => {
      window.frameGaps.push(now - last);
      last = now;
      if (window.measuring !== false) requestAnimationFrame(loop);
    };
    requestAnimationFrame(loop);
  });
  await page.mouse.move(x, y);
  await page.mouse.down();
  for (let i = 1; i <= 240; i++) {
    await page.mouse.move(x - (i % 120) * 0.5 - 1, y);
    await page.waitForTimeout(4);
  }
  await page.mouse.up();
  const { work, gaps } = await page.evaluate(() => {
    window.measuring = false;
    return { work: window.quirionVideoEmbed.editor.frameTimes.slice(), gaps: window.frameGaps.slice(2) };
  });
  const slow = work.map((ms, i) => [i, ms]).filter(([, ms]) => ms > 16);
  console.log(`trim drag frames over 16 ms: ${slow.length}${slow.length ? " (" + slow.map(([i, ms]) => `frame ${i}: ${ms.toFixed(1)} ms`).join(", ") + ")" : ""}`);
  console.log(`trim drag over ${slides} slides: ${work.length} frames, page time per frame median ${quantile(work, 0.5).toFixed(2)} ms, p95 ${quantile(work, 0.95).toFixed(2)} ms, max ${Math.max(...work).toFixed(2)} ms (target at most 16 ms)`);
  console.log(`trim drag frame intervals: median ${quantile(gaps, 0.5).toFixed(1)} ms, p95 ${quantile(gaps, 0.95).toFixed(1)} ms`);
  await context.close();
} finally {
  await browser.close();
  await server.close();
  cleanUp(world);
}
