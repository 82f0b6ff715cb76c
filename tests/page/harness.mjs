// What the timeline page's tests and bench share: media clips made by ffmpeg's lavfi sources, a small local server
// that serves the built page and the clips with byte ranges, Debian's chromium driven by playwright-core (no browser
// download) in a world of its own, and a stand-in for the program's side of the page bridge.
import { createServer } from "node:http";
import { execFileSync } from "node:child_process";
import { createReadStream, existsSync, mkdtempSync, mkdirSync, rmSync, statSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { delimiter, extname, join, resolve } from "node:path";

export const pageFolder = resolve(process.env.KESTRUNE_TIMELINE_PAGE ?? "build/asan/share/kestrune/HandEditor");
const tools = resolve(process.env.KESTRUNE_TIMELINE_TOOLS ?? "build/node/timeline");
const { chromium } = createRequire(join(tools, "package.json"))("playwright-core");

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".mp4": "video/mp4",
  ".m4a": "audio/mp4",
  ".png": "image/png",
};

function findChromium() {
  if (process.env.KESTRUNE_CHROMIUM) return process.env.KESTRUNE_CHROMIUM;
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const candidate = join(dir, name);
      if (existsSync(candidate)) return candidate;
    }
  }
  throw new Error("chromium is not on PATH (scripts/setup installs it)");
}

// A private world: the test's own home, configuration, cache, runtime and temporary folders.
export function makeWorld() {
  const root = mkdtempSync(join(process.env.TMPDIR ?? tmpdir(), "timeline-page-"));
  const env = {};
  for (const [key, sub] of [
    ["HOME", "home"],
    ["XDG_CONFIG_HOME", "config"],
    ["XDG_CACHE_HOME", "cache"],
    ["XDG_DATA_HOME", "data"],
    ["XDG_RUNTIME_DIR", "runtime"],
    ["TMPDIR", "tmp"],
  ]) {
    env[key] = join(root, sub);
    mkdirSync(env[key], { recursive: true, mode: 0o700 });
  }
  return { root, env, media: join(root, "media") };
}

// Tiny clips: a moving test picture with a tone, a tone alone and a still picture.
export function makeMedia(folder) {
  mkdirSync(folder, { recursive: true });
  const ffmpeg = (...args) => execFileSync("ffmpeg", ["-v", "error", "-y", ...args], { stdio: ["ignore", "ignore", "inherit"] });
  ffmpeg("-f", "lavfi", "-i", "testsrc2=size=144x256:rate=30:duration=6", "-f", "lavfi", "-i", "sine=frequency=440:duration=6",
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "15", "-c:a", "aac", "-b:a", "48k",
    "-movflags", "+faststart", "-shortest", join(folder, "clip a.mp4"));
  ffmpeg("-f", "lavfi", "-i", "sine=frequency=220:duration=8", "-c:a", "aac", "-b:a", "48k", join(folder, "tone.m4a"));
  ffmpeg("-f", "lavfi", "-i", "color=c=orange:size=144x256", "-frames:v", "1", join(folder, "still.png"));
}

// Serves the page folder under /page/ and the media folder under /media/, with byte ranges. Records the ranges
// asked for.
export async function serve(mediaFolder) {
  const ranges = [];
  const server = createServer((request, response) => {
    const url = new URL(request.url, "http://localhost");
    const path = decodeURIComponent(url.pathname);
    let file;
    if (path.startsWith("/page/")) file = join(pageFolder, path.slice(6));
    else if (path.startsWith("/media/")) file = join(mediaFolder, path.slice(7));
    if (!file || path.includes("..") || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    const size = statSync(file).size;
    const headers = { "Content-Type": types[extname(file).toLowerCase()] ?? "application/octet-stream", "Accept-Ranges": "bytes" };
    const range = /^bytes=(\d*)-(\d*)$/.exec(request.headers.range ?? "");
    if (request.headers.range) ranges.push({ path, range: request.headers.range });
    if (range) {
      let start = range[1] === "" ? size - Number(range[2]) : Number(range[1]);
      let end = range[1] === "" || range[2] === "" ? size - 1 : Math.min(Number(range[2]), size - 1);
      if (start >= size || start > end) {
        response.writeHead(416, { "Content-Range": `bytes */${size}` }).end();
        return;
      }
      start = Math.max(start, 0);
      response.writeHead(206, { ...headers, "Content-Range": `bytes ${start}-${end}/${size}`, "Content-Length": end - start + 1 });
      createReadStream(file, { start, end }).pipe(response);
      return;
    }
    response.writeHead(200, { ...headers, "Content-Length": size });
    createReadStream(file).pipe(response);
  });
  await new Promise((done) => server.listen(0, "127.0.0.1", done));
  const base = `http://127.0.0.1:${server.address().port}`;
  return { base, ranges, close: () => new Promise((done) => server.close(done)) };
}

export async function launch(world) {
  // playwright makes the browser's profile folder in this process's temporary folder: the world's.
  process.env.TMPDIR = world.env.TMPDIR;
  return chromium.launch({
    executablePath: findChromium(),
    headless: true,
    env: { ...process.env, ...world.env },
    args: [
      "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--autoplay-policy=no-user-gesture-required",
    ],
  });
}

// Opens the page with the program's side of the bridge standing in: every posted message is kept (as JSON, the
// way the program receives it) in window.posted. `theme` is the program's theme given to the page, if any.
export async function openPage(browser, server, { width = 1280, height = 800, colorScheme = "light", theme } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, colorScheme });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(String(error)));
  await context.addInitScript((given) => {
    window.posted = [];
    window.quirionVideo = { postMessage: (message) => window.posted.push(JSON.parse(JSON.stringify(message))) };
    if (given) window.kestruneTheme = given;
  }, theme);
  await page.goto(`${server.base}/page/video-embed.html`);
  await page.waitForFunction(() => window.posted.some((m) => m.type === "ready"));
  return { context, page, errors };
}

export async function send(page, message) {
  await page.evaluate((m) => window.quirionVideoEmbed.receive(m), message);
}

export async function posted(page, type) {
  return page.evaluate((t) => window.posted.filter((m) => !t || m.type === t), type);
}

export async function lastChanged(page) {
  const changed = await posted(page, "changed");
  return changed.length ? changed[changed.length - 1].document : undefined;
}

export function cleanUp(world) {
  rmSync(world.root, { recursive: true, force: true });
}

// An editor document of the kind the program builds: video slides of one clip, a picture slide, a text layer and a
// caption, one audio clip, and keys the page does not know about, which it must carry through.
export function sampleDocument(base, { slides = 3 } = {}) {
  const media = (name) => `${base}/media/${encodeURIComponent(name)}`;
  const canvas = { version: 1, width: 1080, height: 1920 };
  const video = (n, inMs, outMs) => ({
    id: `kv-piece-${n}`, label: String(n), title: "", reference: "", background: "", backgroundMode: "color",
    backgroundColor: "#000000", canvas, durationMs: outMs - inMs, futureSlideKey: { n },
    layers: [{
      kind: "image", id: `kv-piece-${n}-clip`, name: "clip a.mp4", src: media("clip a.mp4"), x: 0, y: 0,
      width: 1080, height: 1920, fit: "cover", mediaType: "video", mediaMimeType: "video/mp4",
      videoTrimStartMs: inMs, videoTrimEndMs: outMs, videoDurationMs: 6000, videoPlaybackRate: 1, videoVolume: 1,
      videoMuted: false, videoLoop: false, videoAutoplay: false, videoPlayheadMs: 0,
      kestruneLook: { grade: "warm" }, brightness: 0,
    }],
  });
  const list = [];
  for (let n = 1; n <= slides; n++) list.push(video(n, (n - 1) % 3 * 1000, ((n - 1) % 3) * 1000 + 2000));
  list[0].layers.push({
    kind: "motion", id: "title-1", name: "Title", x: 90, y: 300, width: 900, height: 200, rotation: 0,
    startTime: 0.5, duration: 1, motion: { type: "graphic", fields: { text: "Hello there", style: "bold" }, src: { block: "title-1" } },
  });
  if (slides >= 2) {
    list[1].layers.push({
      kind: "motion", id: "cap:c1", name: "Caption", x: 0, y: 851, width: 1080, height: 218, rotation: 0,
      startTime: 0.2, duration: 1.2, motion: { type: "caption", fields: {}, auto: true, key: "c1", src: { caption: "c1" } },
    });
  }
  list.push({
    id: `kv-piece-${slides + 1}`, label: String(slides + 1), title: "", reference: "", background: "", backgroundMode: "color",
    backgroundColor: "#000000", canvas, durationMs: 1500,
    layers: [{ kind: "image", id: `kv-piece-${slides + 1}-clip`, name: "still.png", src: media("still.png"), x: 0, y: 0,
      width: 1080, height: 1920, fit: "cover", mediaType: "image" }],
  });
  return {
    version: 1, canvas, slides: list,
    audioClips: [{
      id: "kv-track-1", name: "tone.m4a", src: media("tone.m4a"), startMs: 500, durationMs: 3000, sourceDurationMs: 8000,
      trimStartMs: 1000, trimEndMs: 4000, playbackRate: 1, volume: 1, fadeInMs: 300, fadeOutMs: 300, extraKey: "kept",
    }],
    uploadedAssets: [{ id: "kv-media-c1", name: "clip a.mp4", src: media("clip a.mp4"), mimeType: "video/mp4", createdAt: "2026-03-01T09:30:00Z", source: "upload" }],
    designFormat: { kind: "video", label: "Video", categoryId: null },
    motionLibrary: { templates: ["lower-third"] },
    somethingNew: [1, 2, 3],
  };
}
