// The timeline editor page in a real browser: the bridge messages, and real drags and key presses on the timeline
// with the documents the page reports after each change.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import {
  cleanUp, lastChanged, launch, makeMedia, makeWorld, openPage, pageFolder, posted, sampleDocument, send, serve,
} from "./harness.mjs";

let world, server, browser;

before(async () => {
  world = makeWorld();
  makeMedia(world.media);
  server = await serve(world.media);
  browser = await launch(world);
});

after(async () => {
  await browser?.close();
  await server?.close();
  if (world) cleanUp(world);
});

async function opened(options) {
  const session = await openPage(browser, server, options);
  const doc = sampleDocument(server.base);
  await send(session.page, { type: "open", v: 1, document: doc });
  await session.page.waitForFunction(() => window.posted.some((m) => m.type === "opened"));
  return { ...session, doc };
}

async function drag(page, locator, dx, { dy = 0, steps = 12 } = {}) {
  const box = await locator.boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx, y + dy, { steps });
  await page.mouse.up();
}

async function changes(page, count) {
  await page.waitForFunction((n) => window.posted.filter((m) => m.type === "changed").length >= n, count);
  return lastChanged(page);
}

const pxPerMs = (page) => page.evaluate(() => window.quirionVideoEmbed.editor.pxPerMs);
const clip = (slide) => slide.layers[0];
const ids = (doc) => doc.slides.map((s) => s.id);

describe("the bridge", () => {
  test("posts ready with its build, opens a document and gives it back whole on flush", async () => {
    const { context, page, doc, errors } = await opened();
    const [ready] = await posted(page, "ready");
    assert.match(ready.build, /^kestrune-timeline-[0-9a-f]{12}$/);
    // The build's manifest names the same build and every file of it with its SHA-256.
    const manifest = JSON.parse(readFileSync(join(pageFolder, "video-embed-files.json"), "utf8"));
    assert.equal(manifest.build, ready.build);
    assert.deepEqual(manifest.files, readdirSync(pageFolder).filter((f) => f !== "video-embed-files.json").sort());
    for (const file of manifest.files) {
      assert.equal(manifest.sha256[file], createHash("sha256").update(readFileSync(join(pageFolder, file))).digest("hex"));
    }
    await send(page, { type: "flush", v: 1 });
    await page.waitForFunction(() => window.posted.some((m) => m.type === "flushed"));
    const [flushed] = await posted(page, "flushed");
    assert.deepEqual(flushed.document, doc);
    assert.deepEqual(await posted(page, "changed"), []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test("answers a document it cannot open with an error and keeps what it showed", async () => {
    const { context, page, doc } = await opened();
    const cases = [
      [null, /no document/],
      [{ version: 1 }, /no list of slides/],
      [{ slides: [1] }, /Slide 1 .*not an object/],
      [{ slides: [{ layers: "x" }] }, /Slide 1 has no list of layers/],
      [{ slides: [], audioClips: {} }, /audio clips are not a list/],
    ];
    for (const [document, pattern] of cases) await send(page, { type: "open", v: 1, document });
    const errors = await posted(page, "error");
    assert.equal(errors.length, cases.length);
    errors.forEach((e, i) => assert.match(e.message, cases[i][1]));
    await send(page, { type: "flush", v: 1 });
    await page.waitForFunction(() => window.posted.some((m) => m.type === "flushed"));
    assert.deepEqual((await posted(page, "flushed"))[0].document, doc);
    await context.close();
  });

  test("queues its messages until the program's bridge appears, and leaves with exit", async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(`${server.base}/page/video-embed.html`);
    await page.waitForFunction(() => typeof window.quirionVideoEmbed?.receive === "function");
    await page.evaluate(() => {
      window.posted = [];
      window.quirionVideo = { postMessage: (m) => window.posted.push(JSON.parse(JSON.stringify(m))) };
    });
    await page.waitForFunction(() => window.posted.some((m) => m.type === "ready"));
    await page.getByRole("button", { name: "Close the editor" }).click();
    assert.deepEqual((await posted(page)).map((m) => m.type), ["ready", "exit"]);
    await context.close();
  });
});

describe("editing on the timeline", () => {
  test("dragging a slide's handles trims its end and its start", async () => {
    const { context, page, doc } = await opened();
    const scale = await pxPerMs(page);
    const tile = page.locator('.tile[data-id="kv-piece-1"]');
    await drag(page, tile.locator(".handle.end"), -500 * scale);
    let changed = await changes(page, 1);
    const end = clip(changed.slides[0]).videoTrimEndMs;
    assert.ok(Math.abs(end - 1500) <= 40, `end ${end}`);
    assert.equal(changed.slides[0].durationMs, end);
    assert.deepEqual(changed.slides.slice(1), doc.slides.slice(1));

    // The trimmed tile stays the element it was (a trim only lays the tiles out again) and its thumbnail
    // shows the clip's new first frame.
    await page.waitForSelector('.tile[data-id="kv-piece-1"] .thumb video');
    await tile.evaluate((t) => (t.dataset.before = "1"));
    await drag(page, tile.locator(".handle.start"), 400 * scale);
    changed = await changes(page, 2);
    const start = clip(changed.slides[0]).videoTrimStartMs;
    assert.ok(Math.abs(start - 400) <= 40, `start ${start}`);
    assert.equal(await tile.evaluate((t) => t.dataset.before), "1");
    assert.equal(await tile.locator(".thumb video").evaluate((v) => v.getAttribute("src").split("#t=")[1]),
                 (start / 1000).toFixed(3));
    assert.equal(changed.slides[0].durationMs, end - start);
    assert.equal(changed.slides[0].id, "kv-piece-1");
    assert.deepEqual(changed.slides[0].futureSlideKey, { n: 1 });
    assert.deepEqual(clip(changed.slides[0]).kestruneLook, { grade: "warm" });
    assert.deepEqual(changed.somethingNew, [1, 2, 3]);

    // A trim never runs past the clip's source.
    await drag(page, page.locator('.tile[data-id="kv-piece-3"] .handle.end'), 3000 * scale);
    changed = await changes(page, 3);
    assert.equal(clip(changed.slides[2]).videoTrimEndMs, 6000);
    await context.close();
  });

  test("dragging a slide moves it; undo and redo walk the changes back and forth", async () => {
    const { context, page, doc } = await opened();
    const second = await page.locator('.tile[data-id="kv-piece-2"]').boundingBox();
    const first = page.locator('.tile[data-id="kv-piece-1"]');
    const box = await first.boundingBox();
    await drag(page, first, second.x + second.width * 0.8 - (box.x + box.width / 2));
    let changed = await changes(page, 1);
    assert.deepEqual(ids(changed), ["kv-piece-2", "kv-piece-1", "kv-piece-3", "kv-piece-4"]);
    assert.deepEqual(changed.slides[1], doc.slides[0]);

    // Alt+arrows move the selected slide a place with the keyboard.
    await page.locator('.tile[data-id="kv-piece-3"]').focus();
    await page.keyboard.press("Enter");
    await page.keyboard.press("Alt+ArrowRight");
    changed = await changes(page, 2);
    assert.deepEqual(ids(changed), ["kv-piece-2", "kv-piece-1", "kv-piece-4", "kv-piece-3"]);
    await page.keyboard.press("Control+z");
    await changes(page, 3);

    await page.locator('.tile[data-id="kv-piece-3"]').click();
    await page.keyboard.press("Delete");
    changed = await changes(page, 4);
    assert.deepEqual(ids(changed), ["kv-piece-2", "kv-piece-1", "kv-piece-4"]);

    await page.keyboard.press("Control+z");
    changed = await changes(page, 5);
    assert.deepEqual(ids(changed), ["kv-piece-2", "kv-piece-1", "kv-piece-3", "kv-piece-4"]);
    await page.keyboard.press("Control+z");
    changed = await changes(page, 6);
    assert.deepEqual(changed, doc);
    await page.keyboard.press("Control+Shift+Z");
    await page.keyboard.press("Control+Shift+Z");
    changed = await changes(page, 8);
    assert.deepEqual(ids(changed), ["kv-piece-2", "kv-piece-1", "kv-piece-4"]);
    assert.equal(await page.getByRole("button", { name: "Redo" }).isDisabled(), true);
    await context.close();
  });

  test("while a trim drags the slides after it along, every tile and text stays at its time, at any zoom", async () => {
    const session = await openPage(browser, server);
    const { page, context } = session;
    const doc = sampleDocument(server.base, { slides: 60 });
    // Slides of uneven lengths, so that their edges fall between the browser's pixel steps.
    doc.slides.forEach((slide, i) => {
      const clip = slide.layers[0];
      if (i === 1 || clip.videoTrimEndMs === undefined) return;
      slide.durationMs = 1600 + ((i * 137) % 700);
      clip.videoTrimEndMs = clip.videoTrimStartMs + slide.durationMs;
    });
    doc.slides[40].layers.push({
      kind: "motion", id: "late-text", name: "Note", x: 0, y: 0, width: 500, height: 100, rotation: 0,
      startTime: 0.7, duration: 0.5, motion: { type: "graphic", fields: { text: "Later on" } },
    });
    await send(page, { type: "open", v: 1, document: doc });
    // Where each tile and text is against where its time puts it, in pixels (and the slides' starts).
    const misplaced = () => page.evaluate(() => {
      const editor = window.quirionVideoEmbed.editor;
      const origin = document.querySelector(".content").getBoundingClientRect().left;
      let t = 0;
      let worst = 0;
      const starts = {};
      for (const slide of editor.doc.slides) {
        starts[slide.id] = t;
        const box = document.querySelector(`.tile[data-id="${slide.id}"]`).getBoundingClientRect();
        worst = Math.max(worst, Math.abs(box.left - origin - t * editor.pxPerMs));
        for (const layer of slide.layers.filter((l) => l.kind === "motion")) {
          const chip = document.querySelector(`.chip[data-id="${layer.id}"]`).getBoundingClientRect();
          worst = Math.max(worst, Math.abs(chip.left - origin - (t + layer.startTime * 1000) * editor.pxPerMs));
        }
        t += slide.durationMs;
      }
      return worst;
    });
    for (const zoom of ["Zoom out", "Zoom in", "Zoom in", "Zoom in", "Zoom in"]) {
      for (let i = 0; i < (zoom === "Zoom out" ? 8 : 1); i++) await page.getByRole("button", { name: zoom }).click();
      assert.ok((await misplaced()) < 0.5, `${zoom}: ${await misplaced()} px`);
    }
    // The widths the page gave the tiles and the text slots.
    const widths = () => page.evaluate(() => [...document.querySelectorAll(".tile, .slot")].map((e) => e.style.width));
    const before = await widths();
    const handle = await page.locator('.tile[data-id="kv-piece-2"] .handle.end').boundingBox();
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
    await page.mouse.down();
    await page.mouse.move(handle.x - 80, handle.y + handle.height / 2, { steps: 8 });
    await page.waitForFunction(() => window.quirionVideoEmbed.editor.doc.slides[1].durationMs < 1900);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => done())));
    assert.ok((await misplaced()) < 0.5, `during the drag: ${await misplaced()} px`);
    // Only the trimmed slide's tile and slot were resized: the ones after it moved along as they were.
    const during = await widths();
    const resized = during.map((w, i) => (w === before[i] ? null : i)).filter((i) => i !== null);
    assert.deepEqual(resized, [1, doc.slides.length + 1]);
    await page.mouse.up();
    const changed = await changes(page, 1);
    assert.ok((await misplaced()) < 0.5, `after the drag: ${await misplaced()} px`);
    // The names that screen readers hear follow the trim once it is made.
    const start = changed.slides.slice(0, 40).reduce((sum, s) => sum + s.durationMs, 0) + 700;
    const label = await page.locator('.chip[data-id="late-text"]').getAttribute("aria-label");
    const seconds = Math.floor(start / 1000);
    const pad = (n) => String(n).padStart(2, "0");
    const at = `${pad(Math.floor(seconds / 3600))}:${pad(Math.floor(seconds / 60) % 60)}:${pad(seconds % 60)}:${pad(Math.floor((start % 1000) / (1000 / 30) + 1e-6))}`;
    assert.ok(label.endsWith(` at ${at}`), `${label} (${at})`);
    assert.match(await page.locator('.tile[data-id="kv-piece-2"]').getAttribute("aria-label"), /^Slide 2, /);
    await context.close();
  });

  test("a drag held at the edge of the visible timeline scrolls it and drops further on", async () => {
    const { context, page } = await opened();
    for (let i = 0; i < 4; i++) await page.getByRole("button", { name: "Zoom in" }).click();
    const view = await page.locator(".scroller").boundingBox();
    const tile = await page.locator('.tile[data-id="kv-piece-1"]').boundingBox();
    await page.mouse.move(tile.x + 40, tile.y + tile.height / 2);
    await page.mouse.down();
    await page.mouse.move(view.x + view.width - 10, tile.y + tile.height / 2, { steps: 10 });
    await page.waitForFunction(() => document.querySelector(".scroller").scrollLeft > 1500);
    await page.mouse.up();
    const changed = await changes(page, 1);
    assert.notEqual(ids(changed).indexOf("kv-piece-1"), 0);
    assert.equal(changed.slides.length, 4);
    await context.close();
  });

  test("S splits the slide under the playhead into two with a new id, the text going with its half", async () => {
    const { context, page } = await opened();
    const scale = await pxPerMs(page);
    const ruler = await page.locator(".ruler").boundingBox();
    await page.mouse.click(ruler.x + 300 * scale, ruler.y + ruler.height / 2);
    await page.keyboard.press("s");
    let changed = await changes(page, 1);
    assert.equal(changed.slides.length, 5);
    const [a, b] = changed.slides;
    assert.equal(a.id, "kv-piece-1");
    assert.match(b.id, /^b_[0-9a-f]{6}$/);
    assert.equal(clip(b).id, `${b.id}-clip`);
    const cut = clip(a).videoTrimEndMs;
    assert.ok(Math.abs(cut - 300) <= 20, `cut ${cut}`);
    assert.equal(clip(b).videoTrimStartMs, cut);
    assert.equal(clip(b).videoTrimEndMs, 2000);
    assert.equal(a.durationMs + b.durationMs, 2000);
    // The title starting at 0.5 s now lies in the second half, with its own id and its time from that half's start.
    assert.equal(a.layers.length, 1);
    assert.equal(b.layers[1].id, "title-1");
    assert.ok(Math.abs(b.layers[1].startTime - (0.5 - cut / 1000)) < 0.0015);

    // [ and ] trim the slide under the playhead to it: the second half now starts 0.5 s later and ends 0.5 s sooner.
    const playAt = async (ms) => page.evaluate((t) => window.quirionVideoEmbed.editor.setPlayhead(t), ms);
    await playAt(a.durationMs + 500);
    await page.keyboard.press("[");
    changed = await changes(page, 2);
    assert.equal(clip(changed.slides[1]).videoTrimStartMs, cut + 500);
    await playAt(a.durationMs + changed.slides[1].durationMs - 500);
    await page.getByRole("button", { name: "Trim the slide's end to the playhead" }).click();
    changed = await changes(page, 3);
    assert.equal(clip(changed.slides[1]).videoTrimEndMs, 1500);
    assert.equal(changed.slides[1].durationMs, 1500 - cut - 500);
    await page.keyboard.press("Control+z");
    await page.keyboard.press("Control+z");
    changed = await changes(page, 5);

    // Arrow keys move the playhead by a frame; a split needs the playhead inside a slide.
    await page.keyboard.press("Home");
    await page.keyboard.press("ArrowRight");
    assert.equal(await page.locator(".timecode").textContent(), "00:00:00:01 / 00:00:07:15");
    await page.keyboard.press("s");
    assert.equal((await posted(page, "changed")).length, 5);
    await context.close();
  });

  test("a text's words are edited and its time moved by a drag; a caption keeps its keys", async () => {
    const { context, page, doc } = await opened();
    await page.locator('.chip[data-id="title-1"]').click();
    await page.getByLabel("Words").fill("Goodbye now");
    await page.getByLabel("Words").press("Tab");
    let changed = await changes(page, 1);
    const title = changed.slides[0].layers[1];
    assert.deepEqual(title.motion, { type: "graphic", fields: { text: "Goodbye now", style: "bold" }, src: { block: "title-1" } });
    assert.equal(await page.locator(".text-box").first().textContent(), "Goodbye now");

    // Its end handle makes it last longer.
    const scale = await pxPerMs(page);
    await drag(page, page.locator('.chip[data-id="title-1"] .handle.end'), 500 * scale);
    changed = await changes(page, 2);
    const longer = changed.slides[0].layers[1];
    assert.ok(Math.abs(longer.duration - 1.5) < 0.04, `duration ${longer.duration}`);
    assert.equal(longer.startTime, 0.5);

    // Dragged 2 s later it lands on the second slide, 0.5 s from its start.
    await page.locator('.chip[data-id="title-1"]').click();
    await drag(page, page.locator('.chip[data-id="title-1"]'), 2000 * scale, { steps: 20 });
    changed = await changes(page, 3);
    assert.equal(changed.slides[0].layers.length, 1);
    const moved = changed.slides[1].layers.find((l) => l.id === "title-1");
    assert.ok(Math.abs(moved.startTime - 0.5) < 0.04, `startTime ${moved.startTime}`);
    assert.deepEqual(changed.slides[1].layers.find((l) => l.id === "cap:c1"), doc.slides[1].layers[1]);

    // Dragged on the preview, the selected text moves on the canvas, in canvas pixels.
    const stage = await page.locator(".stage").boundingBox();
    await drag(page, page.locator(".text-box.selected"), 0.1 * stage.width, { dy: 0.05 * stage.width });
    changed = await changes(page, 4);
    const placed = changed.slides[1].layers.find((l) => l.id === "title-1");
    assert.ok(Math.abs(placed.x - (90 + 108)) <= 3, `x ${placed.x}`);
    assert.ok(Math.abs(placed.y - (300 + 54)) <= 3, `y ${placed.y}`);
    assert.equal(placed.width, 900);
    await context.close();
  });

  test("an audio clip is moved, snapped to the playhead, trimmed and made quieter", async () => {
    const { context, page } = await opened();
    const scale = await pxPerMs(page);
    const chip = page.locator('.chip[data-id="kv-track-1"]');
    await drag(page, chip, 700 * scale);
    let changed = await changes(page, 1);
    let sound = changed.audioClips[0];
    assert.ok(Math.abs(sound.startMs - 1200) <= 30, `start ${sound.startMs}`);
    assert.equal(sound.trimStartMs, 1000);
    assert.equal(sound.durationMs, 3000);
    assert.equal(sound.extraKey, "kept");

    // With the playhead at 3 s, a drag that brings the start close to it lands exactly on it.
    const ruler = await page.locator(".ruler").boundingBox();
    await page.mouse.click(ruler.x + 3000 * scale, ruler.y + 5);
    const playhead = await page.evaluate(() => window.quirionVideoEmbed.editor.playhead);
    const box = await chip.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + (playhead - 1200 + 3 / scale) * scale, box.y + box.height / 2, { steps: 10 });
    await page.waitForFunction(() => !document.querySelector(".snap-line").hidden);
    await page.mouse.up();
    assert.equal(await page.locator(".snap-line").isVisible(), false);
    changed = await changes(page, 2);
    assert.equal(changed.audioClips[0].startMs, Math.round(playhead));

    await drag(page, chip.locator(".handle.end"), -1000 * scale);
    changed = await changes(page, 3);
    sound = changed.audioClips[0];
    assert.ok(Math.abs(sound.durationMs - 2000) <= 30, `duration ${sound.durationMs}`);
    assert.equal(sound.trimEndMs, sound.trimStartMs + sound.durationMs);

    await page.getByRole("slider", { name: "Volume" }).fill("0.5");
    changed = await changes(page, 4);
    assert.equal(changed.audioClips[0].volume, 0.5);
    await context.close();
  });

  test("the preview plays the slides and the sound with their media loaded in byte ranges", async () => {
    const { context, page } = await opened();
    await page.locator(".timeline").click({ position: { x: 5, y: 5 } });
    await page.keyboard.press("Space");
    await page.waitForFunction(() => {
      const video = document.querySelector(".stage video.clip:not(.look)");
      return window.quirionVideoEmbed.editor.playhead > 800 && video.readyState >= 2 && !video.paused && video.currentTime > 0.3;
    }, null, { timeout: 15000 });
    const state = await page.evaluate(() => {
      const video = document.querySelector(".stage video.clip:not(.look)");
      return { error: video.error, src: video.currentSrc };
    });
    assert.equal(state.error, null);
    assert.match(state.src, /clip%20a\.mp4$/);
    assert.ok(server.ranges.some((r) => r.path === "/media/clip a.mp4"), "no byte-range request for the clip");
    await page.waitForFunction(() => window.quirionVideoEmbed.editor.playhead > 1200);
    assert.ok(server.ranges.some((r) => r.path === "/media/tone.m4a"), "no byte-range request for the sound");
    await page.keyboard.press("Space");
    assert.equal(await page.getByRole("button", { name: "Play", exact: true }).count(), 1);

    // On the picture slide the preview shows the picture.
    await page.keyboard.press("End");
    await page.keyboard.press("ArrowLeft");
    await page.waitForFunction(() => {
      const picture = document.querySelector(".stage img.clip");
      return !picture.hidden && picture.complete && picture.naturalWidth > 0;
    });
    assert.equal(await page.locator(".stage video.clip:not(.look)").isVisible(), false);

    // A clip that cannot be loaded is named on the preview.
    const broken = sampleDocument(server.base);
    broken.slides[0].layers[0].src = `${server.base}/media/missing.mp4`;
    await send(page, { type: "open", v: 1, document: broken });
    await page.keyboard.press("Home");
    await page.locator(".media-note").waitFor({ state: "visible" });
    assert.equal(await page.locator(".media-note").textContent(), '"missing.mp4" can\'t be shown here.');
    await context.close();
  });

  test("shows the look preview movie when the program has one", async () => {
    const { context, page } = await opened();
    const look = page.getByRole("button", { name: "Show the look preview" });
    assert.equal(await look.isVisible(), false);
    await send(page, { type: "lookPreview", v: 1, aspect: 0.5625, state: "rendering", progress: 0.4 });
    assert.match(await page.locator(".look-status").textContent(), /40%/);
    await send(page, { type: "lookPreview", v: 1, aspect: 0.5625, state: "ready", text: "Look preview", media: `${server.base}/media/clip%20a.mp4` });
    await look.click();
    assert.equal(await look.getAttribute("aria-pressed"), "true");
    assert.equal(await page.locator("video.look").isVisible(), true);
    await send(page, { type: "lookPreview", v: 1, aspect: 0.5625, state: "off" });
    assert.equal(await page.locator("video.look").isVisible(), false);
    await context.close();
  });

  test("every control has a name, zoom widens the tiles, and the page follows a dark system", async () => {
    const { context, page } = await opened({ colorScheme: "dark" });
    const unnamed = await page.evaluate(() =>
      [...document.querySelectorAll("button, input, textarea")].filter((b) => !b.getAttribute("aria-label") && !b.closest("label") && !b.textContent.trim()).length);
    assert.equal(unnamed, 0);
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(background, "rgb(22, 22, 24)");
    const tile = page.locator('.tile[data-id="kv-piece-1"]');
    const before = (await tile.boundingBox()).width;
    await page.getByRole("button", { name: "Zoom in" }).click();
    assert.ok((await tile.boundingBox()).width > before * 1.4);
    // The system turning light is followed.
    await page.emulateMedia({ colorScheme: "light" });
    await page.waitForFunction(() => document.documentElement.dataset.theme === "light");
    assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), "rgb(246, 246, 247)");
    await context.close();
  });

  test("the program's theme wins over the system's, and its change is taken at once", async () => {
    const { context, page } = await opened({ colorScheme: "dark", theme: "light" });
    const state = () => page.evaluate(() => [document.documentElement.dataset.theme, getComputedStyle(document.body).backgroundColor,
      getComputedStyle(document.documentElement).colorScheme]);
    assert.deepEqual(await state(), ["light", "rgb(246, 246, 247)", "light"]);
    // What the program runs on the open page when its theme changes.
    await page.evaluate(() => { window.kestruneTheme = "dark"; document.documentElement.dataset.theme = "dark"; });
    assert.deepEqual(await state(), ["dark", "rgb(22, 22, 24)", "dark"]);
    // The system's change no longer counts.
    await page.emulateMedia({ colorScheme: "light" });
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
    await context.close();
  });
});
