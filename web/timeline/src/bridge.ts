// The page's side of the bridge to the program: messages go out through window.quirionVideo.postMessage (queued
// until the host has defined it), and the program calls window.quirionVideoEmbed.receive with one object.

export type Message = { type: string; [key: string]: unknown };

interface HostBridge {
  postMessage(message: Message): void;
}

declare global {
  interface Window {
    quirionVideo?: HostBridge;
    quirionVideoEmbed?: { receive(message: unknown): void; [key: string]: unknown };
  }
}

const queue: Message[] = [];
let polling = 0;

function host(): HostBridge | undefined {
  const bridge = window.quirionVideo;
  return bridge && typeof bridge.postMessage === "function" ? bridge : undefined;
}

function drain(): boolean {
  const bridge = host();
  if (!bridge) return false;
  while (queue.length) bridge.postMessage(queue.shift()!);
  return true;
}

export function post(message: Message): void {
  queue.push(message);
  if (drain() || polling) return;
  polling = window.setInterval(() => {
    if (drain()) {
      window.clearInterval(polling);
      polling = 0;
    }
  }, 50);
}

export function listen(receive: (message: Message) => void): void {
  const embed = window.quirionVideoEmbed ?? ({} as NonNullable<Window["quirionVideoEmbed"]>);
  embed.receive = (message: unknown) => {
    if (message && typeof message === "object" && typeof (message as Message).type === "string") {
      receive(message as Message);
    }
  };
  window.quirionVideoEmbed = embed;
}
