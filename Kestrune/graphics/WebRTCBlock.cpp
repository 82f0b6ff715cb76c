/*
 * Keeps WebRTC out of web pages by injecting JavaScript through the Qt WebEngine profile. The text
 * from script() is wrapped by install() in a profile script, which the engine runs as a document
 * is created. In the page, secure() blanks the WebRTC names of a window and guard() then hooks
 * that window's DOM, so that child frames are passed back to secure(). The C++ side keeps no
 * state; a set of windows already handled lives in the closure of each run. Documents created
 * before install() are not reached.
 */
#include "Kestrune/graphics/WebRTCBlock.h"

#include <QString>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

namespace kestrune {

// A window enters `done` before any work on it, which ends the recursion from secure() through
// guard() and sweep() back to secure(). Each name is deleted, then pinned as undefined and
// non-configurable, so page code cannot assign it again. Hooked DOM calls run the original first
// and sweep in `finally`, keeping its result or exception. For example, appendChild of one iframe
// makes w.length 1, and w[0] is secured before the caller regains control. The returned pointer is
// to a string literal: callers must not free it.
const char* WebRTCBlock::script() {
    // Frames made by the page start with a window of their own before any script of the profile runs in
    // them: each is secured as soon as the page can reach it (through the frame element, after a node is
    // put in the document, and before the parser runs a script after it).
    return R"js((function () {
  const names = ["RTCPeerConnection", "webkitRTCPeerConnection", "RTCDataChannel", "RTCIceCandidate",
                 "RTCSessionDescription", "RTCRtpSender", "RTCRtpReceiver", "RTCRtpTransceiver",
                 "RTCDtlsTransport", "RTCIceTransport", "RTCSctpTransport", "RTCCertificate",
                 "RTCDTMFSender", "RTCEncodedAudioFrame", "RTCEncodedVideoFrame", "RTCError",
                 "RTCPeerConnectionIceEvent", "RTCPeerConnectionIceErrorEvent", "RTCDataChannelEvent",
                 "RTCTrackEvent", "RTCStatsReport", "RTCErrorEvent", "RTCDTMFToneChangeEvent"];
  const done = new WeakSet();
  const secure = function (w) {
    try {
      if (!w || done.has(w)) return;
      done.add(w);
      for (const name of names) {
        try { delete w[name]; } catch (e) {}
        try { Object.defineProperty(w, name, {value: undefined, writable: false, configurable: false}); } catch (e) {}
      }
      guard(w);
    } catch (e) {}
  };
  const children = function (w) {
    try {
      for (let i = 0; i < w.length; ++i) secure(w[i]);
    } catch (e) {}
  };
  const guard = function (w) {
    const sweep = function () { children(w); };
    for (const type of ["HTMLIFrameElement", "HTMLFrameElement", "HTMLObjectElement"]) {
      const proto = w[type] && w[type].prototype;
      if (!proto) continue;
      for (const name of ["contentWindow", "contentDocument"]) {
        const d = Object.getOwnPropertyDescriptor(proto, name);
        if (!d || !d.get) continue;
        const get = d.get;
        Object.defineProperty(proto, name, {configurable: false, enumerable: d.enumerable, get: function () {
          const v = get.call(this);
          try { secure(name === "contentWindow" ? v : v && v.defaultView); } catch (e) {}
          sweep();
          return v;
        }});
      }
    }
    const wrap = function (proto, name, setter) {
      if (!proto) return;
      const d = Object.getOwnPropertyDescriptor(proto, name);
      if (!d) return;
      if (setter) {
        if (!d.set) return;
        const set = d.set;
        Object.defineProperty(proto, name, {configurable: false, enumerable: d.enumerable, get: d.get,
          set: function (v) { try { return set.call(this, v); } finally { sweep(); } }});
      } else if (typeof d.value === "function") {
        const f = d.value;
        Object.defineProperty(proto, name, {configurable: false, enumerable: d.enumerable, writable: false,
          value: function () { try { return f.apply(this, arguments); } finally { sweep(); } }});
      }
    };
    const methods = {
      Node: ["appendChild", "insertBefore", "replaceChild"],
      Element: ["append", "prepend", "after", "before", "replaceWith", "replaceChildren",
                "insertAdjacentElement", "insertAdjacentHTML"],
      CharacterData: ["after", "before", "replaceWith"],
      DocumentType: ["after", "before", "replaceWith"],
      Document: ["append", "prepend", "replaceChildren", "write", "writeln", "open", "close", "importNode",
                 "adoptNode"],
      DocumentFragment: ["append", "prepend", "replaceChildren"],
      Range: ["insertNode", "surroundContents"],
    };
    for (const type in methods)
      for (const name of methods[type]) wrap(w[type] && w[type].prototype, name, false);
    for (const [type, name] of [["Element", "innerHTML"], ["Element", "outerHTML"], ["ShadowRoot", "innerHTML"],
                                ["Node", "textContent"], ["HTMLElement", "innerText"], ["HTMLElement", "outerText"]])
      wrap(w[type] && w[type].prototype, name, true);
    // Frames the parser makes: seen before the next script of the page runs.
    try {
      new w.MutationObserver(sweep).observe(w.document, {childList: true, subtree: true});
    } catch (e) {}
    sweep();
  };
  secure(window);
})();)js";
}

// Call this before the profile's first page loads.
void WebRTCBlock::install(QWebEngineProfile& profile) {
    QWebEngineScript block;
    block.setName(QStringLiteral("webrtc-block"));
    block.setSourceCode(QString::fromUtf8(script()));
    // At a later injection point the page's own scripts could already have kept a reference to a
    // constructor, which deleting the name would not take back.
    block.setInjectionPoint(QWebEngineScript::DocumentCreation);
    // Isolated worlds have their own global object, so a deletion there would leave the page's
    // names in place.
    block.setWorldId(QWebEngineScript::MainWorld);
    // Frames that load a document get their own run, with their own `done` set.
    block.setRunsOnSubFrames(true);
    // The collection keeps its own copy, so the local object may go out of scope.
    profile.scripts()->insert(block);
}

}  // namespace kestrune
