// Page runtime of the capture views. Loaded first in the page's head, it puts the page on the sample clock:
// Date, performance.now, requestAnimationFrame and timers see the sample time, every animation of the
// document is paused and set to the sample time on each seek, videos are seeked, fonts and images awaited,
// and Math.random is seeded per sample. After each seek it paints the seek's stamp in a strip below the
// captured area, so that the program can tell that a picture shows its own sample.
(function () {
  "use strict";
  if (window.__player) return;

  const opts = new URLSearchParams(location.hash.slice(1));
  const width = Number(opts.get("w")) || window.innerWidth;
  const height = Number(opts.get("h")) || window.innerHeight;
  const strip = Number(opts.get("s")) || 0;
  const stampCells = 24;
  const cell = Math.max(1, Math.min(strip, Math.floor(width / stampCells)));
  const deadlineMs = 10000;

  const realRAF = window.requestAnimationFrame.bind(window);
  const realSetTimeout = window.setTimeout.bind(window);
  const realClearTimeout = window.clearTimeout.bind(window);
  const RealDate = window.Date;
  const epoch = 1767225600000; // 2026-01-01T00:00:00Z: what Date shows at sample time 0
  let now = 0; // the sample time, milliseconds
  let seeded = 0;

  // The clock.
  function KDate(...a) {
    if (!new.target) return new RealDate(epoch + now).toString();
    return a.length ? new RealDate(...a) : new RealDate(epoch + now);
  }
  KDate.prototype = RealDate.prototype;
  KDate.now = () => epoch + Math.floor(now);
  KDate.parse = RealDate.parse;
  KDate.UTC = RealDate.UTC;
  window.Date = KDate;
  Object.defineProperty(performance, "now", { value: () => now, configurable: true });

  // Seeded random numbers (mulberry32), seeded again on every seek from the sample time.
  let state = 1;
  Math.random = function () {
    state = (state + 0x6d2b79f5) | 0;
    let r = Math.imul(state ^ (state >>> 15), 1 | state);
    r = (r + Math.imul(r ^ (r >>> 7), 61 | r)) ^ r;
    return ((r ^ (r >>> 14)) >>> 0) / 4294967296;
  };

  // Animation frames: run once per seek, with the sample time as their timestamp.
  let frameId = 0;
  let frames = new Map();
  window.requestAnimationFrame = (cb) => {
    frames.set(++frameId, cb);
    return frameId;
  };
  window.cancelAnimationFrame = (id) => frames.delete(id);

  // Timers: fire when the sample time passes their due time, in order.
  let timerId = 0;
  const timers = new Map();
  function addTimer(fn, delay, args, repeat) {
    if (typeof fn !== "function") return 0; // no code from strings
    const d = Math.max(0, Number(delay) || 0);
    timers.set(++timerId, { due: now + d, fn, args, repeat: repeat ? Math.max(1, d) : 0 });
    return timerId;
  }
  window.setTimeout = (fn, delay, ...args) => addTimer(fn, delay, args, false);
  window.setInterval = (fn, delay, ...args) => addTimer(fn, delay, args, true);
  window.clearTimeout = window.clearInterval = (id) => timers.delete(id);
  function runTimers() {
    for (let fired = 0; fired < 10000; ++fired) {
      let next = null;
      for (const [id, tm] of timers) if (tm.due <= now && (!next || tm.due < next[1].due)) next = [id, tm];
      if (!next) return;
      const [id, tm] = next;
      if (tm.repeat) tm.due += tm.repeat;
      else timers.delete(id);
      try { tm.fn(...tm.args); } catch (e) { console.error(e); }
    }
  }

  // The captured area and the stamp strip below it.
  const style = document.createElement("style");
  style.textContent =
    `html,body{margin:0!important;width:${width}px!important;height:${height}px!important;overflow:hidden!important;background:transparent}` +
    `body{contain:layout paint!important}`;
  (document.head || document.documentElement).appendChild(style);
  let stampBox = null;
  function paintStamp(seq) {
    if (!strip) return;
    if (!stampBox || !stampBox.isConnected) {
      stampBox = document.createElement("div");
      stampBox.style.cssText = `position:fixed;left:0;top:${height}px;height:${strip}px;width:${stampCells * cell}px;` +
        "display:flex;z-index:2147483647;margin:0;padding:0;pointer-events:none";
      for (let i = 0; i < stampCells; ++i) {
        const c = document.createElement("div");
        c.style.cssText = `width:${cell}px;height:${strip}px;flex:none`;
        stampBox.appendChild(c);
      }
      document.documentElement.appendChild(stampBox);
    }
    for (let i = 0; i < stampCells; ++i)
      stampBox.children[i].style.background = (seq >>> i) & 1 ? "rgb(255,0,255)" : "rgb(0,255,0)";
  }
  window.__kvStamp = paintStamp;

  const waitFor = (promise) =>
    Promise.race([promise, new Promise((r) => realSetTimeout(r, deadlineMs))]).catch(() => {});

  const known = [];
  const born = new WeakMap();
  function setAnimations() {
    for (const a of document.getAnimations()) {
      if (!born.has(a)) {
        born.set(a, seeded ? now : 0);
        known.push(a);
      }
    }
    for (const a of known) {
      try {
        a.pause();
        a.currentTime = Math.max(0, now - born.get(a));
      } catch (e) {}
    }
  }

  async function settle() {
    await waitFor(document.fonts.ready);
    const images = Array.from(document.images).filter((im) => im.src);
    await waitFor(Promise.all(images.map((im) => im.decode().catch(() => {}))));
  }

  async function seekVideos(t) {
    const waits = [];
    for (const v of document.querySelectorAll("video")) {
      v.pause();
      if (Math.abs(v.currentTime - t) < 1e-4 && v.readyState >= 2) continue;
      waits.push(new Promise((r) => {
        v.addEventListener("seeked", r, { once: true });
        v.addEventListener("error", r, { once: true });
        v.currentTime = t;
      }));
    }
    if (waits.length) await waitFor(Promise.all(waits));
  }

  async function renderSeek(t) {
    t = Number(t);
    if (!Number.isFinite(t) || t < 0) t = 0;
    now = t * 1000;
    state = (Math.round(now) ^ 0x9e3779b9) | 0;
    runTimers();
    setAnimations();
    // Page callbacks of this frame, then those they asked for within it (a few rounds at most).
    for (let round = 0; round < 3 && frames.size; ++round) {
      const due = Array.from(frames.values());
      frames = new Map();
      for (const cb of due) try { cb(now); } catch (e) { console.error(e); }
    }
    setAnimations(); // animations that the callbacks started
    seeded = 1;
    await seekVideos(t);
    await settle();
  }

  // fetch() of this web engine cannot reach kv: URLs; XMLHttpRequest can.
  const realFetch = window.fetch ? window.fetch.bind(window) : null;
  window.fetch = function (input, init) {
    const url = typeof input === "string" ? input : input && input.url ? input.url : String(input);
    if (!/^kv:/i.test(url) && realFetch) return realFetch(input, init);
    return new Promise((resolve, reject) => {
      const x = new XMLHttpRequest();
      x.open((init && init.method) || "GET", url);
      x.responseType = "arraybuffer";
      x.onload = () => resolve(new Response(x.response, {
        status: x.status || 200,
        headers: { "Content-Type": x.getResponseHeader("Content-Type") || "application/octet-stream" },
      }));
      x.onerror = () => reject(new TypeError("Failed to fetch " + url));
      x.send();
    });
  };

  // Camera layers. A page may mark elements with `data-kv-camera`: a camera element whose content stays
  // the same while it moves and scales (a pan or zoom over a picture). Its page is then captured as three
  // layers: what lies under the first camera element, the camera element alone (once, at the scale that
  // covers all its placements) and what lies over it; the program places the camera layer per frame.
  const camStyles = [];
  function camerasOf() {
    return Array.from(document.querySelectorAll("[data-kv-camera]"));
  }
  function ancestorsOf(el) {
    const out = [];
    for (let p = el.parentElement; p; p = p.parentElement) out.push(p);
    return out;
  }
  function setImportant(el, prop, value) {
    camStyles.push([el, prop, el.style.getPropertyValue(prop), el.style.getPropertyPriority(prop)]);
    el.style.setProperty(prop, value, "important");
  }
  // The camera element's place on the page without its own transform: [width, height, left, top].
  function boxOf(el) {
    const transform = el.style.getPropertyValue("transform");
    const priority = el.style.getPropertyPriority("transform");
    el.style.setProperty("transform", "none", "important");
    const r = el.getBoundingClientRect();
    const box = [el.offsetWidth, el.offsetHeight, r.left + window.scrollX, r.top + window.scrollY];
    el.style.setProperty("transform", transform, priority);
    return box;
  }
  // Where the camera element shows now: [x, y, sx, sy], or null when it is turned, skewed, flipped,
  // inside a transformed element or has no size.
  function placementOf(el) {
    if (!(el.offsetWidth > 0) || !(el.offsetHeight > 0)) return null;
    for (const a of ancestorsOf(el)) {
      const t = getComputedStyle(a).transform;
      if (t && t !== "none") return null;
    }
    const t = getComputedStyle(el).transform;
    if (t && t !== "none") {
      const m = new DOMMatrix(t);
      if (!m.is2D || m.b !== 0 || m.c !== 0 || !(m.a > 0) || !(m.d > 0)) return null;
    }
    const r = el.getBoundingClientRect();
    return [r.left + window.scrollX, r.top + window.scrollY, r.width / el.offsetWidth, r.height / el.offsetHeight];
  }
  // Elements before (under) and after (over) the camera element in paint order, neither its ancestors nor
  // inside it.
  function sidesOf(el) {
    const under = [], over = [];
    for (const x of document.body ? document.body.querySelectorAll("*") : []) {
      if (x === el || el.contains(x) || x.contains(el)) continue;
      if (x.tagName === "SCRIPT" || x.tagName === "STYLE") continue;
      (el.compareDocumentPosition(x) & Node.DOCUMENT_POSITION_PRECEDING ? under : over).push(x);
    }
    return { under, over };
  }
  function clearAncestors(el) {
    for (const a of ancestorsOf(el)) {
      setImportant(a, "background", "transparent");
      setImportant(a, "border-color", "transparent");
      setImportant(a, "box-shadow", "none");
      setImportant(a, "outline-color", "transparent");
    }
  }
  window.__kvLayers = { cameras: camerasOf, box: boxOf, placement: placementOf, sides: sidesOf };
  window.__kvCams = async function () {
    return camerasOf().map(boxOf);
  };
  window.__kvLayer = async function (mode, cam, ref) {
    window.__kvLayerRestore();
    const el = camerasOf()[cam | 0];
    if (!el) throw new Error("no camera element " + cam);
    const { under, over } = sidesOf(el);
    const hideCamera = () => {
      setImportant(el, "visibility", "hidden");
      for (const x of el.querySelectorAll("*")) setImportant(x, "visibility", "hidden");
    };
    if (mode === "under") {
      hideCamera();
      for (const x of over) setImportant(x, "visibility", "hidden");
    } else if (mode === "over") {
      hideCamera();
      for (const x of under) setImportant(x, "visibility", "hidden");
      clearAncestors(el);
    } else if (mode === "cam") {
      for (const x of under.concat(over)) setImportant(x, "visibility", "hidden");
      clearAncestors(el);
      const r = ref || {};
      const num = (v, d) => (typeof v === "number" && isFinite(v) ? v : d);
      setImportant(el, "transform-origin", "0 0");
      setImportant(el, "transform",
        "translate(" + num(r.tx, 0) + "px, " + num(r.ty, 0) + "px) scale(" + num(r.s, 1) + ")");
    } else {
      throw new Error("unknown layer " + mode);
    }
    await settle();
  };
  window.__kvLayerRestore = function () {
    while (camStyles.length) {
      const [el, prop, value, priority] = camStyles.pop();
      el.style.setProperty(prop, value, priority);
    }
  };

  window.__kvRealRAF = realRAF;
  window.__kvRealTimeout = realSetTimeout;
  window.__player = { renderSeek };

  const realFrames = (n) => new Promise((r) => {
    const step = () => (--n > 0 ? realRAF(step) : r());
    realRAF(step);
  });

  async function ready() {
    for (const f of document.fonts) if (f.status === "unloaded") f.load().catch(() => {});
    await settle();
    setAnimations();
    // An animation that the compositor had started when it was paused can keep the compositor's time
    // until it is set again: each is set to another time and back, a few frames apart, before the first
    // seek.
    await waitFor(Promise.all(known.map((a) => a.ready)));
    await realFrames(2);
    for (const a of known) try { a.currentTime = (a.currentTime || 0) + 1; } catch (e) {}
    await waitFor(Promise.all(known.map((a) => a.ready)));
    await realFrames(2);
    setAnimations();
    window.__renderReady = true;
  }
  if (document.readyState === "complete") ready();
  else window.addEventListener("load", ready, { once: true });
  void realClearTimeout;
})();
