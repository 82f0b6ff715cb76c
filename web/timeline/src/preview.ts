// The preview: plays the slides in order with their media (video through byte-range loads of <video>), the sounds
// of the audio track and the words of the text layers, on one clock; or, when the program has rendered it, the
// look preview movie of the whole cut.

import {
  AudioClip,
  EditorDocument,
  Layer,
  audioClips,
  audioDuration,
  audioStart,
  clipLayer,
  isMotion,
  isObject,
  isVideo,
  layers,
  motionDurationMs,
  motionStartMs,
  motionText,
  num,
  slideStarts,
  slides,
  totalMs,
} from "./document";

export type LookState = { state: string; progress?: number; text?: string; media?: string; aspect?: number };

function make<K extends keyof HTMLElementTagNameMap>(tag: K, className: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  node.className = className;
  return node;
}

export class Preview {
  readonly element = make("section", "preview");
  readonly lookStatus = make("span", "look-status");
  playing = false;
  showingLook = false;
  onMoveText: ((layer: Layer, before: string) => void) | null = null;
  snapshot: () => string = () => "";

  private readonly stage = make("div", "stage");
  private readonly video = make("video", "clip");
  private readonly picture = make("img", "clip");
  private readonly lookVideo = make("video", "clip look");
  private readonly overlay = make("div", "overlay");
  private readonly empty = make("p", "empty");
  private readonly note = make("p", "media-note");
  private readonly sounds = new Map<AudioClip, HTMLAudioElement>();
  private readonly boxes = new Map<Layer, HTMLElement>();
  private doc: EditorDocument | null = null;
  private look: LookState = { state: "off" };
  private selected: Layer | null = null;
  private base = 0;
  private started = 0;
  private lastTime = 0;

  constructor(
    private readonly onTime: (ms: number) => void,
    private readonly onState: () => void,
  ) {
    this.element.setAttribute("aria-label", "Preview");
    this.video.muted = false;
    this.video.preload = "auto";
    this.video.playsInline = true;
    this.lookVideo.muted = true;
    this.lookVideo.preload = "auto";
    this.picture.alt = "";
    this.picture.draggable = false;
    this.empty.textContent = "Nothing on the timeline yet.";
    this.note.hidden = true;
    this.note.setAttribute("role", "status");
    // A clip or picture that this view cannot load or decode is named instead of leaving the preview black.
    for (const media of [this.video, this.picture, this.lookVideo]) {
      media.addEventListener("error", () => this.showNote(media));
      media.addEventListener(media instanceof HTMLImageElement ? "load" : "loadeddata", () => this.showNote(null));
    }
    this.stage.append(this.video, this.picture, this.lookVideo, this.overlay, this.empty, this.note);
    this.element.append(this.stage);
    this.lookStatus.setAttribute("role", "status");
    this.overlay.addEventListener("pointerdown", (e) => this.dragText(e));
  }

  private showNote(failed: HTMLElement | null): void {
    if (!failed) {
      this.note.hidden = true;
      return;
    }
    const last = (failed.getAttribute("src") ?? "").split("/").pop() ?? "";
    let name = last;
    try {
      name = decodeURIComponent(last);
    } catch {
      // A name that is not percent-encoded shows as it stands.
    }
    this.note.textContent = failed === this.lookVideo ? "The look preview can't be played here." : `"${name}" can't be shown here.`;
    this.note.hidden = false;
  }

  setDocument(doc: EditorDocument): void {
    this.doc = doc;
    const canvas = isObject(doc.canvas) ? doc.canvas : {};
    const w = num(canvas.width) ?? 1080;
    const h = num(canvas.height) ?? 1920;
    this.stage.style.aspectRatio = `${Math.max(w, 1)} / ${Math.max(h, 1)}`;
    for (const [clip, audio] of this.sounds) {
      if (!audioClips(doc).includes(clip)) {
        audio.pause();
        audio.removeAttribute("src");
        this.sounds.delete(clip);
      }
    }
    this.show(this.lastTime);
  }

  get lookAvailable(): boolean {
    return this.look.state !== "off" && typeof this.look.media === "string" && this.look.media !== "";
  }

  setLook(look: LookState): void {
    this.look = look;
    const state = look.state;
    const progress = typeof look.progress === "number" ? ` ${Math.round(look.progress * 100)}%` : "";
    this.lookStatus.textContent =
      state === "rendering" ? `Rendering the look…${progress}` : state === "failed" || state === "ready" ? look.text ?? "" : "";
    this.lookStatus.dataset.state = state;
    if (!this.lookAvailable) this.showingLook = false;
    else if (this.lookVideo.dataset.src !== look.media) {
      this.lookVideo.dataset.src = look.media!;
      this.lookVideo.src = look.media!;
    }
    this.show(this.lastTime);
  }

  toggleLook(): void {
    this.showingLook = this.lookAvailable && !this.showingLook;
  }

  select(layer: Layer | null): void {
    this.selected = layer;
    for (const [l, box] of this.boxes) box.classList.toggle("selected", l === layer);
  }

  play(from: number): void {
    if (!this.doc) return;
    this.playing = true;
    this.base = from;
    this.started = performance.now();
    this.onState();
    requestAnimationFrame(() => this.tick());
  }

  pause(): void {
    if (!this.playing) return;
    this.playing = false;
    this.video.pause();
    this.lookVideo.pause();
    for (const audio of this.sounds.values()) audio.pause();
    this.onState();
  }

  stop(): void {
    this.pause();
    for (const audio of this.sounds.values()) audio.removeAttribute("src");
    this.sounds.clear();
  }

  private tick(): void {
    if (!this.playing || !this.doc) return;
    const total = totalMs(this.doc);
    const t = this.base + (performance.now() - this.started);
    if (t >= total) {
      this.show(total);
      this.onTime(total);
      this.pause();
      return;
    }
    this.show(t);
    this.onTime(t);
    requestAnimationFrame(() => this.tick());
  }

  // Shows the frame at `t` milliseconds on the cut (and keeps the media in step while playing).
  show(t: number): void {
    this.lastTime = t;
    const doc = this.doc;
    if (!doc) return;
    const list = slides(doc);
    const starts = slideStarts(doc);
    this.empty.hidden = list.length > 0;
    let index = list.findIndex((_, i) => t >= starts[i] && t < starts[i + 1]);
    if (index < 0 && list.length) index = list.length - 1;
    const slide = list[index];
    const clip = slide ? clipLayer(slide) : undefined;
    const look = this.showingLook && this.lookAvailable;

    this.lookVideo.hidden = !look;
    this.video.hidden = look || !isVideo(clip);
    this.picture.hidden = look || !clip || isVideo(clip);
    if (look) {
      this.video.pause();
      this.follow(this.lookVideo, t / 1000);
    } else if (clip && typeof clip.src === "string") {
      if (isVideo(clip)) {
        if (this.video.dataset.src !== clip.src) {
          this.video.dataset.src = clip.src;
          this.video.src = clip.src;
        }
        const rate = num(clip.videoVolume) ?? 1;
        this.video.volume = Math.min(Math.max(rate, 0), 1);
        this.video.muted = clip.videoMuted === true;
        const inSource = ((num(clip.videoTrimStartMs) ?? 0) + Math.min(t - starts[index], starts[index + 1] - starts[index] - 1)) / 1000;
        this.follow(this.video, inSource);
      } else {
        this.video.pause();
        if (this.picture.getAttribute("src") !== clip.src) this.picture.src = clip.src;
      }
    }
    this.sound(t);
    this.texts(t, starts);
  }

  private follow(media: HTMLMediaElement, seconds: number): void {
    if (this.playing) {
      if (Math.abs(media.currentTime - seconds) > 0.3) media.currentTime = seconds;
      if (media.paused) media.play().catch(() => undefined);
    } else {
      if (!media.paused) media.pause();
      if (Math.abs(media.currentTime - seconds) > 0.001) media.currentTime = seconds;
    }
  }

  private sound(t: number): void {
    for (const clip of audioClips(this.doc!)) {
      const start = audioStart(clip);
      const inside = this.playing && t >= start && t < start + audioDuration(clip) && typeof clip.src === "string";
      let audio = this.sounds.get(clip);
      if (!inside) {
        if (audio && !audio.paused) audio.pause();
        continue;
      }
      if (!audio) {
        audio = new Audio();
        audio.preload = "auto";
        this.sounds.set(clip, audio);
      }
      if (audio.dataset.src !== clip.src) {
        audio.dataset.src = clip.src as string;
        audio.src = clip.src as string;
      }
      audio.volume = Math.min(Math.max(num(clip.volume) ?? 1, 0), 1);
      this.follow(audio, ((num(clip.trimStartMs) ?? 0) + t - start) / 1000);
    }
  }

  private texts(t: number, starts: number[]): void {
    const doc = this.doc!;
    const canvas = isObject(doc.canvas) ? doc.canvas : {};
    const w = Math.max(num(canvas.width) ?? 1080, 1);
    const h = Math.max(num(canvas.height) ?? 1920, 1);
    const shown = new Set<Layer>();
    slides(doc).forEach((slide, i) => {
      for (const layer of layers(slide)) {
        if (!isMotion(layer)) continue;
        const start = starts[i] + motionStartMs(layer);
        const visible = layer === this.selected || (t >= start && t < start + Math.max(motionDurationMs(layer), 1));
        if (!visible || layer.hidden === true) continue;
        shown.add(layer);
        let box = this.boxes.get(layer);
        if (!box) {
          box = make("div", "text-box");
          this.boxes.set(layer, box);
          this.overlay.append(box);
        }
        box.textContent = motionText(layer);
        box.style.left = `${((num(layer.x) ?? 0) / w) * 100}%`;
        box.style.top = `${((num(layer.y) ?? 0) / h) * 100}%`;
        box.style.width = `${((num(layer.width) ?? w) / w) * 100}%`;
        box.style.height = `${((num(layer.height) ?? h / 4) / h) * 100}%`;
        box.classList.toggle("selected", layer === this.selected);
        box.classList.toggle("outside", !(t >= start && t < start + motionDurationMs(layer)));
      }
    });
    for (const [layer, box] of this.boxes) {
      if (!shown.has(layer)) {
        box.remove();
        this.boxes.delete(layer);
      }
    }
  }

  // Dragging the selected text's box on the preview moves it on the canvas.
  private dragText(e: PointerEvent): void {
    const layer = this.selected;
    const box = layer ? this.boxes.get(layer) : undefined;
    if (!layer || !box || e.target !== box || !this.doc) return;
    e.preventDefault();
    const canvas = isObject(this.doc.canvas) ? this.doc.canvas : {};
    const scale = (num(canvas.width) ?? 1080) / this.stage.clientWidth;
    const before = this.snapshot();
    const x0 = num(layer.x) ?? 0;
    const y0 = num(layer.y) ?? 0;
    const start = { x: e.clientX, y: e.clientY };
    box.setPointerCapture(e.pointerId);
    const move = (ev: PointerEvent) => {
      layer.x = Math.round((x0 + (ev.clientX - start.x) * scale) * 100) / 100;
      layer.y = Math.round((y0 + (ev.clientY - start.y) * scale) * 100) / 100;
      this.show(this.lastTime);
    };
    const up = () => {
      box.removeEventListener("pointermove", move);
      box.removeEventListener("pointerup", up);
      box.removeEventListener("pointercancel", up);
      this.onMoveText?.(layer, before);
    };
    box.addEventListener("pointermove", move);
    box.addEventListener("pointerup", up);
    box.addEventListener("pointercancel", up);
  }
}
