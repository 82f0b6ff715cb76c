#!/usr/bin/python3
# Edit on a timeline: a video of two clips opens on the project screen; "Edit on a timeline" under "Edit by
# hand" shows the video's slides on the timeline page; the first slide's end is dragged to the left with the
# mouse, Save sends the edit to the stand-in server, which applies it, and the program renders a new numbered
# version shorter by the trim.
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Journey  # noqa: E402

SECONDS = 3.0


def run(*argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)


def duration(j, path):
    return float(j.ffprobe(path)["format"]["duration"])


def video(j, name):
    """A video on disk as the program keeps one: two clips, an edit that keeps both whole, and version 1
    rendered from that edit."""
    folder = os.path.join(j.projects, name)
    os.makedirs(os.path.join(folder, "media"))
    os.makedirs(os.path.join(folder, "renders"))
    clips = []
    for clip, tone in (("beach", 440), ("dunes", 660)):
        path = os.path.join(folder, "media", clip + ".mp4")
        run("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=180x320:rate=30:duration=%g" % SECONDS,
            "-f", "lavfi", "-i", "sine=frequency=%d:duration=%g" % (tone, SECONDS), "-shortest",
            "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "15", "-c:a", "aac", path)
        clips.append(path)
    stamp = "2026-01-02T10:00:00Z"
    with open(os.path.join(folder, "project.json"), "w") as f:
        json.dump({"title": "Two places", "created": stamp, "updated": stamp}, f)
    edit = json.dumps({"format": {"width": 180, "height": 320, "fps": 30},
                       "pieces": [{"clip": "beach", "in": 0, "out": SECONDS},
                                  {"clip": "dunes", "in": 0, "out": SECONDS}]}, separators=(",", ":"))
    with open(os.path.join(folder, "edit.json"), "w") as f:
        f.write(edit)
    listing = os.path.join(j.tmp, "clips.txt")
    with open(listing, "w") as f:
        f.writelines("file '%s'\n" % p for p in clips)
    movie = "edit-1.mp4"
    run("ffmpeg", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", listing, "-c", "copy",
        os.path.join(folder, "renders", movie))
    with open(os.path.join(folder, "renders", "v1.edit.json"), "w") as f:
        f.write(edit)
    length = duration(j, os.path.join(folder, "renders", movie))
    with open(os.path.join(folder, "renders", "versions.json"), "w") as f:
        json.dump([{"file": movie, "created": "2026-01-02T10:00:00Z", "seconds": length, "withGraphics": True,
                    "editHash": "by-hand", "number": 1}], f)
    return folder, length


def returning_person(j):
    os.makedirs(os.path.join(j.config, "kestrune"))
    with open(os.path.join(j.config, "kestrune", "kestrune.conf"), "w") as f:
        f.write("[General]\nonboarded=true\nfirstName=Lu\n")


with Journey("edit_on_a_timeline") as j:
    name = "p1767348100"
    folder, length = video(j, name)
    returning_person(j)
    j.start_server()
    j.start_program("-project", name)
    j.fill(j.find("text", "Email"), "lu@example.com")
    j.fill(j.find("password text"), "six-or-more")
    j.key("Return")

    j.click(j.find("push button", "Edit by hand", timeout=90))
    j.choose("Edit on a timeline")
    j.find("heading", "Edit by hand", timeout=60)

    # The page shows the two slides, three seconds each.
    slide = j.find(None, j.pattern(r"^Slide 1, "), timeout=90)
    j.find(None, j.pattern(r"^Slide 2, "))
    before = slide.name
    # The page's places are reported from the web view's corner, which is the editor area's.
    corner = j.find("panel", "Timeline editor").extents()[:2]
    x, y, w, h = slide.extents()
    x, y = x + corner[0], y + corner[1]
    # The first slide's end handle dragged a third of the tile to the left.
    j.drag((x + w - 3, y + h // 2), (x + w - 3 - w // 3, y + h // 2))
    # The name is read once: the page draws its tiles again after a change, and a tile read twice may be gone.
    def shorter():
        for tile in j.find_all(None, j.pattern(r"^Slide 1, ")):
            name = tile.name
            found = re.search(r"(\d+(?:\.\d+)?) s$", name or "")
            if name != before and found:
                return name, float(found.group(1))
        return None
    trimmed, new_seconds = j.wait_for(shorter, "the first slide to be shorter")
    assert new_seconds < SECONDS - 0.3, (before, trimmed)

    # Save: the stand-in applies the edit, and the program renders the new version.
    j.click(j.find("push button", "Save"))
    versions = os.path.join(folder, "renders", "versions.json")

    def trimmed_version():
        for v in j.read_json(versions):
            edit_file = os.path.join(folder, "renders", "v%d.edit.json" % v.get("number", 0))
            if v.get("number", 0) >= 2 and os.path.isfile(edit_file):
                pieces = j.read_json(edit_file)["pieces"]
                if pieces[0]["out"] < SECONDS - 0.3:
                    return v
        return None
    newest = j.wait_for(trimmed_version, "the version of the trimmed edit", timeout=300)
    edit = j.read_json(os.path.join(folder, "edit.json"))
    cut = SECONDS - (edit["pieces"][0]["out"] - edit["pieces"][0]["in"])
    assert abs((SECONDS - cut) - new_seconds) < 0.11, (edit, trimmed)
    assert edit["pieces"][1] == {"clip": "dunes", "in": 0, "out": SECONDS}, edit
    new_length = duration(j, os.path.join(folder, "renders", newest["file"]))
    assert abs(new_length - (length - cut)) < 0.15, (new_length, length, cut)
    sent = [r for r in j.received("/mcp") if r.get("tool") == "set_edit"]
    assert sent and sent[-1]["arguments"]["why"] == "Edited by hand", sent
    j.quit()
