// The timeline editor: toolbar, preview, inspector and the timeline with its ruler, slide, text and audio tracks.
// The document is edited in place; every finished change is recorded for undo and reported through `onChange`.

import {
  AudioClip,
  EditorDocument,
  Layer,
  Slide,
  audioClips,
  audioDuration,
  audioStart,
  clipLayer,
  frameMs,
  isMotion,
  isObject,
  isVideo,
  layers,
  minimumMs,
  motionDurationMs,
  motionFields,
  motionStartMs,
  motionText,
  num,
  slideDuration,
  slideStarts,
  slides,
  totalMs,
} from "./document";
import {
  deleteAudio,
  deleteMotion,
  deleteSlide,
  moveAudio,
  moveMotion,
  moveSlide,
  retimeMotion,
  setVolume,
  splitAt,
  trimAudio,
  trimLimits,
  trimSlide,
} from "./edits";
import { History } from "./history";
import { Preview, LookState } from "./preview";
import { rulerLabel, rulerStep, seconds, timecode } from "./time";

type Selection =
  | { kind: "slide"; slide: Slide }
  | { kind: "audio"; clip: AudioClip }
  | { kind: "motion"; layer: Layer }
  | null;

type Drag = {
  pointer: number;
  x0: number;
  scroll0: number;
  y0: number;
  moved: boolean;
  before: string;
  update(dxMs: number, event: PointerEvent): void;
  finish?(): void;
  // A slide's trim: the slide, its place, and the slides' starts when it began.
  trim?: { slide: Slide; index: number; starts: number[] };
};

const snapPx = 8;
// String fields of a motion layer that set its look rather than its words.
const notWords = ["style", "template", "font", "fontFamily", "color", "align", "animation", "shape", "id"];
const trackX = 0;

function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  props: Partial<Record<string, string>> = {},
  ...children: (Node | string)[]
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) if (value !== undefined) node.setAttribute(key, value);
  node.append(...children);
  return node;
}

const written = new WeakMap<HTMLElement, Record<string, string>>();

// Sets a style property, an attribute ("aria-label") or the text of an element unless it already has that value.
function write(node: HTMLElement, what: string, value: string): void {
  let last = written.get(node);
  if (!last) written.set(node, (last = {}));
  if (last[what] === value) return;
  last[what] = value;
  if (what === "text") node.textContent = value;
  else if (what === "aria-label") node.setAttribute(what, value);
  else node.style.setProperty(what, value);
}

// Tiles and text slots sit in runs of a few each, side by side, so that a tile of a new width lays out its own run
// and the row of runs rather than every tile after it.
const runLength = 16;

function runs(items: HTMLElement[]): HTMLElement[] {
  const out: HTMLElement[] = [];
  for (let i = 0; i < items.length; i += runLength) out.push(el("div", { class: "run", role: "none" }, ...items.slice(i, i + runLength)));
  return out;
}

function button(label: string, text: string, action: () => void, extra: Record<string, string> = {}): HTMLButtonElement {
  const b = el("button", { type: "button", "aria-label": label, title: label, ...extra }, text);
  b.addEventListener("click", action);
  return b;
}

export class Editor {
  doc: EditorDocument | null = null;
  readonly history = new History();
  playhead = 0;
  pxPerMs = 0.1;
  snapping = true;
  selection: Selection = null;
  // Time the page spends on each frame of a drag (the change, placing the tiles and the browser's layout), in
  // milliseconds; the bench reads it.
  readonly frameTimes: number[] = [];

  private readonly root: HTMLElement;
  private readonly preview: Preview;
  private readonly inspector = el("aside", { class: "inspector", "aria-label": "Selection" });
  private readonly scroller = el("div", { class: "scroller" });
  private readonly content = el("div", { class: "content" });
  private readonly ruler = el("div", { class: "ruler", "aria-hidden": "true" });
  private readonly slideTrack = el("div", { class: "track slides", role: "list", "aria-label": "Slides" });
  private readonly textTrack = el("div", { class: "track texts", role: "list", "aria-label": "Text and captions" });
  private readonly audioTrack = el("div", { class: "track audio", role: "list", "aria-label": "Audio" });
  private readonly playheadLine = el("div", { class: "playhead", "aria-hidden": "true" });
  private readonly dropMarker = el("div", { class: "drop-marker", hidden: "" });
  private readonly snapLine = el("div", { class: "snap-line", hidden: "" });
  private snappedTo: number | null = null;
  private readonly clock = el("output", { class: "timecode", "aria-label": "Playhead time" });
  private readonly status = el("div", { class: "status", role: "status", "aria-live": "polite" });
  private readonly buttons: Record<string, HTMLButtonElement> = {};
  private readonly tiles = new Map<Slide, HTMLElement>();
  // The length shown on each tile.
  private readonly lengths = new Map<Slide, HTMLElement>();
  // The text track holds one slot per slide, as wide as its tile, with the slide's texts placed inside it.
  private readonly slots = new Map<Slide, HTMLElement>();
  private readonly chips = new Map<Layer, HTMLElement>();
  private readonly audioChips = new Map<AudioClip, HTMLElement>();
  private drag: Drag | null = null;
  private pendingMove: { event: PointerEvent } | null = null;
  private frameRequest = 0;
  private thumbnails: IntersectionObserver | null = null;

  constructor(
    root: HTMLElement,
    private readonly onChange: (doc: EditorDocument) => void,
    private readonly onExit: () => void,
  ) {
    this.root = root;
    this.preview = new Preview((t) => this.setPlayhead(t, false), () => this.updateButtons());
    this.build();
  }

  // ---- document ----

  open(doc: EditorDocument): void {
    this.preview.stop();
    this.doc = doc;
    this.history.clear();
    this.selection = null;
    this.playhead = 0;
    this.preview.setDocument(doc);
    const visible = Math.max(this.scroller.clientWidth - 40, 300);
    const total = totalMs(doc);
    this.pxPerMs = total > 0 ? Math.min(Math.max(visible / total, 0.005), 0.5) : 0.1;
    this.render();
    this.setPlayhead(0);
  }

  snapshot(): string {
    return JSON.stringify(this.doc);
  }

  // Runs a change; when it changed something it is recorded for undo and reported.
  change(action: () => boolean, before = this.snapshot()): void {
    if (!this.doc) return;
    if (!action() && before === this.snapshot()) return;
    this.commit(before);
  }

  // `dragged`: the change of a drag, whose frames have kept the tracks' elements up to date as it went.
  private commit(before: string, dragged = false): void {
    if (before === this.snapshot()) {
      this.layout();
      this.renderSelection();
      return;
    }
    this.history.push(before);
    this.afterChange(dragged);
  }

  // A drag that only retimed the items it found leaves every element of the tracks in place: laying them out
  // again is enough, where building all tiles anew (and loading their thumbnails again) takes frames.
  private afterChange(dragged = false): void {
    if (dragged && this.sameItems()) {
      this.layout();
      this.refreshThumbnails();
      this.renderSelection();
    } else {
      this.render();
    }
    this.preview.setDocument(this.doc!);
    this.setPlayhead(Math.min(this.playhead, totalMs(this.doc!)));
    this.onChange(this.doc!);
  }

  undo(): void {
    this.restore(this.history.undo(this.snapshot()), "Undone");
  }

  redo(): void {
    this.restore(this.history.redo(this.snapshot()), "Redone");
  }

  private restore(text: string | undefined, note: string): void {
    if (!this.doc || text === undefined) return;
    const selectedId = this.selectedId();
    Object.keys(this.doc).forEach((k) => delete this.doc![k]);
    Object.assign(this.doc, JSON.parse(text));
    this.selection = this.findById(selectedId);
    this.status.textContent = note;
    this.afterChange();
  }

  private selectedId(): string | undefined {
    const s = this.selection;
    const id = s?.kind === "slide" ? s.slide.id : s?.kind === "audio" ? s.clip.id : s?.kind === "motion" ? s.layer.id : undefined;
    return typeof id === "string" ? id : undefined;
  }

  private findById(id: string | undefined): Selection {
    if (!id || !this.doc) return null;
    for (const slide of slides(this.doc)) {
      if (slide.id === id) return { kind: "slide", slide };
      for (const layer of layers(slide)) if (layer.id === id && isMotion(layer)) return { kind: "motion", layer };
    }
    const clip = audioClips(this.doc).find((c) => c.id === id);
    return clip ? { kind: "audio", clip } : null;
  }

  // ---- commands ----

  split(): void {
    if (!this.doc) return;
    let index = -1;
    this.change(() => (index = splitAt(this.doc!, this.playhead)) >= 0);
    if (index >= 0) {
      this.selection = { kind: "slide", slide: slides(this.doc)[index] };
      this.status.textContent = `Split at ${timecode(this.playhead)}`;
      this.render();
    } else {
      this.status.textContent = "Move the playhead inside a slide to split it.";
    }
  }

  // Trims the slide under the playhead so that it starts (or ends) where the playhead is.
  trimToPlayhead(edge: "start" | "end"): void {
    if (!this.doc) return;
    const starts = slideStarts(this.doc);
    const list = slides(this.doc);
    const index = list.findIndex((_, i) => this.playhead > starts[i] && this.playhead < starts[i + 1]);
    if (index < 0) {
      this.status.textContent = "Move the playhead inside a slide to trim it.";
      return;
    }
    const slide = list[index];
    const limits = trimLimits(slide);
    this.change(() => trimSlide(slide, edge, limits.start + this.playhead - starts[index]));
    this.selection = { kind: "slide", slide };
    if (edge === "start") this.setPlayhead(starts[index]);
    this.render();
  }

  deleteSelection(): void {
    const s = this.selection;
    if (!this.doc || !s) return;
    this.change(() => {
      if (s.kind === "slide") return deleteSlide(this.doc!, slides(this.doc!).indexOf(s.slide));
      if (s.kind === "audio") return deleteAudio(this.doc!, audioClips(this.doc!).indexOf(s.clip));
      const at = this.slideOfLayer(s.layer);
      return deleteMotion(this.doc!, at, s.layer);
    });
    this.selection = null;
    this.status.textContent = "Deleted";
    this.render();
  }

  togglePlay(): void {
    if (!this.doc) return;
    if (this.preview.playing) this.preview.pause();
    else {
      if (this.playhead >= totalMs(this.doc) - 1) this.setPlayhead(0);
      this.preview.play(this.playhead);
    }
    this.updateButtons();
  }

  step(ms: number): void {
    if (!this.doc) return;
    this.preview.pause();
    const frames = Math.round(this.playhead / frameMs) + Math.round(ms / frameMs);
    this.setPlayhead(Math.min(Math.max(frames * frameMs, 0), totalMs(this.doc)));
  }

  zoom(factor: number, anchorMs = this.playhead): void {
    const before = anchorMs * this.pxPerMs - this.scroller.scrollLeft;
    this.pxPerMs = Math.min(Math.max(this.pxPerMs * factor, 0.002), 2);
    this.layout();
    this.scroller.scrollLeft = anchorMs * this.pxPerMs - before;
  }

  setPlayhead(ms: number, seek = true): void {
    this.playhead = Math.max(0, ms);
    this.playheadLine.style.transform = `translateX(${this.x(this.playhead)}px)`;
    const total = this.doc ? totalMs(this.doc) : 0;
    this.clock.textContent = `${timecode(this.playhead)} / ${timecode(total)}`;
    if (seek) this.preview.show(this.playhead);
    if (this.preview.playing) this.keepVisible(this.playhead);
  }

  lookPreview(state: LookState): void {
    this.preview.setLook(state);
    this.updateButtons();
  }

  // ---- building the page ----

  private build(): void {
    const b = this.buttons;
    b.play = button("Play", "▶ Play", () => this.togglePlay(), { "aria-keyshortcuts": "Space" });
    b.split = button("Split at playhead", "Split", () => this.split(), { "aria-keyshortcuts": "S" });
    b.trimStart = button("Trim the slide's start to the playhead", "⇤ Trim", () => this.trimToPlayhead("start"), { "aria-keyshortcuts": "[" });
    b.trimEnd = button("Trim the slide's end to the playhead", "Trim ⇥", () => this.trimToPlayhead("end"), { "aria-keyshortcuts": "]" });
    b.remove = button("Delete selection", "Delete", () => this.deleteSelection(), { "aria-keyshortcuts": "Delete" });
    b.undo = button("Undo", "↶ Undo", () => this.undo(), { "aria-keyshortcuts": "Control+Z" });
    b.redo = button("Redo", "↷ Redo", () => this.redo(), { "aria-keyshortcuts": "Control+Shift+Z" });
    b.zoomOut = button("Zoom out", "−", () => this.zoom(1 / 1.5), { "aria-keyshortcuts": "-" });
    b.zoomIn = button("Zoom in", "+", () => this.zoom(1.5), { "aria-keyshortcuts": "+" });
    b.snap = button("Snap to playhead and edges", "Snap", () => {
      this.snapping = !this.snapping;
      this.updateButtons();
    });
    b.look = button("Show the look preview", "Look", () => {
      this.preview.toggleLook();
      this.preview.show(this.playhead);
      this.updateButtons();
    });
    b.close = button("Close the editor", "Close", () => this.onExit());
    const toolbar = el(
      "header",
      { class: "toolbar", role: "toolbar", "aria-label": "Timeline" },
      el("div", { class: "group" }, b.play, this.clock),
      el("div", { class: "group" }, b.split, b.trimStart, b.trimEnd, b.remove),
      el("div", { class: "group" }, b.undo, b.redo),
      el("div", { class: "group" }, b.zoomOut, b.zoomIn, b.snap),
      el("div", { class: "group" }, b.look, this.preview.lookStatus),
      el("div", { class: "spacer" }),
      this.status,
      b.close,
    );
    const labels = el(
      "div",
      { class: "labels", "aria-hidden": "true" },
      el("div", { class: "label ruler-label" }, ""),
      el("div", { class: "label" }, "Video"),
      el("div", { class: "label" }, "Text"),
      el("div", { class: "label" }, "Audio"),
    );
    this.content.append(this.ruler, this.slideTrack, this.textTrack, this.audioTrack, this.dropMarker, this.snapLine, this.playheadLine);
    this.scroller.append(this.content);
    const timeline = el("section", { class: "timeline", "aria-label": "Timeline" }, labels, this.scroller);
    const main = el("main", { class: "main" }, this.preview.element, this.inspector);
    this.root.append(toolbar, main, timeline);

    this.content.addEventListener("pointerdown", (e) => this.pointerDown(e));
    this.content.addEventListener("pointermove", (e) => this.pointerMove(e));
    this.content.addEventListener("pointerup", (e) => this.pointerUp(e));
    this.content.addEventListener("pointercancel", (e) => this.pointerUp(e, true));
    this.scroller.addEventListener(
      "wheel",
      (e) => {
        if (!e.ctrlKey) return;
        e.preventDefault();
        this.zoom(e.deltaY < 0 ? 1.25 : 0.8, this.msAt(e.clientX));
      },
      { passive: false },
    );
    document.addEventListener("keydown", (e) => this.key(e));
    document.addEventListener("keyup", (e) => {
      if (e.key === " " && !this.typing(e)) e.preventDefault();
    });
    this.preview.onMoveText = (layer, before) => {
      this.selection = { kind: "motion", layer };
      this.commit(before);
    };
    this.preview.snapshot = () => this.snapshot();
    this.updateButtons();
  }

  private typing(e: Event): boolean {
    const t = e.target as HTMLElement | null;
    return !!t && (t.tagName === "INPUT" || t.tagName === "TEXTAREA" || t.tagName === "SELECT" || t.isContentEditable);
  }

  private key(e: KeyboardEvent): void {
    if (!this.doc || this.typing(e)) return;
    const ctrl = e.ctrlKey || e.metaKey;
    const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    let handled = true;
    if (ctrl && key === "z" && e.shiftKey) this.redo();
    else if (ctrl && key === "z") this.undo();
    else if (ctrl && key === "y") this.redo();
    else if (ctrl) handled = false;
    else if (key === " ") this.togglePlay();
    else if (key === "ArrowLeft" && e.altKey) this.nudgeSelection(-1);
    else if (key === "ArrowRight" && e.altKey) this.nudgeSelection(1);
    else if (key === "ArrowLeft") this.step(e.shiftKey ? -1000 : -frameMs);
    else if (key === "ArrowRight") this.step(e.shiftKey ? 1000 : frameMs);
    else if (key === "Home") this.setPlayhead(0);
    else if (key === "End") this.setPlayhead(totalMs(this.doc));
    else if (key === "s") this.split();
    else if (key === "[") this.trimToPlayhead("start");
    else if (key === "]") this.trimToPlayhead("end");
    else if (key === "Delete" || key === "Backspace") this.deleteSelection();
    else if (key === "+" || key === "=") this.zoom(1.5);
    else if (key === "-") this.zoom(1 / 1.5);
    else if (key === "Escape") this.select(null);
    else handled = false;
    if (handled) e.preventDefault();
  }

  // Alt+arrows: moves the selected slide one place, or the selected audio or text by one frame.
  private nudgeSelection(direction: number): void {
    const s = this.selection;
    if (!s || !this.doc) return;
    if (s.kind === "slide") {
      const i = slides(this.doc).indexOf(s.slide);
      this.change(() => moveSlide(this.doc!, i, i + direction));
    } else if (s.kind === "audio") {
      this.change(() => moveAudio(s.clip, audioStart(s.clip) + direction * frameMs));
    } else {
      const from = this.slideOfLayer(s.layer);
      const at = slideStarts(this.doc)[from] + motionStartMs(s.layer) + direction * frameMs;
      this.change(() => {
        const before = JSON.stringify(s.layer.startTime);
        return moveMotion(this.doc!, from, s.layer, at) !== from || JSON.stringify(s.layer.startTime) !== before;
      });
    }
  }

  select(selection: Selection): void {
    this.selection = selection;
    this.renderSelection();
  }

  // ---- rendering ----

  private x(ms: number): number {
    return trackX + ms * this.pxPerMs;
  }

  private msAt(clientX: number): number {
    const rect = this.content.getBoundingClientRect();
    return Math.max(0, (clientX - rect.left - trackX) / this.pxPerMs);
  }

  private slideOfLayer(layer: Layer): number {
    return slides(this.doc!).findIndex((s) => layers(s).includes(layer));
  }

  // A video tile whose slide now starts elsewhere in its clip shows the frame there.
  private refreshThumbnails(): void {
    for (const [slide, tile] of this.tiles) {
      const video = tile.querySelector<HTMLVideoElement>(".thumb video");
      if (!video || !tile.dataset.src) continue;
      const start = ((num(clipLayer(slide)?.videoTrimStartMs) ?? 0) / 1000).toFixed(3);
      if (video.dataset.start === start) continue;
      video.dataset.start = start;
      video.src = `${tile.dataset.src}#t=${start}`;
    }
  }

  // Whether the tracks show the document's own slides, text layers and sounds, in its order.
  private sameItems(): boolean {
    if (!this.doc) return false;
    const all = slides(this.doc);
    if (all.length !== this.tiles.size) return false;
    let i = 0;
    for (const slide of this.tiles.keys()) if (all[i++] !== slide) return false;
    let motions = 0;
    for (const slide of all) {
      for (const layer of layers(slide)) {
        if (!isMotion(layer)) continue;
        if (!this.chips.has(layer)) return false;
        motions++;
      }
    }
    if (motions !== this.chips.size) return false;
    const sounds = audioClips(this.doc);
    if (sounds.length !== this.audioChips.size) return false;
    i = 0;
    for (const clip of this.audioChips.keys()) if (sounds[i++] !== clip) return false;
    return true;
  }

  render(): void {
    if (!this.doc) return;
    this.thumbnails?.disconnect();
    this.thumbnails = new IntersectionObserver((entries) => this.loadThumbnails(entries), { root: this.scroller, rootMargin: "200px" });
    this.tiles.clear();
    this.lengths.clear();
    this.slots.clear();
    this.chips.clear();
    this.audioChips.clear();
    const tiles: HTMLElement[] = [];
    const slots: HTMLElement[] = [];
    slides(this.doc).forEach((slide, i) => {
      tiles.push(this.tile(slide, i));
      const slot = el("div", { class: "slot", role: "presentation" });
      for (const layer of layers(slide)) if (isMotion(layer)) slot.append(this.chip(layer));
      this.slots.set(slide, slot);
      slots.push(slot);
    });
    this.slideTrack.replaceChildren(...runs(tiles));
    this.textTrack.replaceChildren(...runs(slots));
    this.audioTrack.replaceChildren(...audioClips(this.doc).map((clip) => this.audioChip(clip)));
    this.layout();
    this.watchThumbnails();
    this.renderSelection();
  }

  private tile(slide: Slide, index: number): HTMLElement {
    const clip = clipLayer(slide);
    const label = typeof slide.label === "string" && slide.label ? slide.label : String(index + 1);
    const length = el("span", { class: "length" });
    const tile = el(
      "button",
      { type: "button", class: "tile", role: "listitem", "data-kind": "slide", "data-id": String(slide.id ?? "") },
      el("span", { class: "thumb", "aria-hidden": "true" }),
      el("span", { class: "caption" }, el("span", { class: "number" }, label), length),
      el("span", { class: "handle start", "data-handle": "start", "aria-hidden": "true" }),
      el("span", { class: "handle end", "data-handle": "end", "aria-hidden": "true" }),
    );
    tile.dataset.src = clip && typeof clip.src === "string" ? clip.src : "";
    tile.dataset.video = isVideo(clip) ? "1" : "";
    tile.addEventListener("click", () => this.select({ kind: "slide", slide }));
    this.tiles.set(slide, tile);
    this.lengths.set(slide, length);
    return tile;
  }

  // Watches the tiles whose thumbnails are still to load.
  private watchThumbnails(): void {
    if (!this.thumbnails) return;
    for (const tile of this.tiles.values()) {
      if (tile.dataset.src && !tile.querySelector(".thumb")?.firstChild) this.thumbnails.observe(tile);
    }
  }

  // Tiles that came into view during a drag; their thumbnails load when it ends, so that starting a media
  // player does not hold up a frame of the drag.
  private waitingThumbnails: HTMLElement[] = [];

  private loadThumbnails(entries: IntersectionObserverEntry[]): void {
    for (const entry of entries) {
      if (!entry.isIntersecting) continue;
      const tile = entry.target as HTMLElement;
      this.thumbnails?.unobserve(tile);
      if (this.drag) this.waitingThumbnails.push(tile);
      else this.thumbnail(tile);
    }
  }

  private thumbnail(tile: HTMLElement): void {
    const slot = tile.querySelector(".thumb");
    const src = tile.dataset.src;
    if (!slot || !src || slot.firstChild || !tile.isConnected) return;
    const slide = [...this.tiles].find(([, t]) => t === tile)?.[0];
    if (tile.dataset.video) {
      const start = slide ? (num(clipLayer(slide)?.videoTrimStartMs) ?? 0) / 1000 : 0;
      const video = el("video", { muted: "", preload: "metadata", playsinline: "", tabindex: "-1" });
      video.muted = true;
      video.src = `${src}#t=${start.toFixed(3)}`;
      video.dataset.start = start.toFixed(3);
      slot.append(video);
    } else {
      slot.append(el("img", { alt: "", src, loading: "lazy", draggable: "false" }));
    }
  }

  private chip(layer: Layer): HTMLElement {
    const chip = el(
      "button",
      { type: "button", class: "chip text", role: "listitem", "data-kind": "motion", "data-id": String(layer.id ?? "") },
      el("span", { class: "words" }, motionText(layer)),
      el("span", { class: "handle start", "data-handle": "start", "aria-hidden": "true" }),
      el("span", { class: "handle end", "data-handle": "end", "aria-hidden": "true" }),
    );
    chip.addEventListener("click", () => this.select({ kind: "motion", layer }));
    this.chips.set(layer, chip);
    return chip;
  }

  private audioChip(clip: AudioClip): HTMLElement {
    const name = typeof clip.name === "string" ? clip.name : "Audio";
    const chip = el(
      "button",
      { type: "button", class: "chip sound", role: "listitem", "data-kind": "audio", "data-id": String(clip.id ?? "") },
      el("span", { class: "words" }, name),
      el("span", { class: "handle start", "data-handle": "start", "aria-hidden": "true" }),
      el("span", { class: "handle end", "data-handle": "end", "aria-hidden": "true" }),
    );
    chip.addEventListener("click", () => this.select({ kind: "audio", clip }));
    this.audioChips.set(clip, chip);
    return chip;
  }

  // Places every tile, chip and tick for the current document and zoom. Only what differs from the last time is
  // written, so that a drag touches little more than the item dragged. Tiles and text slots sit side by side in
  // rows, so that a slide trimmed to another length moves the ones after it by layout alone, without a style of
  // theirs changing; during a drag, only the dragged item's name for screen readers follows it (all are named
  // again when the drag ends).
  layout(): void {
    if (!this.doc) return;
    const starts = slideStarts(this.doc);
    const total = starts[starts.length - 1];
    const audioEnd = audioClips(this.doc).reduce((m, c) => Math.max(m, audioStart(c) + audioDuration(c)), 0);
    const dragged = this.drag ? this.selection : null;
    // The content grows in steps, so that a drag does not lay out the whole track for every pixel.
    write(this.content, "width", `${Math.ceil((this.x(Math.max(total, audioEnd)) + 200) / 1000) * 1000}px`);
    const edges = this.slideEdges(starts);
    slides(this.doc).forEach((slide, i) => {
      const tile = this.tiles.get(slide);
      const slot = this.slots.get(slide);
      if (!tile || !slot) return;
      const duration = slideDuration(slide);
      const width = `${edges[i + 1] - edges[i]}px`;
      write(tile, "width", width);
      write(slot, "width", width);
      if (!dragged || (dragged.kind === "slide" && dragged.slide === slide)) write(tile, "aria-label", `Slide ${i + 1}, ${seconds(duration)}`);
      write(this.lengths.get(slide)!, "text", seconds(duration));
      for (const layer of layers(slide)) {
        const chip = this.chips.get(layer);
        if (!chip) continue;
        if (chip.parentElement !== slot) slot.append(chip);
        const start = starts[i] + motionStartMs(layer);
        write(chip, "transform", `translateX(${motionStartMs(layer) * this.pxPerMs}px)`);
        write(chip, "width", `${Math.max(motionDurationMs(layer) * this.pxPerMs, 6)}px`);
        if (!dragged || (dragged.kind === "motion" && dragged.layer === layer)) {
          write(chip, "aria-label", `${layer.name ?? "Text"} "${motionText(layer)}" at ${timecode(start)}`);
        }
      }
    });
    for (const [clip, chip] of this.audioChips) {
      write(chip, "transform", `translateX(${this.x(audioStart(clip))}px)`);
      write(chip, "width", `${Math.max(audioDuration(clip) * this.pxPerMs, 6)}px`);
      const volume = num(clip.volume) ?? 1;
      write(chip, "aria-label", `${clip.name ?? "Audio"} at ${timecode(audioStart(clip))}, ${seconds(audioDuration(clip))}, volume ${Math.round(volume * 100)}%`);
    }
    this.layoutRuler(Math.max(total, audioEnd));
    this.playheadLine.style.transform = `translateX(${this.x(this.playhead)}px)`;
    this.clock.textContent = `${timecode(this.playhead)} / ${timecode(total)}`;
  }

  // Where each slide's tile begins (and the last one ends), in pixels. Widths are differences of these edges in the
  // browser's own 1/64 px steps, so that the rows add up exactly. While a slide is trimmed, the edges after it are
  // the ones they had when the drag began, all moved by the same whole number of steps: the tiles after it keep
  // their widths, so that a frame of the drag resizes one tile and slot rather than every one whose rounding
  // the shift would change.
  private slideEdges(starts: number[]): number[] {
    const edge = (ms: number) => Math.round(this.x(ms) * 64) / 64;
    const trim = this.drag?.trim;
    if (!trim || trim.starts.length !== starts.length || slides(this.doc!)[trim.index] !== trim.slide) return starts.map(edge);
    const shift = Math.round((starts[trim.index + 1] - trim.starts[trim.index + 1]) * this.pxPerMs * 64) / 64;
    return starts.map((ms, i) => (i <= trim.index ? edge(ms) : edge(trim.starts[i]) + shift));
  }

  private rulerKey = "";

  private layoutRuler(total: number): void {
    const step = rulerStep(this.pxPerMs);
    // Ticks run some way past the end, so that a drag that changes the length seldom redraws them.
    const reach = Math.ceil((total + step) / (step * 20)) * step * 20;
    const key = `${step}:${this.pxPerMs}:${reach}`;
    if (key === this.rulerKey) return;
    this.rulerKey = key;
    const ticks: HTMLElement[] = [];
    for (let t = 0; t <= reach; t += step) {
      const tick = el("span", { class: "tick" }, rulerLabel(t, step));
      tick.style.transform = `translateX(${this.x(t)}px)`;
      ticks.push(tick);
    }
    this.ruler.replaceChildren(...ticks);
  }

  private keepVisible(ms: number): void {
    const x = this.x(ms);
    const left = this.scroller.scrollLeft;
    const width = this.scroller.clientWidth;
    if (x < left || x > left + width - 40) this.scroller.scrollLeft = Math.max(0, x - 40);
  }

  private updateButtons(): void {
    const b = this.buttons;
    const has = !!this.doc;
    b.play.textContent = this.preview.playing ? "❚❚ Pause" : "▶ Play";
    b.play.setAttribute("aria-label", this.preview.playing ? "Pause" : "Play");
    b.play.disabled = !has;
    b.split.disabled = !has;
    b.trimStart.disabled = !has;
    b.trimEnd.disabled = !has;
    b.remove.disabled = !this.selection;
    b.undo.disabled = !this.history.canUndo;
    b.redo.disabled = !this.history.canRedo;
    b.snap.setAttribute("aria-pressed", String(this.snapping));
    b.look.hidden = !this.preview.lookAvailable;
    b.look.setAttribute("aria-pressed", String(this.preview.showingLook));
  }

  private renderSelection(): void {
    for (const [slide, tile] of this.tiles) tile.classList.toggle("selected", this.selection?.kind === "slide" && this.selection.slide === slide);
    for (const [layer, chip] of this.chips) chip.classList.toggle("selected", this.selection?.kind === "motion" && this.selection.layer === layer);
    for (const [clip, chip] of this.audioChips) chip.classList.toggle("selected", this.selection?.kind === "audio" && this.selection.clip === clip);
    this.preview.select(this.selection?.kind === "motion" ? this.selection.layer : null);
    this.renderInspector();
    this.updateButtons();
  }

  private field(label: string, input: HTMLInputElement | HTMLTextAreaElement, commit: (value: string) => boolean): HTMLElement {
    input.addEventListener("change", () => this.change(() => commit(input.value)));
    return el("label", { class: "field" }, el("span", {}, label), input);
  }

  private numberInput(value: number, step: string, min?: number): HTMLInputElement {
    const input = el("input", { type: "number", step, value: String(Math.round(value * 1000) / 1000) });
    if (min !== undefined) input.min = String(min);
    return input;
  }

  private renderInspector(): void {
    const s = this.selection;
    const parts: HTMLElement[] = [];
    if (!this.doc || !s) {
      parts.push(el("p", { class: "hint" }, "Select a slide, a text or a sound to change it. Drag a slide to move it, its ends to trim it."));
    } else if (s.kind === "slide") {
      const index = slides(this.doc).indexOf(s.slide);
      const clip = clipLayer(s.slide);
      parts.push(el("h2", {}, `Slide ${index + 1}`));
      if (clip && typeof clip.name === "string") parts.push(el("p", { class: "name" }, clip.name));
      const limits = trimLimits(s.slide);
      if (isVideo(clip)) {
        parts.push(this.field("Starts at (s)", this.numberInput(limits.start / 1000, "0.01", 0), (v) => trimSlide(s.slide, "start", Number(v) * 1000)));
        parts.push(this.field("Ends at (s)", this.numberInput(limits.end / 1000, "0.01", 0), (v) => trimSlide(s.slide, "end", Number(v) * 1000)));
      } else {
        parts.push(this.field("Length (s)", this.numberInput(slideDuration(s.slide) / 1000, "0.1", 0.1), (v) => trimSlide(s.slide, "end", Number(v) * 1000)));
      }
      parts.push(el("p", {}, `Length ${seconds(slideDuration(s.slide))}`));
    } else if (s.kind === "audio") {
      const clip = s.clip;
      parts.push(el("h2", {}, "Sound"));
      if (typeof clip.name === "string") parts.push(el("p", { class: "name" }, clip.name));
      parts.push(this.field("Starts at (s)", this.numberInput(audioStart(clip) / 1000, "0.01", 0), (v) => moveAudio(clip, Number(v) * 1000)));
      const volume = el("input", { type: "range", min: "0", max: "4", step: "0.05", value: String(num(clip.volume) ?? 1) });
      const shown = el("output", {}, `${Math.round((num(clip.volume) ?? 1) * 100)}%`);
      volume.addEventListener("input", () => (shown.textContent = `${Math.round(Number(volume.value) * 100)}%`));
      parts.push(this.field("Volume", volume, (v) => setVolume(clip, Number(v))));
      parts.push(shown);
    } else {
      const layer = s.layer;
      parts.push(el("h2", {}, typeof layer.name === "string" && layer.name ? layer.name : "Text"));
      const fields = isObject(layer.motion) && isObject(layer.motion.fields) ? layer.motion.fields : {};
      const texts = Object.entries(fields).filter(([k, v]) => typeof v === "string" && !notWords.includes(k));
      for (const [key, value] of texts) {
        const area = el("textarea", { rows: "2" });
        area.value = value as string;
        parts.push(this.field(key === "text" ? "Words" : key, area, (v) => {
          if (motionFields(layer)[key] === v) return false;
          motionFields(layer)[key] = v;
          return true;
        }));
      }
      const start = slideStarts(this.doc)[this.slideOfLayer(layer)] + motionStartMs(layer);
      parts.push(this.field("Starts at (s)", this.numberInput(start / 1000, "0.01", 0), (v) => {
        const from = this.slideOfLayer(layer);
        const before = JSON.stringify(layer.startTime);
        return moveMotion(this.doc!, from, layer, Number(v) * 1000) !== from || JSON.stringify(layer.startTime) !== before;
      }));
      for (const key of ["x", "y"] as const) {
        parts.push(this.field(key.toUpperCase(), this.numberInput(num(layer[key]) ?? 0, "1"), (v) => {
          const value = Math.round(Number(v) * 100) / 100;
          if (!Number.isFinite(value) || layer[key] === value) return false;
          layer[key] = value;
          return true;
        }));
      }
    }
    this.inspector.replaceChildren(...parts);
  }

  // ---- pointer ----

  private snapCandidates(exclude: (kind: string, item: unknown) => boolean): number[] {
    const doc = this.doc!;
    const points = [this.playhead];
    const starts = slideStarts(doc);
    slides(doc).forEach((slide, i) => {
      if (!exclude("slide-start", i)) points.push(starts[i]);
      if (!exclude("slide-end", i)) points.push(starts[i + 1]);
      for (const layer of layers(slide)) {
        if (!isMotion(layer) || exclude("motion", layer)) continue;
        points.push(starts[i] + motionStartMs(layer), starts[i] + motionStartMs(layer) + motionDurationMs(layer));
      }
    });
    for (const clip of audioClips(doc)) {
      if (exclude("audio", clip)) continue;
      points.push(audioStart(clip), audioStart(clip) + audioDuration(clip));
    }
    return points;
  }

  // The nearest candidate within reach of any of the given edges: answers the shift that puts it there.
  private snap(edges: number[], candidates: number[], event: PointerEvent): number {
    if (!this.snapping || event.altKey) return 0;
    const reach = snapPx / this.pxPerMs;
    let best = 0;
    let bestDistance = reach;
    for (const edge of edges) {
      for (const c of candidates) {
        const d = Math.abs(c - edge);
        if (d < bestDistance) {
          bestDistance = d;
          best = c - edge;
          this.snappedTo = c;
        }
      }
    }
    return best;
  }

  private pointerDown(e: PointerEvent): void {
    if (!this.doc || e.button !== 0 || this.drag) return;
    const target = e.target as HTMLElement;
    const item = target.closest<HTMLElement>("[data-kind]");
    const handle = target.closest<HTMLElement>("[data-handle]")?.dataset.handle as "start" | "end" | undefined;
    const before = this.snapshot();
    const base = { pointer: e.pointerId, x0: e.clientX, scroll0: this.scroller.scrollLeft, y0: e.clientY, moved: false, before };
    const doc = this.doc;
    this.preview.pause();
    if (item?.dataset.kind === "slide") {
      const slide = [...this.tiles].find(([, t]) => t === item)?.[0];
      if (!slide) return;
      const index = slides(doc).indexOf(slide);
      this.select({ kind: "slide", slide });
      if (handle) {
        const limits = trimLimits(slide);
        const start = slideStarts(doc)[index];
        const candidates = this.snapCandidates((kind, i) => (kind === "slide-end" && (i as number) >= index) || (kind === "slide-start" && (i as number) > index));
        this.drag = {
          ...base,
          trim: { slide, index, starts: slideStarts(doc) },
          update: (dx, ev) => {
            if (handle === "end") {
              const edge = start + limits.end - limits.start + dx;
              const shift = this.snap([edge], candidates, ev);
              trimSlide(slide, "end", limits.end + dx + shift);
            } else {
              const shift = this.snap([start + dx], candidates, ev);
              trimSlide(slide, "start", limits.start + dx + shift);
            }
          },
        };
      } else {
        this.drag = {
          ...base,
          update: () => this.showDrop(item),
          finish: () => {
            const to = this.dropIndex(index);
            this.dropMarker.hidden = true;
            item.style.removeProperty("opacity");
            if (to !== null) moveSlide(doc, index, to);
          },
        };
      }
    } else if (item?.dataset.kind === "audio") {
      const clip = [...this.audioChips].find(([, c]) => c === item)?.[0];
      if (!clip) return;
      this.select({ kind: "audio", clip });
      const start = audioStart(clip);
      const end = start + audioDuration(clip);
      const candidates = this.snapCandidates((kind, c) => kind === "audio" && c === clip);
      this.drag = {
        ...base,
        update: (dx, ev) => {
          if (handle === "start") trimAudio(clip, "start", start + dx + this.snap([start + dx], candidates, ev));
          else if (handle === "end") trimAudio(clip, "end", end + dx + this.snap([end + dx], candidates, ev));
          else moveAudio(clip, start + dx + this.snap([start + dx, end + dx], candidates, ev));
        },
      };
    } else if (item?.dataset.kind === "motion") {
      const layer = [...this.chips].find(([, c]) => c === item)?.[0];
      if (!layer) return;
      this.select({ kind: "motion", layer });
      const from = this.slideOfLayer(layer);
      const start = slideStarts(doc)[from] + motionStartMs(layer);
      const length = motionDurationMs(layer);
      const candidates = this.snapCandidates((kind, l) => kind === "motion" && l === layer);
      this.drag = {
        ...base,
        update: (dx, ev) => {
          if (handle === "end") {
            const end = start + length + dx + this.snap([start + length + dx], candidates, ev);
            retimeMotion(layer, Math.max(end - start, minimumMs));
          } else if (handle === "start") {
            const at = Math.min(start + dx + this.snap([start + dx], candidates, ev), start + length - minimumMs);
            moveMotion(doc, this.slideOfLayer(layer), layer, at);
            retimeMotion(layer, start + length - Math.max(at, 0));
          } else {
            const at = start + dx + this.snap([start + dx, start + dx + length], candidates, ev);
            moveMotion(doc, this.slideOfLayer(layer), layer, at);
          }
        },
      };
    } else {
      // The ruler or an empty stretch of a track: the playhead follows the pointer.
      this.setPlayhead(Math.min(this.msAt(e.clientX), totalMs(doc)));
      this.drag = {
        ...base,
        moved: true,
        update: (_dx, ev) => this.setPlayhead(Math.min(this.msAt(ev.clientX), totalMs(doc))),
        finish: () => undefined,
      };
    }
    // While the drag lasts, nothing watches the tiles coming into view: their thumbnails load when it ends.
    this.thumbnails?.disconnect();
    this.content.setPointerCapture(e.pointerId);
  }

  private dropTarget: number | null = null;

  private showDrop(item: HTMLElement): void {
    const doc = this.doc!;
    const at = this.msAt(this.lastX);
    const starts = slideStarts(doc);
    let to = slides(doc).findIndex((s, i) => at < starts[i] + slideDuration(s) / 2);
    if (to < 0) to = slides(doc).length;
    this.dropTarget = to;
    item.style.opacity = "0.5";
    this.dropMarker.hidden = false;
    this.dropMarker.style.transform = `translateX(${this.x(starts[to])}px)`;
  }

  private dropIndex(from: number): number | null {
    const to = this.dropTarget;
    this.dropTarget = null;
    if (to === null) return null;
    const index = to > from ? to - 1 : to;
    return index === from ? null : index;
  }

  private lastX = 0;

  private pointerMove(e: PointerEvent): void {
    const drag = this.drag;
    if (!drag || e.pointerId !== drag.pointer) return;
    if (!drag.moved && Math.abs(e.clientX - drag.x0) < 4 && Math.abs(e.clientY - drag.y0) < 4) return;
    drag.moved = true;
    this.lastX = e.clientX;
    this.pendingMove = { event: e };
    if (!this.frameRequest) this.frameRequest = requestAnimationFrame(() => this.frame());
  }

  private frame(): void {
    this.frameRequest = 0;
    const drag = this.drag;
    const pending = this.pendingMove;
    this.pendingMove = null;
    if (!drag || !pending) return;
    const started = performance.now();
    this.snappedTo = null;
    // Near either end of the visible timeline, a drag scrolls it, and goes on scrolling while the pointer stays.
    const view = this.scroller.getBoundingClientRect();
    const x = pending.event.clientX;
    const push = x < view.left + 30 ? -1 : x > view.right - 30 ? 1 : 0;
    const before = this.scroller.scrollLeft;
    if (push && drag.moved) this.scroller.scrollLeft += push * 12;
    drag.update(this.dragDelta(drag, pending.event), pending.event);
    this.layout();
    // A line marks the playhead or edge that the dragged edge snapped to.
    this.snapLine.hidden = this.snappedTo === null;
    if (this.snappedTo !== null) this.snapLine.style.transform = `translateX(${this.x(this.snappedTo)}px)`;
    // Reading a size makes the browser lay the page out now, so that the time below covers that too.
    void this.content.offsetWidth;
    this.frameTimes.push(performance.now() - started);
    if (this.frameTimes.length > 2000) this.frameTimes.splice(0, 1000);
    if (push && this.scroller.scrollLeft !== before && !this.pendingMove) {
      this.pendingMove = pending;
      this.frameRequest = requestAnimationFrame(() => this.frame());
    }
  }

  // How far the pointer has moved on the timeline since the drag began, in milliseconds (scrolling included).
  private dragDelta(drag: Drag, event: PointerEvent): number {
    return (event.clientX - drag.x0 + this.scroller.scrollLeft - drag.scroll0) / this.pxPerMs;
  }

  private pointerUp(e: PointerEvent, cancelled = false): void {
    const drag = this.drag;
    if (!drag || e.pointerId !== drag.pointer) return;
    if (this.frameRequest) {
      cancelAnimationFrame(this.frameRequest);
      this.frameRequest = 0;
      if (this.pendingMove && !cancelled) drag.update(this.dragDelta(drag, this.pendingMove.event), this.pendingMove.event);
    }
    this.pendingMove = null;
    this.drag = null;
    this.snapLine.hidden = true;
    for (const tile of this.waitingThumbnails.splice(0)) this.thumbnail(tile);
    this.watchThumbnails();
    if (this.content.hasPointerCapture(e.pointerId)) this.content.releasePointerCapture(e.pointerId);
    if (cancelled) {
      this.dropMarker.hidden = true;
      this.restoreWithoutHistory(drag.before);
      return;
    }
    if (drag.moved) drag.finish?.();
    else this.dropMarker.hidden = true;
    this.commit(drag.before, true);
  }

  private restoreWithoutHistory(text: string): void {
    if (!this.doc) return;
    const id = this.selectedId();
    Object.keys(this.doc).forEach((k) => delete this.doc![k]);
    Object.assign(this.doc, JSON.parse(text));
    this.selection = this.findById(id);
    this.render();
  }
}
