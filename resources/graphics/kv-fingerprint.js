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
  window.__kvPlan = async function (times) {
    const out = [];
    const volatile = document.querySelector("canvas") !== null;
    for (const t of times) {
      await window.__player.renderSeek(t);
      if (typeof window.seek === "function") await window.seek(t);
      let text = source + "|" + document.documentElement.outerHTML;
      // What each animation shows now: the computed values of the properties it animates.
      for (const a of document.getAnimations()) {
        const effect = a.effect;
        if (!effect || !effect.target) continue;
        const style = getComputedStyle(effect.target, effect.pseudoElement || null);
        const props = new Set();
        for (const frame of effect.getKeyframes())
          for (const p of Object.keys(frame))
            if (!skip.has(p)) props.add(p);
        for (const p of props) text += "|" + p + "=" + style.getPropertyValue(p.replace(/[A-Z]/g, (c) => "-" + c.toLowerCase()));
      }
      for (const v of document.querySelectorAll("video")) text += "|v" + v.currentTime;
      if (volatile) text += "|t" + t;
      out.push({ kind: "whole", key: hash(text) });
    }
    return out;
  };
  window.__kvCams = async function () {
    return [];
  };
})();
