#!/usr/bin/python3
# Quit while a version renders: a video whose edit has no version yet opens, the program starts rendering it, and
# Ctrl+Q in the middle of the render ends the program at once and cleanly (exit status 0, no sanitizer report):
# the render stops, and nothing it was writing is left behind, neither a movie nor a half-written chunk.
import glob
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Journey  # noqa: E402
from harness.people import returning_person  # noqa: E402

TITLE = "Long beach"
PIECES = 40


def run(*argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)


def video(j, name):
    """A video of one clip and an edit of many short pieces of it (a render far longer than the quit takes),
    never rendered."""
    folder = os.path.join(j.projects, name)
    os.makedirs(os.path.join(folder, "media"))
    run("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=180x320:rate=30:duration=4",
        "-f", "lavfi", "-i", "sine=frequency=440:duration=4", "-shortest", "-c:v", "libx264",
        "-pix_fmt", "yuv420p", "-g", "15", "-c:a", "aac", os.path.join(folder, "media", "beach.mp4"))
    stamp = "2026-01-02T10:00:00Z"
    with open(os.path.join(folder, "project.json"), "w") as f:
        json.dump({"title": TITLE, "created": stamp, "updated": stamp}, f)
    # Every piece starts elsewhere, so that no two chunks are alike.
    pieces = [{"clip": "beach", "in": round(i * 0.05, 2), "out": round(i * 0.05 + 1, 2)} for i in range(PIECES)]
    with open(os.path.join(folder, "edit.json"), "w") as f:
        json.dump({"format": {"width": 180, "height": 320, "fps": 30}, "pieces": pieces}, f)
    return folder


with Journey("quit_while_rendering") as j:
    name = "p1767348200"
    folder = video(j, name)
    renders = os.path.join(folder, "renders")
    returning_person(j, "lu@example.com", "Lu", "-project", name, home=False)
    j.find("heading", TITLE, timeout=60)

    # The render is in its chunks: one is being written.
    j.wait_for(lambda: glob.glob(os.path.join(renders, "chunks", "*.part*")), "a chunk of the render to be written",
               timeout=180)
    j.quit(timeout=15)

    assert not glob.glob(os.path.join(renders, "chunks", "*.part*")), os.listdir(os.path.join(renders, "chunks"))
    assert not glob.glob(os.path.join(renders, "*.mp4*")), os.listdir(renders)
    assert not os.path.exists(os.path.join(renders, "versions.json")) or not j.read_json(
        os.path.join(renders, "versions.json")), j.read_json(os.path.join(renders, "versions.json"))
