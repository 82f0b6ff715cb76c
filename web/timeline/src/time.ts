// Timecodes and the ruler's steps.

import { frameMs } from "./document";

// Hours, minutes, seconds and frames, always all four: with three groups a six-second cut ("00:06:00")
// reads as six minutes.
export function timecode(ms: number): string {
  ms = Math.max(0, ms);
  const frames = Math.floor((ms % 1000) / frameMs + 1e-6);
  const seconds = Math.floor(ms / 1000);
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${pad(Math.floor(seconds / 3600))}:${pad(Math.floor(seconds / 60) % 60)}:${pad(seconds % 60)}:${pad(frames)}`;
}

export function seconds(ms: number): string {
  return (ms / 1000).toFixed(ms % 1000 === 0 ? 0 : ms % 100 === 0 ? 1 : 2) + " s";
}

const steps = [100, 200, 500, 1000, 2000, 5000, 10000, 15000, 30000, 60000, 120000, 300000, 600000];

// The ruler step whose labels stand at least `minimumPx` apart at `pxPerMs`.
export function rulerStep(pxPerMs: number, minimumPx = 70): number {
  return steps.find((s) => s * pxPerMs >= minimumPx) ?? steps[steps.length - 1];
}

export function rulerLabel(ms: number, step: number): string {
  const s = ms / 1000;
  if (step < 1000) return s.toFixed(1) + "s";
  const m = Math.floor(s / 60);
  return m ? `${m}:${String(Math.round(s % 60)).padStart(2, "0")}` : `${Math.round(s)}s`;
}
