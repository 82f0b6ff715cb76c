#!/usr/bin/python3
# Background removal on a computer whose data folder lacks the person networks: the skill's sheet says it can't
# run here instead of a preview, Apply does nothing, and the program says why once in its log, however often the
# sheet opens.
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Journey  # noqa: E402
from harness.people import returning_person  # noqa: E402

EDIT = {"version": 1, "format": {"width": 540, "height": 960, "fps": 30},
        "pieces": [{"clip": "person", "in": 0, "out": 1.0}]}
UNAVAILABLE = ("Background removal can't run on this computer: its person network is missing from Kestro's "
               "data folder.")

with Journey("remove_background_without_network") as j:
    # The program's own data folder, with every network but the person ones.
    shipped = os.path.normpath(os.path.join(os.path.dirname(os.environ["KESTRUNE_PROGRAM"]), "..", "share",
                                            "kestrune"))
    data = os.path.join(j.world, "data")
    os.makedirs(os.path.join(data, "models"))
    for entry in os.listdir(shipped):
        if entry != "models":
            os.symlink(os.path.realpath(os.path.join(shipped, entry)), os.path.join(data, entry))
    for model in os.listdir(os.path.join(shipped, "models")):
        if not model.startswith("selfie_segmentation"):
            os.symlink(os.path.realpath(os.path.join(shipped, "models", model)), os.path.join(data, "models", model))
    world = j.env
    j.env = lambda: dict(world(), KESTRUNE_DATA_DIR=data)

    video = os.path.join(j.projects, "p1700000000")
    os.makedirs(os.path.join(video, "media"))
    with open(os.path.join(video, "project.json"), "w") as f:
        json.dump({"title": "Grey wall", "created": "2026-12-01T10:00:00Z", "updated": "2026-12-01T10:00:00Z"}, f)
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=0x808080:s=540x960:r=10:d=1",
                    "-pix_fmt", "yuv420p", os.path.join(video, "media", "person.mp4")], check=True)
    j.write_json(os.path.join(video, "edit.json"), EDIT)

    returning_person(j, "mo@example.com", "Mo")

    for _ in range(2):
        j.open_explore()
        j.click(j.find("push button", "Skills", timeout=60))
        j.click(j.find("push button", "Remove background", timeout=30))
        j.wait_for_text(UNAVAILABLE, timeout=60)
        # Apply is dimmed, and a press on it asks nothing of the server and leaves the sheet open.
        j.click(j.find("push button", "Apply", timeout=30))
        time.sleep(2)
        assert j.find_all("push button", "Apply"), "the sheet closed"
        with open(j.server_requests, errors="replace") as f:
            asked = [line for line in f if "removeBackground" in line]
        assert not asked, asked
        j.click(j.find("push button", "Done", timeout=30))
        j.wait_for(lambda: not j.find_all("push button", "Apply"), "the sheet to close", timeout=30)

    with open(j.program_log, errors="replace") as f:
        said = [line for line in f if line.startswith("person segmentation:")]
    assert len(said) == 1, said
    assert "selfie_segmentation" in said[0], said
    j.quit()
