// Fingerprint helper of the capture views: tells, for each sample time, what the page shows, so that
// samples with the same look share one capture. The look is the page's markup, the computed progress of
// every animation and the time of every video; a page that draws on a canvas or in WebGL changes without
// its markup changing, so each of its samples is its own.
(function () {
  "use strict";
  function hash(text) {
    let h1 = 0x811c9dc5, h2 = 0x01000193;
    for (let i = 0; i < text.length; ++i) {
      const c = text.charCodeAt(i);
      h1 = Math.imul(h1 ^ c, 16777619);
      h2 = Math.imul(h2 ^ c, 2246822519) ^ (h2 >>> 13);
    }
    return (h1 >>> 0).toString(16).padStart(8, "0") + (h2 >>> 0).toString(16).padStart(8, "0");
  }
  let source = "";
  const skip = new Set(["offset", "computedOffset", "easing", "composite"]);
  window.__kvFingerprintInit = async function (src) {
    source = String(src || "");
    return "fingerprint ready";
  };
  // What the animations matching `pick` show now: the computed values of the properties they animate,
  // without those that `leave` names.
  function animationText(pick, leave) {
    let text = "";
    for (const a of document.getAnimations()) {
      const effect = a.effect;
      if (!effect || !effect.target || !pick(effect.target)) continue;
      const style = getComputedStyle(effect.target, effect.pseudoElement || null);
      const props = new Set();
      for (const frame of effect.getKeyframes())
        for (const p of Object.keys(frame))
          if (!skip.has(p) && !(leave && leave(effect.target, p))) props.add(p);
      for (const p of props) text += "|" + p + "=" + style.getPropertyValue(p.replace(/[A-Z]/g, (c) => "-" + c.toLowerCase()));
    }
    return text;
  }
  function videoText(pick) {
    let text = "";
    for (const v of document.querySelectorAll("video")) if (pick(v)) text += "|v" + v.currentTime;
    return text;
  }
  const moves = new Set(["transform", "translate", "scale"]);
  // The layers of a page with a camera element: fingerprints of what lies under it, of the element itself
  // (without its placement) and of what lies over it, and its placement; null when it can't be layered.
  function layersOf(t, volatile) {
    const layers = window.__kvLayers;
    const el = layers && layers.cameras()[0];
    if (!el) return null;
    const m = layers.placement(el);
    if (!m || !m.every((v) => isFinite(v))) return null;
    const outer = el.outerHTML;
    const transform = el.style.getPropertyValue("transform");
    const priority = el.style.getPropertyPriority("transform");
    el.style.removeProperty("transform");
    const still = el.outerHTML;
    el.style.setProperty("transform", transform, priority);
    const inside = (x) => x === el || el.contains(x);
    let cam = source + "|cam|" + still + animationText(inside, (x, p) => x === el && moves.has(p)) + videoText(inside);
    let rest = source + "|rest|" + document.documentElement.outerHTML.replace(outer, "<kv-camera></kv-camera>") +
      animationText((x) => !inside(x)) + videoText((x) => !inside(x));
    if (volatile) cam += "|t" + t, rest += "|t" + t;
    const over = layers.sides(el).over.length > 0;
    return { u: hash("u" + rest), c: hash(cam), cam: 0, m, o: over ? hash("o" + rest) : "" };
  }
  window.__kvPlan = async function (times) {
    const out = [];
    const volatile = document.querySelector("canvas") !== null;
    for (const t of times) {
      await window.__player.renderSeek(t);
      if (typeof window.seek === "function") await window.seek(t);
      let text = source + "|" + document.documentElement.outerHTML + animationText(() => true) + videoText(() => true);
      if (volatile) text += "|t" + t;
      const answer = layersOf(t, volatile) || {};
      answer.key = hash(text);
      out.push(answer);
    }
    return out;
  };
  window.__kvCams = async function () {
    return window.__kvLayers ? window.__kvLayers.cameras().map(window.__kvLayers.box) : [];
  };
})();
