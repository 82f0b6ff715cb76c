#!/usr/bin/python3
# "Open with Kestro" while the app is closed: a person who used the app before (signed in, two videos) quit
# it; `kestrune-share clip.mp4` still lists their videos, they choose one, the share program leaves the clip
# in the inbox and, with no app answering on its socket, starts it with the `kestrune://shared` link. The
# app comes up signed in and imports the clip into the chosen video, exactly once.
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Journey  # noqa: E402
from harness.people import returning_person  # noqa: E402
from harness.sharing import inbox_empty, make_clip, media, share  # noqa: E402
from harness.videos import make_video  # noqa: E402

LISBON, BIRTHDAY = "p1700000000", "p1700000100"

with Journey("share_app_closed") as j:
    make_video(j, "Lisbon trip", LISBON, updated="2026-12-18T10:00:00Z")
    make_video(j, "Birthday", BIRTHDAY, updated="2026-12-01T10:00:00Z")
    clip = make_clip(j, "clip.mp4")
    returning_person(j, "lu@example.com", "Lu")
    projects = os.path.join(j.data, "kestrune", "group", "projects.json")
    j.wait_for(lambda: os.path.isfile(projects) and len(j.read_json(projects)) == 2, "the published videos")
    j.quit()
    j.program = None

    log = share(j, [clip], "Birthday", detail="0 clips \u00b7 2 weeks ago")
    j.adopt_program(log)
    j.wait_for(lambda: len(media(j)) == 1, "the shared clip in a video", timeout=90)
    j.wait_for(lambda: inbox_empty(j), "the inbox emptied", timeout=30)
    assert [os.path.basename(f) for f in media(j, BIRTHDAY)] == ["clip.mp4"], media(j)
    j.find("push button", "Chat with Claude", timeout=60)  # the video shows

    # The clip's analysis ends before the app does.
    analysis = os.path.join(j.projects, BIRTHDAY, "analysis.json")
    j.wait_for(lambda: os.path.isfile(analysis) and j.read_json(analysis).get("clips"), "the clip's analysis",
               timeout=120)
    assert media(j) == media(j, BIRTHDAY) and len(media(j)) == 1, media(j)
