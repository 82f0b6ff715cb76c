#!/usr/bin/python3
# A graphics template exported as files: a person opens the Name bar template from Explore's graphics, types
# their name, exports it as a GIF at 540p and saves it into the Videos folder, then as an MP4 movie; each file
# is of the format and the size the export sheet said, and nothing half-written is left beside them.
import glob
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Journey  # noqa: E402
from harness.people import returning_person  # noqa: E402
from harness.sheets import in_view  # noqa: E402


with Journey("graphic_export") as j:
    returning_person(j, "mo@example.com", "Mo")
    j.open_explore()
    j.click(j.find("push button", "Graphics", timeout=60))
    j.click(j.find("push button", "Name bar", timeout=60))
    j.fill(j.find("text", "Name", timeout=30), "Ada Lovelace")

    def export(chip, extension, codec):
        """Exports the template in the format of `chip` at 540p and saves it; checks the file, returns its name."""
        j.click(in_view(j, "push button", "Export as a file", j.find("push button", re.compile(r"^Video: "))))
        j.click(j.find("push button", chip, timeout=30))
        j.click(j.find("push button", "540p"))
        summary = j.wait_for(lambda: next((t for t in j.texts() if re.match(r"^\d+×\d+ · %s" % chip, t)), None),
                             "the export's summary")
        width, height = (int(v) for v in re.match(r"^(\d+)×(\d+)", summary).groups())
        j.screenshot(os.path.join(j.out, "export-%s.png" % extension))
        j.click(j.find("push button", "Export"))
        j.click(j.find("push button", "Save…", timeout=240))
        # The save panel opens on the Videos folder with the file's name filled in.
        saved = os.path.join(j.videos, "Name bar." + extension)
        j.click(j.find("push button", re.compile(r"^(Save|Open)$"), timeout=30))
        j.wait_for(lambda: os.path.exists(saved) or None, "the %s in the Videos folder" % chip, timeout=30)
        stream = j.ffprobe(saved)["streams"][0]
        assert stream["codec_name"] == codec, stream
        assert (stream["width"], stream["height"]) == (width, height), (stream, summary)
        # The sheet closes once the file is saved.
        j.wait_for(lambda: not j.find_all("push button", "Save…") or None, "the export sheet to close", timeout=30)
        return os.path.basename(saved)

    files = {"Kestrune", export("GIF", "gif", "gif")}
    files.add(export("MP4", "mp4", "h264"))
    left = sorted(set(os.listdir(j.videos)) - files)
    assert not left, left
    j.quit()
