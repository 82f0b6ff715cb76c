// Motion runtime: lays out and animates the items of a motion document, drawn purely from the time it is
// seeked to. The document comes in window.__MOTION_BOOT__.doc; the item vocabulary is described in
// docs/graphics-pages.md. Items are absolutely placed boxes (text, a colour, a picture) with keyframes of
// offset, scale, rotation and opacity; the plan tells the program, per time, which items show and how.
(function () {
  "use strict";
  if (window.__motion) return;

  const BUILD = "kv-motion-1"; // the build of motion-files.json: part of every signature
  const boot = window.__MOTION_BOOT__ || {};
  const doc = boot.doc && typeof boot.doc === "object" ? boot.doc : {};

  const opts = new URLSearchParams(location.hash.slice(1));
  // The view's hash gives the capture size and the zoom (capture pixels per page pixel).
  const zoom = Number(opts.get("z")) > 0 ? Number(opts.get("z")) : 1;
  const capW = Number(opts.get("w")) || window.innerWidth;
  const capH = Number(opts.get("h")) || window.innerHeight;
  const width = Math.round(capW / zoom);
  const height = Math.round(capH / zoom);
  const strip = Number(opts.get("s")) || 0;
  const stampCells = 24;
  const cell = Math.max(1, Math.min(strip, Math.floor(capW / stampCells)));
  const deadlineMs = 10000;

  const num = (v, d) => (typeof v === "number" && Number.isFinite(v) ? v : d);
  const str = (v, d) => (typeof v === "string" ? v : d);
  const r3 = (v) => Math.round(v * 1000) / 1000;

  // Items, back to front: by track, then by their order in the document.
  const items = [];
  (Array.isArray(doc.items) ? doc.items : []).forEach((raw, index) => {
    if (!raw || typeof raw !== "object" || typeof raw.id !== "string") return;
    const box = raw.box && typeof raw.box === "object" ? raw.box : {};
    const fields = raw.fields && typeof raw.fields === "object" ? raw.fields : {};
    const keys = (Array.isArray(raw.keyframes) ? raw.keyframes : [])
      .filter((k) => k && typeof k === "object" && Number.isFinite(k.t))
      .map((k) => ({
        t: k.t,
        x: num(k.x, 0),
        y: num(k.y, 0),
        sx: num(k.scaleX, num(k.scale, 1)),
        sy: num(k.scaleY, num(k.scale, 1)),
        deg: num(k.rotate, 0),
        a: Math.min(1, Math.max(0, num(k.opacity, 1))),
      }))
      .sort((p, q) => p.t - q.t);
    const src = str(fields.src, "");
    const item = {
      id: raw.id,
      type: str(raw.type, "box"),
      start: num(raw.start, 0),
      duration: num(raw.duration, Infinity),
      track: num(raw.track, 0),
      index,
      box: { x: num(box.x, 0), y: num(box.y, 0), w: Math.max(0, num(box.w, width)), h: Math.max(0, num(box.h, height)) },
      opacity: Math.min(1, Math.max(0, num(raw.opacity, 1))),
      fields: {
        text: str(fields.text, ""),
        color: str(fields.color, "#ffffff"),
        background: str(fields.background, ""),
        font: str(fields.font, "Inter"),
        size: num(fields.size, 48),
        weight: num(fields.weight, 600),
        align: ["left", "center", "right"].includes(fields.align) ? fields.align : "center",
        radius: num(fields.radius, 0),
        padding: num(fields.padding, 0),
        src: /^(kv|data):/i.test(src) ? src : "", // nothing else can load in a capture view
        blend: str(fields.blend, "normal"),
      },
      keys,
    };
    // What the item looks like at rest, placement and keyframe opacity aside: equal looks, equal pixels.
    item.look = BUILD + "|" + JSON.stringify([item.type, item.box, item.opacity, item.fields, width, height, zoom]);
    items.push(item);
  });
  items.sort((p, q) => p.track - q.track || p.index - q.index);

  // Keyframe state at a time within the item (seconds from its start): linear between keyframes, held
  // before the first and after the last.
  function stateAt(item, local) {
    const k = item.keys;
    if (!k.length) return { x: 0, y: 0, sx: 1, sy: 1, deg: 0, a: 1 };
    if (local <= k[0].t) return k[0];
    if (local >= k[k.length - 1].t) return k[k.length - 1];
    let i = 0;
    while (k[i + 1].t < local) ++i;
    const p = k[i], q = k[i + 1];
    const f = q.t > p.t ? (local - p.t) / (q.t - p.t) : 1;
    const mix = (u, v) => u + (v - u) * f;
    return { x: mix(p.x, q.x), y: mix(p.y, q.y), sx: mix(p.sx, q.sx), sy: mix(p.sy, q.sy), deg: mix(p.deg, q.deg), a: mix(p.a, q.a) };
  }
  const visibleAt = (item, t) => t >= item.start && t < item.start + item.duration;
  const atRest = (s) => s.x === 0 && s.y === 0 && s.sx === 1 && s.sy === 1 && s.deg === 0 && s.a === 1;
  // The first time at which the item shows its rest look (no offset, scale or turn, full opacity).
  function restTime(item) {
    const times = [item.start].concat(item.keys.map((k) => item.start + k.t));
    for (const t of times) if (visibleAt(item, t) && atRest(stateAt(item, t - item.start))) return t;
    return null;
  }
  for (const item of items) item.restAt = restTime(item);

  let layerName = null;
  const behindIds = new Set();
  for (const raw of Array.isArray(doc.items) ? doc.items : [])
    if (raw && typeof raw.id === "string" && (raw.behind === true || raw.behind === 1 || typeof raw.behind === "string"))
      behindIds.add(raw.id);
  const inLayer = (item) => layerName === null || (layerName === "behind") === behindIds.has(item.id);

  // The stage: one element per item, scaled by the capture zoom.
  const style = document.createElement("style");
  style.textContent =
    `html,body{margin:0!important;width:${capW}px!important;height:${capH}px!important;overflow:hidden!important;background:transparent!important}` +
    `#stage{position:absolute;left:0;top:0;width:${width}px;height:${height}px;transform-origin:0 0;transform:scale(${zoom});overflow:hidden}` +
    `.kvm{position:absolute;overflow:hidden;box-sizing:border-box;display:flex;align-items:center;white-space:pre-wrap;word-break:break-word}` +
    `.kvm img{width:100%;height:100%;object-fit:cover;display:block}`;
  document.head.appendChild(style);
  let stage = document.getElementById("stage");
  if (!stage) {
    stage = document.createElement("div");
    stage.id = "stage";
    document.body.appendChild(stage);
  }
  const nodes = new Map();
  for (const item of items) {
    const el = document.createElement("div");
    el.className = "kvm";
    const b = item.box, f = item.fields;
    el.style.cssText =
      `left:${b.x}px;top:${b.y}px;width:${b.w}px;height:${b.h}px;` +
      `transform-origin:${b.w / 2}px ${b.h / 2}px;display:none;` +
      `color:${f.color};font-family:"${f.font.replace(/["\\]/g, "")}",Inter,sans-serif;font-size:${f.size}px;font-weight:${f.weight};` +
      `justify-content:${f.align === "left" ? "flex-start" : f.align === "right" ? "flex-end" : "center"};text-align:${f.align};` +
      `border-radius:${f.radius}px;padding:${f.padding}px;` +
      (f.background ? `background:${f.background};` : item.type === "box" && !f.text && !f.src ? `background:${f.color};` : "") +
      (f.blend !== "normal" ? `mix-blend-mode:${f.blend};` : "");
    if (f.src) {
      const img = document.createElement("img");
      img.src = f.src;
      el.appendChild(img);
    } else if (f.text) {
      el.textContent = f.text;
    }
    stage.appendChild(el);
    nodes.set(item.id, el);
  }

  let soloId = null;
  let now = 0;

  function entryAt(item, t) {
    const s = stateAt(item, t - item.start);
    const m = [r3(s.x), r3(s.y), r3(s.sx), r3(s.sy), r3(s.deg)];
    const a = r3(s.a);
    const e = {
      id: item.id,
      sig: item.look + "|" + m.join(",") + "|" + a,
      isolated: item.fields.blend === "normal",
      m,
      c: [item.box.x + item.box.w / 2, item.box.y + item.box.h / 2],
      a,
    };
    if (item.restAt !== null) {
      e.at = item.restAt;
      e.rest = item.look;
    }
    return e;
  }

  function plan(times) {
    return (Array.isArray(times) ? times : []).map((t) => ({
      items: items.filter((it) => inLayer(it) && visibleAt(it, Number(t))).map((it) => entryAt(it, Number(t))),
    }));
  }

  function draw(t) {
    for (const item of items) {
      const el = nodes.get(item.id);
      const shown = inLayer(item) && visibleAt(item, t) && (soloId === null || soloId === item.id);
      if (!shown) {
        el.style.display = "none";
        continue;
      }
      const s = stateAt(item, t - item.start);
      el.style.display = "flex";
      el.style.transform = `translate(${r3(s.x)}px,${r3(s.y)}px) rotate(${r3(s.deg)}deg) scale(${r3(s.sx)},${r3(s.sy)})`;
      el.style.opacity = String(item.opacity * r3(s.a));
    }
  }

  const realSetTimeout = window.setTimeout.bind(window);
  const waitFor = (p) => Promise.race([p, new Promise((r) => realSetTimeout(r, deadlineMs))]).catch(() => {});
  async function settle() {
    await waitFor(document.fonts.ready);
    const images = Array.from(document.images).filter((im) => im.src);
    await waitFor(Promise.all(images.map((im) => im.decode().catch(() => {}))));
  }

  async function seek(t) {
    t = Number(t);
    now = Number.isFinite(t) && t >= 0 ? t : 0;
    draw(now);
    await settle();
  }

  function bounds(ids) {
    return (Array.isArray(ids) ? ids : []).map((id) => {
      const el = nodes.get(id);
      if (!el || el.style.display === "none") return null;
      const r = el.getBoundingClientRect();
      // Client pixels are capture pixels; bounds are in page pixels.
      return { visual: { x: r.left / zoom, y: r.top / zoom, w: r.width / zoom, h: r.height / zoom } };
    });
  }

  function solo(id) {
    soloId = typeof id === "string" ? id : null;
    draw(now);
  }

  function layer(name) {
    layerName = name === "front" || name === "behind" ? name : null;
    draw(now);
  }

  // The seek's stamp below the captured area, read by the program after each grab.
  let stampBox = null;
  window.__kvStamp = function (seq) {
    if (!strip) return;
    if (!stampBox) {
      stampBox = document.createElement("div");
      stampBox.style.cssText = `position:fixed;left:0;top:${capH}px;height:${strip}px;width:${stampCells * cell}px;` +
        "display:flex;z-index:2147483647;margin:0;padding:0";
      for (let i = 0; i < stampCells; ++i) {
        const c = document.createElement("div");
        c.style.cssText = `width:${cell}px;height:${strip}px;flex:none`;
        stampBox.appendChild(c);
      }
      document.documentElement.appendChild(stampBox);
    }
    for (let i = 0; i < stampCells; ++i)
      stampBox.children[i].style.background = (seq >>> i) & 1 ? "rgb(255,0,255)" : "rgb(0,255,0)";
  };

  window.__motion = { build: BUILD, layer, plan, solo, seek, bounds };
  window.__kvRealRAF = window.requestAnimationFrame.bind(window);
  window.__player = { renderSeek: seek };
  draw(0);
  settle().then(() => {
    window.__renderReady = true;
  });
})();
