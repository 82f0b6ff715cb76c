#!/usr/bin/python3
# Background removal: a person with a video of themselves (the astronaut photograph standing on a grey wall)
# opens Explore's skills, the background removal tile, picks a green background and sees the after picture
# turn green, applies it, and the new version of the video is green where the wall was; then "Put the
# background back" makes a version with the wall again. On the way the preview moves to a later moment, where
# a red panel hangs on the wall (from 0.7 s on), and the before picture shows it.
import glob
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Journey  # noqa: E402
from harness.people import returning_person  # noqa: E402

ASTRONAUT = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png"  # public domain (NASA)
EDIT = {"version": 1, "format": {"width": 540, "height": 960, "fps": 30},
        "pieces": [{"clip": "person", "in": 0, "out": 1.0}]}


def rgb_at(path, x, y, at=None):
    """The colour of one pixel of a picture or of a movie's frame at `at` seconds, read through ffmpeg."""
    args = ["ffmpeg", "-v", "error"] + (["-ss", str(at)] if at is not None else []) + ["-i", path, "-frames:v", "1",
            "-vf", "format=rgb24,crop=1:1:%d:%d" % (x, y), "-f", "rawvideo", "-pix_fmt", "rgb24", "-"]
    out = subprocess.run(args, check=True, capture_output=True).stdout
    return tuple(out[:3])


def near(rgb, want, within=40):
    return all(abs(a - b) <= within for a, b in zip(rgb, want))


def one_named(j, name, role=None):
    found = [c for c in j.find_all(role, name) if "menu" not in c.role]
    return found[0] if found else None


with Journey("remove_background") as j:
    video = os.path.join(j.projects, "p1700000000")
    os.makedirs(os.path.join(video, "media"))
    with open(os.path.join(video, "project.json"), "w") as f:
        json.dump({"title": "Space walk", "created": "2026-12-01T10:00:00Z", "updated": "2026-12-01T10:00:00Z"}, f)
    subprocess.run(["ffmpeg", "-v", "error", "-loop", "1", "-i", ASTRONAUT, "-t", "1", "-r", "10", "-vf",
                    "scale=540:540,pad=540:960:0:420:color=0x808080,"
                    "drawbox=x=0:y=0:w=160:h=200:color=red:t=fill:enable='gte(t,0.7)'", "-pix_fmt", "yuv420p",
                    os.path.join(video, "media", "person.mp4")], check=True)

    returning_person(j, "mo@example.com", "Mo")

    # The video's edit comes from an outside tool through the projects folder; the server hears of it.
    j.write_json(os.path.join(video, "edit.json"), EDIT)

    def status():
        try:
            return j.read_json(os.path.join(video, "edit-status.json"))
        except (FileNotFoundError, ValueError):
            return {}
    j.wait_for(lambda: status().get("state") == "applied", "the edit applied", timeout=90)

    def versions():
        return sorted(glob.glob(os.path.join(video, "renders", "*.mp4")), key=os.path.getmtime)

    def open_sheet():
        j.open_explore()
        j.click(j.find("push button", "Skills", timeout=60))
        j.click(j.find("push button", "Remove background", timeout=30))
        j.wait_for(lambda: one_named(j, "Compare before and after"), "the before-and-after picture", timeout=120)

    def after_side():
        """The colour near the top right of the compare picture, where the after picture shows."""
        compare = one_named(j, "Compare before and after")
        x, y, w, h = compare.extents()
        shot = j.screenshot(os.path.join(j.out, "compare.png"))
        return rgb_at(shot, x + int(w * 0.9), y + int(h * 0.25))  # below the "After" label, above her

    def before_side():
        """The colour near the top left of the compare picture, where the before picture shows the panel."""
        compare = one_named(j, "Compare before and after")
        x, y, w, h = compare.extents()
        shot = j.screenshot(os.path.join(j.out, "compare.png"))
        return rgb_at(shot, x + int(w * 0.06), y + int(h * 0.15))

    open_sheet()
    j.wait_for(lambda: near(after_side(), (45, 107, 255)), "the person over the blue at first", timeout=120)
    assert near(before_side(), (128, 128, 128)), before_side()  # half a second in: the bare wall

    # A later moment: the preview time dragged from the middle to near its end shows the panel.
    time_slider = j.find("slider", "Preview time", timeout=30)
    x, y, w, h = time_slider.extents()
    j.drag((x + w // 2, y + h // 2), (x + int(w * 0.93), y + h // 2))
    j.wait_for(lambda: near(before_side(), (255, 0, 0), within=60), "the before picture at the later moment",
               timeout=120)
    j.click(j.find("push button", "Green", timeout=30))
    j.wait_for(lambda: near(after_side(), (25, 183, 102)), "the after picture turning green", timeout=120)

    before = len(versions())
    j.click(j.find("push button", "Apply", timeout=30))
    j.wait_for(lambda: not one_named(j, "Compare before and after"), "the sheet to close", timeout=60)

    def frames():
        try:
            return j.read_json(os.path.join(video, "edit.json")).get("frames") or []
        except (FileNotFoundError, ValueError):
            return []
    j.wait_for(lambda: frames() and frames()[0].get("background") == "#19b766", "the removal in the edit", timeout=60)

    def green_version():
        movies = versions()
        if len(movies) <= before:
            return None
        try:
            corner = rgb_at(movies[-1], 20, 20, at=0.5)
        except subprocess.CalledProcessError:
            return None  # still being written
        return movies[-1] if near(corner, (25, 183, 102)) else None
    movie = j.wait_for(green_version, "a new version with green where the wall was", timeout=240)
    # Versions render at the quality's own size: her face is 239, 536 of the 540 x 960 frame.
    width = j.ffprobe(movie)["streams"][0]["width"]
    face = rgb_at(movie, 239 * width // 540, 536 * width // 540, at=0.5)
    assert not near(face, (25, 183, 102)), face  # she keeps her own colours

    # Back to Explore: the video says its background is removed, and puts it back.
    j.click(j.find("push button", "All videos", timeout=30))
    open_sheet()
    j.wait_for_text("Background removed: the whole video", timeout=30)
    with_green = len(versions())
    j.click(j.find("push button", "Put the background back", timeout=30))
    j.wait_for(lambda: not frames(), "the removal out of the edit", timeout=60)

    def wall_version():
        movies = versions()
        if len(movies) <= with_green:
            return None
        try:
            corner = rgb_at(movies[-1], 20, 20, at=0.5)
        except subprocess.CalledProcessError:
            return None
        return movies[-1] if near(corner, (128, 128, 128)) else None
    j.wait_for(wall_version, "a new version with the grey wall again", timeout=240)
    j.quit()
