// Undo and redo over whole-document snapshots (JSON text), so that a step brings back every key as it was.

export class History {
  private undoStack: string[] = [];
  private redoStack: string[] = [];
  constructor(private readonly limit = 200) {}

  // Records the document as it was before a change.
  push(before: string): void {
    this.undoStack.push(before);
    if (this.undoStack.length > this.limit) this.undoStack.shift();
    this.redoStack = [];
  }

  undo(current: string): string | undefined {
    const previous = this.undoStack.pop();
    if (previous !== undefined) this.redoStack.push(current);
    return previous;
  }

  redo(current: string): string | undefined {
    const next = this.redoStack.pop();
    if (next !== undefined) this.undoStack.push(current);
    return next;
  }

  clear(): void {
    this.undoStack = [];
    this.redoStack = [];
  }

  get canUndo(): boolean {
    return this.undoStack.length > 0;
  }

  get canRedo(): boolean {
    return this.redoStack.length > 0;
  }
}
