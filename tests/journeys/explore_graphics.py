#!/usr/bin/python3
# Explore's graphics: a person with a rendered video opens the Name bar template from Explore's graphics,
# types their name, puts it at the bottom of that video and adds it; the video's edit gets the graphic and a
# new version renders with it, different from the first version at the bottom of the frame and alike at the
# top.
import glob
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Journey  # noqa: E402
from harness.people import returning_person  # noqa: E402
from harness.sheets import in_view  # noqa: E402

EDIT = {"version": 1, "format": {"width": 360, "height": 640, "fps": 30},
        "pieces": [{"clip": "wall", "in": 0, "out": 2.5}]}


def grey_frame(movie, at):
    """The movie's frame at `at` seconds as rows of grey levels, and its size."""
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height", "-of", "csv=p=0", movie], check=True, capture_output=True, text=True)
    width, height = (int(v) for v in probe.stdout.strip().split(","))
    raw = subprocess.run(["ffmpeg", "-v", "error", "-ss", str(at), "-i", movie, "-frames:v", "1", "-f", "rawvideo",
                          "-pix_fmt", "gray", "-"], check=True, capture_output=True).stdout
    return [raw[y * width:(y + 1) * width] for y in range(height)], width, height


def difference(a, b, top, bottom):
    """The mean difference of two frames of one size between two heights (fractions of the frame)."""
    rows_a, width, height = a
    rows_b = b[0]
    total = count = 0
    for y in range(int(top * height), int(bottom * height)):
        for x in range(0, width, 2):
            total += abs(rows_a[y][x] - rows_b[y][x])
            count += 1
    return total / count


with Journey("explore_graphics") as j:
    video = os.path.join(j.projects, "p1700000000")
    os.makedirs(os.path.join(video, "media"))
    j.write_json(os.path.join(video, "project.json"),
                 {"title": "Beach day", "created": "2026-12-01T10:00:00Z", "updated": "2026-12-01T10:00:00Z"})
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=0x606060:size=360x640:rate=30:duration=3",
                    "-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                    "-c:a", "aac", "-shortest", os.path.join(video, "media", "wall.mp4")], check=True)
    returning_person(j, "mo@example.com", "Mo")

    # The video's first edit comes through the projects folder and renders; the server hears of the version.
    j.write_json(os.path.join(video, "edit.json"), EDIT)

    def versions():
        return sorted(glob.glob(os.path.join(video, "renders", "*.mp4")), key=os.path.getmtime)

    def listed():
        try:
            return j.read_json(os.path.join(video, "renders", "versions.json")) or []
        except (FileNotFoundError, ValueError):
            return []

    first = j.wait_for(lambda: next((v for v in listed() if v.get("number") == 1), None), "version 1 rendered",
                       timeout=240)
    first_movie = os.path.join(video, "renders", first["file"])

    # Explore's graphics, and the Name bar template filled in.
    j.open_explore()
    j.click(j.find("push button", "Graphics", timeout=60))

    def open_template():
        j.click(j.find("push button", "Name bar", timeout=60))
        j.find("dialog", timeout=30)
        return j.find("text", "Name", timeout=30)

    name = open_template()
    j.fill(name, "Ada Lovelace")
    j.click(j.find("push button", "Bottom"))
    j.click(j.find("push button", re.compile(r"^Video: ")))
    j.click(j.wait_for(lambda: next((c for c in j.find_all(None, "Beach day") if "menu" in c.role), None),
                       "Beach day in the video menu"))
    j.find("push button", "Video: Beach day", timeout=10)
    j.click(in_view(j, "push button", "Add to video", j.find("push button", "Video: Beach day")))

    # The server adds it to the edit; the video's screen shows; a new version renders with it.
    def graphics_page():
        try:
            return (j.read_json(os.path.join(video, "edit.json")).get("graphics") or {}).get("html") or ""
        except (FileNotFoundError, ValueError):
            return ""

    j.wait_for(lambda: "Ada Lovelace" in graphics_page(), "the graphic in the video's edit", timeout=90)
    j.wait_for(lambda: not j.find_all("push button", "Add to video"), "the editor to close", timeout=30)
    j.find("push button", re.compile(r"^Chat with"), timeout=60)  # the video's own screen
    second = j.wait_for(lambda: next((v for v in listed() if v.get("number") == 2), None), "version 2 rendered",
                        timeout=240)
    second_movie = os.path.join(video, "renders", second["file"])
    before, after = grey_frame(first_movie, 1.5), grey_frame(second_movie, 1.5)
    assert before[1:] == after[1:], "both versions have the edit's size: %r %r" % (before[1:], after[1:])
    bottom, top = difference(before, after, 0.6, 1.0), difference(before, after, 0.0, 0.3)
    assert bottom > 8, "the graphic shows at the bottom: %.2f (top %.2f)" % (bottom, top)
    assert top < 2, "the top of the frame stays as it was: %.2f" % top

    j.quit()
