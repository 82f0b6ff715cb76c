// The timeline editor page: answers the program's messages and reports every change of the document.

import { listen, post, Message } from "./bridge";
import { EditorDocument, problemWith } from "./document";
import { Editor } from "./editor";
import { LookState } from "./preview";

declare const BUILD: string;

// The theme: the program's when it gives one (window.kestruneTheme, "light" or "dark", set by its script before
// the page runs and again when its theme changes), else the browser's, followed as it changes.
const darkScheme = window.matchMedia("(prefers-color-scheme: dark)");
function applyTheme(): void {
  const given = (window as unknown as { kestruneTheme?: unknown }).kestruneTheme;
  const theme = given === "dark" || given === "light" ? given : darkScheme.matches ? "dark" : "light";
  document.documentElement.dataset.theme = theme;
}
darkScheme.addEventListener("change", applyTheme);
applyTheme();

const root = document.getElementById("app")!;
const editor = new Editor(
  root,
  (doc) => post({ type: "changed", document: structuredClone(doc) }),
  () => post({ type: "exit" }),
);

function receive(message: Message): void {
  if (message.type === "open") {
    const problem = problemWith(message.document);
    if (problem) {
      post({ type: "error", message: problem });
      return;
    }
    editor.open(structuredClone(message.document) as EditorDocument);
    post({ type: "opened" });
  } else if (message.type === "flush") {
    post(editor.doc ? { type: "flushed", document: structuredClone(editor.doc) } : { type: "flushed" });
  } else if (message.type === "lookPreview") {
    editor.lookPreview(message as unknown as LookState);
  }
}

listen(receive);
Object.assign(window.quirionVideoEmbed!, { editor });
post({ type: "ready", build: BUILD });
