// The timeline editor page: answers the program's messages and reports every change of the document.

import { listen, post, Message } from "./bridge";
import { EditorDocument, problemWith } from "./document";
import { Editor } from "./editor";
import { LookState } from "./preview";

declare const BUILD: string;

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
