// The editor document as the page sees it: an untyped JSON tree in which every key the page does not name is
// carried through unchanged. Times are milliseconds.

export type Json = null | boolean | number | string | Json[] | JsonObject;
export type JsonObject = { [key: string]: Json | undefined };

export interface Layer extends JsonObject {}
export interface Slide extends JsonObject {}
export interface AudioClip extends JsonObject {}
export interface EditorDocument extends JsonObject {}

export const frameMs = 1000 / 30;
export const minimumMs = 100;

export function num(value: Json | undefined): number | undefined {
  return typeof value === "number" && Number.isFinite(value) ? value : undefined;
}

export function isObject(value: Json | undefined): value is JsonObject {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function roundMs(ms: number): number {
  return Math.sign(ms) * Math.round(Math.abs(ms));
}

export function slides(doc: EditorDocument): Slide[] {
  return doc.slides as Slide[];
}

const noClips: AudioClip[] = [];

export function audioClips(doc: EditorDocument): AudioClip[] {
  return Array.isArray(doc.audioClips) ? (doc.audioClips as AudioClip[]) : noClips;
}

export function layers(slide: Slide): Layer[] {
  if (!Array.isArray(slide.layers)) slide.layers = [];
  return slide.layers as Layer[];
}

export function slideDuration(slide: Slide): number {
  return Math.max(num(slide.durationMs) ?? 0, 0);
}

// The picture or video layer that a slide shows: the first layer with a media source that is not a motion layer.
export function clipLayer(slide: Slide): Layer | undefined {
  return layers(slide).find((l) => l.kind !== "motion" && typeof l.src === "string");
}

export function isVideo(layer: Layer | undefined): boolean {
  return !!layer && layer.mediaType === "video";
}

export function isMotion(layer: Layer): boolean {
  return layer.kind === "motion";
}

export function motionType(layer: Layer): string {
  const motion = layer.motion;
  return isObject(motion) && typeof motion.type === "string" ? motion.type : "";
}

export function motionFields(layer: Layer): JsonObject {
  const motion = isObject(layer.motion) ? layer.motion : (layer.motion = {});
  if (!isObject(motion.fields)) motion.fields = {};
  return motion.fields as JsonObject;
}

// The words a motion layer shows: its text field, else its first string field, else its name.
export function motionText(layer: Layer): string {
  const motion = layer.motion;
  const fields = isObject(motion) && isObject(motion.fields) ? motion.fields : {};
  if (typeof fields.text === "string") return fields.text;
  for (const value of Object.values(fields)) if (typeof value === "string" && value.trim()) return value;
  if (Array.isArray(fields.words)) {
    const words = fields.words.map((w) => (isObject(w) && typeof w.w === "string" ? w.w : typeof w === "string" ? w : ""));
    if (words.some((w) => w)) return words.join(" ");
  }
  return typeof layer.name === "string" ? layer.name : "Text";
}

// Motion layer times are seconds from the start of their slide.
export function motionStartMs(layer: Layer): number {
  return Math.max(num(layer.startTime) ?? 0, 0) * 1000;
}

export function motionDurationMs(layer: Layer): number {
  return Math.max(num(layer.duration) ?? 0, 0) * 1000;
}

export function slideStarts(doc: EditorDocument): number[] {
  const starts: number[] = [];
  let t = 0;
  for (const slide of slides(doc)) {
    starts.push(t);
    t += slideDuration(slide);
  }
  starts.push(t);
  return starts;
}

export function totalMs(doc: EditorDocument): number {
  return slides(doc).reduce((sum, s) => sum + slideDuration(s), 0);
}

export function audioStart(clip: AudioClip): number {
  return Math.max(num(clip.startMs) ?? 0, 0);
}

export function audioDuration(clip: AudioClip): number {
  return Math.max(num(clip.durationMs) ?? 0, 0);
}

export function collectIds(doc: EditorDocument): Set<string> {
  const ids = new Set<string>();
  for (const slide of slides(doc)) {
    if (typeof slide.id === "string") ids.add(slide.id);
    for (const layer of layers(slide)) if (typeof layer.id === "string") ids.add(layer.id);
  }
  for (const clip of audioClips(doc)) if (typeof clip.id === "string") ids.add(clip.id);
  return ids;
}

// A fresh id for a block the page makes: "b_" and six lower-case hexadecimal characters, unused in the document.
export function newId(taken: Set<string>): string {
  for (;;) {
    const bytes = new Uint8Array(3);
    crypto.getRandomValues(bytes);
    const id = "b_" + Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
    if (!taken.has(id)) {
      taken.add(id);
      return id;
    }
  }
}

// Checks that a received document can be shown; answers the reason when it cannot.
export function problemWith(value: unknown): string | undefined {
  if (!isObject(value as Json)) return "The timeline received no document.";
  const doc = value as EditorDocument;
  if (!Array.isArray(doc.slides)) return "The document has no list of slides.";
  if (doc.audioClips !== undefined && !Array.isArray(doc.audioClips)) return "The document's audio clips are not a list.";
  for (const [i, slide] of (doc.slides as Json[]).entries()) {
    if (!isObject(slide)) return `Slide ${i + 1} of the document is not an object.`;
    if (slide.layers !== undefined && !Array.isArray(slide.layers)) return `Slide ${i + 1} has no list of layers.`;
  }
  for (const [i, clip] of ((doc.audioClips ?? []) as Json[]).entries()) {
    if (!isObject(clip)) return `Audio clip ${i + 1} of the document is not an object.`;
  }
  return undefined;
}
