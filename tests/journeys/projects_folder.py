#!/usr/bin/python3
# The projects folder: with a new video made in the app, the folder has the edit guide of the server; an
# outside tool writes the project's first edit.json and it is applied; a bad edit is set aside with the
# reason and the good edit stays. In a video with footage, open in the app, each edit the tool writes
# renders a new numbered version whose movie is what that edit says (its length checked with ffprobe).
import glob
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Journey  # noqa: E402

GOOD = {"version": 1, "pieces": [{"clip": "0001", "in": 0, "out": 1.5}]}

BEACH = "p1767348000"
FORMAT = {"width": 180, "height": 320, "fps": 30}


def beach_video(j):
    """A video on disk with one clip of three seconds and no edit yet."""
    folder = os.path.join(j.projects, BEACH)
    os.makedirs(os.path.join(folder, "media"))
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=180x320:rate=30:duration=3",
                    "-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                    "-g", "15", "-c:a", "aac", "-shortest", os.path.join(folder, "media", "beach.mp4")], check=True)
    stamp = "2026-01-02T10:00:00Z"
    with open(os.path.join(folder, "project.json"), "w") as f:
        json.dump({"title": "Beach day", "created": stamp, "updated": stamp}, f)
    return folder

with Journey("projects_folder") as j:
    beach = beach_video(j)
    j.start_server()
    j.start_program()
    j.sign_in()

    guide = os.path.join(j.projects, "EDIT-GUIDE.md")
    j.wait_for(lambda: os.path.exists(guide), "EDIT-GUIDE.md in the projects folder", timeout=60)
    assert "The edit document (`edit.json`)" in open(guide).read()

    j.click(j.find("push button", "New video"))
    project = j.wait_for(lambda: ([p for p in glob.glob(os.path.join(j.projects, "*", "project.json"))
                                   if os.path.dirname(p) != beach] or [None])[0],
                         "the new video's folder", timeout=60)
    folder = os.path.dirname(project)
    name = os.path.basename(folder)
    # The folder's index lists the project once the watch has seen it.
    readme = os.path.join(j.projects, "README.md")
    j.wait_for(lambda: os.path.exists(readme) and ("`%s`" % name) in open(readme).read(),
               "the project in the folder's README", timeout=60)

    def status():
        try:
            return j.read_json(os.path.join(folder, "edit-status.json"))
        except (FileNotFoundError, ValueError):
            return {}

    # The first edit of the project, from an outside tool.
    edit = os.path.join(folder, "edit.json")
    j.write_json(edit, GOOD)
    j.wait_for(lambda: status().get("state") == "applied", "the first edit applied", timeout=60)
    sent = [r for r in j.received("/mcp") if r.get("tool") == "set_edit"]
    assert [r["arguments"]["document"] for r in sent] == [GOOD], sent
    assert sent[0]["arguments"]["project"] == name

    # A bad edit: set aside with the reason, and the good edit put back.
    with open(edit, "w") as f:
        f.write('{"version": 1, "pieces": [')
    j.wait_for(lambda: status().get("state") == "rejected", "the bad edit rejected", timeout=60)
    assert "valid JSON" in json.dumps(status()), status()
    assert open(os.path.join(folder, "edit.rejected.json")).read() == '{"version": 1, "pieces": ['
    j.wait_for(lambda: j.read_json(edit) == GOOD, "the good edit back in edit.json", timeout=30)

    # The video with footage, opened in the app: each edit the tool writes renders a new version.
    j.click(j.find("push button", "All videos"))
    card = j.wait_for(lambda: next((c for c in j.find_all("list item", "Beach day") if c.extents()[0] >= 250), None),
                      "the card of Beach day", timeout=60)
    j.click(card)
    j.find("push button", "Chat with Claude", timeout=60)
    versions = os.path.join(beach, "renders", "versions.json")

    def listed():
        try:
            return j.read_json(versions) or []
        except (FileNotFoundError, ValueError):
            return []

    for number, pieces, seconds in ((1, [{"clip": "beach", "in": 0.5, "out": 2.0}], 1.5),
                                    (2, [{"clip": "beach", "in": 0, "out": 0.8},
                                         {"clip": "beach", "in": 1.5, "out": 2.7}], 2.0)):
        j.write_json(os.path.join(beach, "edit.json"), {"format": FORMAT, "pieces": pieces})
        version = j.wait_for(lambda: next((v for v in listed() if v.get("number") == number), None),
                             "version %d rendered from the folder's edit" % number, timeout=240)
        movie = j.ffprobe(os.path.join(beach, "renders", version["file"]))
        assert abs(float(movie["format"]["duration"]) - seconds) < 0.15, (number, movie["format"])
        assert {s["codec_type"] for s in movie["streams"]} >= {"video", "audio"}, movie["streams"]
        status = j.read_json(os.path.join(beach, "edit-status.json"))
        assert status.get("state") == "applied", status
    # The screen shows the newest version too.
    j.find("push button", "Play version 2", timeout=60)
    j.quit()
