// The changes a person makes on the timeline, as operations on the editor document. Each keeps the ids and every
// key it does not change; new slides and layers get fresh "b_" ids.

import {
  AudioClip,
  EditorDocument,
  Layer,
  Slide,
  audioClips,
  audioDuration,
  audioStart,
  clipLayer,
  collectIds,
  isMotion,
  isVideo,
  layers,
  minimumMs,
  motionDurationMs,
  motionStartMs,
  newId,
  num,
  roundMs,
  slideDuration,
  slideStarts,
  slides,
} from "./document";

function clone<T>(value: T): T {
  return structuredClone(value);
}

// The range a slide's start or end can be trimmed to, in the slide's own source time.
export function trimLimits(slide: Slide): { start: number; end: number; min: number; max: number } {
  const clip = clipLayer(slide);
  if (isVideo(clip)) {
    const start = num(clip!.videoTrimStartMs) ?? 0;
    const end = num(clip!.videoTrimEndMs) ?? start + slideDuration(slide);
    const source = Math.max(num(clip!.videoDurationMs) ?? end, end);
    return { start, end, min: 0, max: source };
  }
  return { start: 0, end: slideDuration(slide), min: -Infinity, max: Infinity };
}

// Trims the start (edge "start") or the end of a slide so that the edge lies at `value` in source time (for a
// picture, so that the slide lasts as long as the range). Answers whether anything changed.
export function trimSlide(slide: Slide, edge: "start" | "end", value: number): boolean {
  const clip = clipLayer(slide);
  const limits = trimLimits(slide);
  value = roundMs(value);
  if (edge === "start") value = Math.min(Math.max(value, limits.min), limits.end - minimumMs);
  else value = Math.max(Math.min(value, limits.max), limits.start + minimumMs);
  if (isVideo(clip)) {
    const key = edge === "start" ? "videoTrimStartMs" : "videoTrimEndMs";
    if (num(clip![key]) === value) return false;
    clip![key] = value;
    slide.durationMs = (num(clip!.videoTrimEndMs) ?? 0) - (num(clip!.videoTrimStartMs) ?? 0);
    return true;
  }
  const duration = edge === "start" ? limits.end - value : value;
  if (slideDuration(slide) === duration) return false;
  slide.durationMs = duration;
  return true;
}

export function moveSlide(doc: EditorDocument, from: number, to: number): boolean {
  const list = slides(doc);
  to = Math.max(0, Math.min(to, list.length - 1));
  if (from === to || from < 0 || from >= list.length) return false;
  const [slide] = list.splice(from, 1);
  list.splice(to, 0, slide);
  return true;
}

// Splits the slide under the time `at` (milliseconds on the cut) in two; the second part is a copy under a new id
// and takes, with their own ids, the motion layers that start in it. Answers the index of the new slide, or -1.
export function splitAt(doc: EditorDocument, at: number): number {
  const list = slides(doc);
  const starts = slideStarts(doc);
  const index = list.findIndex((_, i) => at > starts[i] && at < starts[i + 1]);
  if (index < 0) return -1;
  const slide = list[index];
  const offset = roundMs(at - starts[index]);
  const duration = slideDuration(slide);
  if (offset < minimumMs || duration - offset < minimumMs) return -1;

  const taken = collectIds(doc);
  const second = clone(slide);
  const id = newId(taken);
  second.id = id;
  const firstClip = clipLayer(slide);
  const secondClip = clipLayer(second);
  const kept: Layer[] = [];
  const moved: Layer[] = [];
  layers(slide).forEach((layer, i) => {
    const copy = layers(second)[i];
    if (layer === firstClip) {
      kept.push(layer);
      moved.push(copy);
    } else if (isMotion(layer) && motionStartMs(layer) >= offset) {
      copy.startTime = Math.round(motionStartMs(layer) - offset) / 1000;
      moved.push(copy);
    } else {
      kept.push(layer);
    }
  });
  slide.layers = kept;
  second.layers = moved;
  if (secondClip) secondClip.id = id + "-clip";

  if (isVideo(firstClip)) {
    const start = num(firstClip!.videoTrimStartMs) ?? 0;
    firstClip!.videoTrimEndMs = start + offset;
    secondClip!.videoTrimStartMs = start + offset;
    second.durationMs = (num(secondClip!.videoTrimEndMs) ?? start + duration) - (start + offset);
  } else {
    second.durationMs = duration - offset;
  }
  slide.durationMs = offset;
  list.splice(index + 1, 0, second);
  return index + 1;
}

export function deleteSlide(doc: EditorDocument, index: number): boolean {
  const list = slides(doc);
  if (index < 0 || index >= list.length) return false;
  list.splice(index, 1);
  return true;
}

export function deleteAudio(doc: EditorDocument, index: number): boolean {
  const list = audioClips(doc);
  if (index < 0 || index >= list.length) return false;
  list.splice(index, 1);
  return true;
}

export function deleteMotion(doc: EditorDocument, slideIndex: number, layer: Layer): boolean {
  const slide = slides(doc)[slideIndex];
  if (!slide) return false;
  const list = layers(slide);
  const i = list.indexOf(layer);
  if (i < 0) return false;
  list.splice(i, 1);
  return true;
}

export function moveAudio(clip: AudioClip, startMs: number): boolean {
  startMs = Math.max(0, roundMs(startMs));
  if (audioStart(clip) === startMs) return false;
  clip.startMs = startMs;
  return true;
}

// Trims an audio clip's start or end to the cut time `at`, within its source.
export function trimAudio(clip: AudioClip, edge: "start" | "end", at: number): boolean {
  const start = audioStart(clip);
  const duration = audioDuration(clip);
  const trimStart = num(clip.trimStartMs) ?? 0;
  const source = num(clip.sourceDurationMs) ?? 0;
  at = roundMs(at);
  if (edge === "start") {
    const earliest = Math.max(start - trimStart, 0);
    const newStart = Math.min(Math.max(at, earliest), start + duration - minimumMs);
    if (newStart === start) return false;
    const delta = newStart - start;
    clip.startMs = newStart;
    clip.trimStartMs = trimStart + delta;
    clip.durationMs = duration - delta;
  } else {
    let end = Math.max(at, start + minimumMs);
    if (source > 0) end = Math.min(end, start + source - trimStart);
    const newDuration = end - start;
    if (newDuration === duration) return false;
    clip.durationMs = newDuration;
  }
  clip.trimEndMs = (num(clip.trimStartMs) ?? 0) + audioDuration(clip);
  return true;
}

export function setVolume(clip: AudioClip, volume: number): boolean {
  volume = Math.round(Math.min(Math.max(volume, 0), 4) * 100) / 100;
  if (num(clip.volume) === volume) return false;
  clip.volume = volume;
  return true;
}

// Moves a motion layer to start at `at` on the cut: it goes to the slide under that time, its start becoming
// seconds from that slide's start. Answers the index of the slide that holds it.
export function moveMotion(doc: EditorDocument, fromSlide: number, layer: Layer, at: number): number {
  const list = slides(doc);
  if (!list.length) return -1;
  const starts = slideStarts(doc);
  at = Math.max(0, at);
  let target = list.findIndex((_, i) => at >= starts[i] && at < starts[i + 1]);
  if (target < 0) target = list.length - 1;
  const startTime = Math.round(Math.max(at - starts[target], 0)) / 1000;
  if (target === fromSlide && layer.startTime === startTime) return target;
  if (target !== fromSlide) {
    const source = layers(list[fromSlide]);
    source.splice(source.indexOf(layer), 1);
    layers(list[target]).push(layer);
  }
  layer.startTime = startTime;
  return target;
}

export function motionEnd(layer: Layer): number {
  return motionStartMs(layer) + motionDurationMs(layer);
}

// Sets how long a motion layer lasts (seconds in the layer, to the millisecond).
export function retimeMotion(layer: Layer, durationMs: number): boolean {
  const duration = Math.round(Math.max(durationMs, minimumMs)) / 1000;
  if (layer.duration === duration) return false;
  layer.duration = duration;
  return true;
}
