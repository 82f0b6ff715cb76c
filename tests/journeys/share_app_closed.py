#!/usr/bin/python3
# "Open with Kestro" while the app is closed: a person who used the app before (signed in, two videos) quit
# it; `kestrune-share clip.mp4` still lists their videos, they choose one, the share program leaves the clip
# in the inbox and, with no app answering on its socket, starts it with the `kestrune://shared` link. The
# app comes up signed in and imports the clip into the chosen video, exactly once. Closed again, two hand-offs
# at once (two share programs, each starting the app) bring up one app, which imports each clip once.
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Journey  # noqa: E402
from harness.sharing import BIRTHDAY, LISBON, Share, inbox_empty, make_clip, media, share  # noqa: E402
from harness.sharing import two_videos_and_a_clip  # noqa: E402

with Journey("share_app_closed") as j:
    clip = two_videos_and_a_clip(j)
    projects = os.path.join(j.data, "kestrune", "group", "projects.json")
    j.wait_for(lambda: os.path.isfile(projects) and len(j.read_json(projects)) == 2, "the published videos")
    j.quit()
    j.program = None

    log = share(j, [clip], "Birthday", detail="0 clips \u00b7 1 week ago")
    j.adopt_program(log)
    j.wait_for(lambda: len(media(j)) == 1, "the shared clip in a video", timeout=90)
    j.wait_for(lambda: inbox_empty(j), "the inbox emptied", timeout=30)
    assert [os.path.basename(f) for f in media(j, BIRTHDAY)] == ["clip.mp4"], media(j)
    if j.restarted:
        # The program the share program started had imported the clip before the harness started it again, so
        # the new one has nothing to import and opens on the home screen.
        j.click(j.find("list item", "Birthday"))
    j.find("push button", "Chat with Claude", timeout=60)  # the video shows

    # The clip's analysis ends before the app does.
    def analysed(name, count):
        path = os.path.join(j.projects, name, "analysis.json")
        return os.path.isfile(path) and len(j.read_json(path).get("clips") or []) == count
    j.wait_for(lambda: analysed(BIRTHDAY, 1), "the clip's analysis", timeout=120)
    assert media(j) == media(j, BIRTHDAY) and len(media(j)) == 1, media(j)
    j.quit()
    j.program = None

    # Two at once: both windows up side by side, and a video chosen in each straight after the other, so
    # that each program finds no app to wake and starts one. The two programs write to one log, which the app
    # one of them starts writes to as well.
    both = os.path.join(j.out, "kestrune-share-both.log")
    before = len(j.adopted)
    harbour = Share(j, [make_clip(j, "harbour.mp4", frequency=550)], log=both)
    cake = Share(j, [make_clip(j, "cake.mp4", frequency=770)], log=both, at=(640, 0))
    harbour.choose("Lisbon trip")
    cake.choose("Birthday")
    harbour.closed()
    cake.closed()
    j.adopt_program(both)
    j.wait_for(lambda: len(media(j)) == 3, "the two clips in their videos", timeout=90)
    j.wait_for(lambda: inbox_empty(j), "the inbox emptied", timeout=30)
    assert [os.path.basename(f) for f in media(j, LISBON)] == ["harbour.mp4"], media(j)
    assert [os.path.basename(f) for f in media(j, BIRTHDAY)] == ["cake.mp4", "clip.mp4"], media(j)
    # Hand-offs made within the same second come in either order: the video shown last is analysed (the
    # other when it is opened).
    j.wait_for(lambda: analysed(LISBON, 1) or analysed(BIRTHDAY, 2), "the shown video's analysis", timeout=120)
    # One app: every other start handed over and ended.
    others = [a for a in j.adopted[before:] if a is not j.program]
    assert all(a.wait(30 * harness.SLOW) in (0, harness._SANITIZER_STATUS) for a in others), \
        [(a.pid, a.returncode) for a in others]
    assert j.program.poll() is None
    print("journey: %d other start(s) of kestrune handed over" % len(others), flush=True)
