#!/usr/bin/python3
# A graphic that starts a video: a person with no videos opens the Name bar template from Explore's graphics,
# types a name, leaves the video at "A new video" and adds it; a new video is made, titled after the template, the
# server gives it its first edit holding the graphic, the video's screen shows, and its first version renders:
# a movie as long as the graphic.
import glob
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Journey  # noqa: E402
from harness.people import returning_person  # noqa: E402
from harness.sheets import in_view  # noqa: E402


with Journey("graphic_new_video") as j:
    returning_person(j, "mo@example.com", "Mo")
    before = set(glob.glob(os.path.join(j.projects, "p*")))
    j.open_explore()
    j.click(j.find("push button", "Graphics", timeout=60))
    j.click(j.find("push button", "Name bar", timeout=60))
    j.fill(j.find("text", "Name", timeout=30), "Grace Hopper")
    video = j.find("push button", "Video: A new video", timeout=30)
    j.click(in_view(j, "push button", "Add to video", video))

    def made():
        for folder in set(glob.glob(os.path.join(j.projects, "p*"))) - before:
            try:
                edit = j.read_json(os.path.join(folder, "edit.json"))
            except (FileNotFoundError, ValueError):
                continue
            if "Grace Hopper" in ((edit.get("graphics") or {}).get("html") or ""):
                return folder, edit
        return None

    folder, edit = j.wait_for(made, "a new video whose first edit holds the graphic", timeout=120)
    assert edit.get("length", 0) >= 4, edit.get("length")
    assert j.read_json(os.path.join(folder, "project.json")).get("title") == "Name bar"
    j.wait_for(lambda: not j.find_all("push button", "Add to video"), "the editor to close", timeout=30)
    j.find("push button", re.compile(r"^Chat with"), timeout=60)  # the new video's own screen

    def first_version():
        try:
            listed = j.read_json(os.path.join(folder, "renders", "versions.json")) or []
        except (FileNotFoundError, ValueError):
            return None
        return next((v for v in listed if v.get("number") == 1), None)

    version = j.wait_for(first_version, "version 1 of the new video rendered", timeout=240)
    movie = j.ffprobe(os.path.join(folder, "renders", version["file"]))
    assert abs(float(movie["format"]["duration"]) - edit["length"]) < 0.5, (movie["format"], edit["length"])
    j.quit()
