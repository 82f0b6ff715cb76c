#!/usr/bin/python3
# "Open with Kestro": with the app running and a person signed in, `kestrune-share clip.mp4` shows what
# came, the person picks a new video, the share program hands the clip over and closes, and the running app
# opens a new video holding that clip, exactly once, with the hand-off gone from its inbox.
import glob
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Journey, JourneyFailure, sanitizer_problem  # noqa: E402

SHARE = os.path.join(os.path.dirname(os.environ["KESTRUNE_PROGRAM"]), "kestrune-share")


def returning_person(j):
    """The settings of a person who has been through the first run before (that has its own journey)."""
    os.makedirs(os.path.join(j.config, "kestrune"))
    with open(os.path.join(j.config, "kestrune", "kestrune.conf"), "w") as f:
        f.write("[General]\nonboarded=true\nfirstName=Lu\n")


def clips(j):
    """Every imported media file of every video."""
    return sorted(glob.glob(os.path.join(j.projects, "*", "media", "*")))


with Journey("share_clip") as j:
    returning_person(j)
    clip = os.path.join(j.tmp, "clip.mp4")
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=180x320:rate=30:duration=1",
                    "-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                    "-c:a", "aac", "-shortest", clip], check=True)
    j.start_server()
    j.start_program()
    j.fill(j.find("text", "Email"), "lu@example.com")
    j.fill(j.find("password text"), "six-or-more")
    j.key("Return")
    j.find("push button", "New video", timeout=60)
    assert clips(j) == [], clips(j)

    # The share program's window, as "Open with" starts it.
    app, app_window = j.program, j.window
    share_log = os.path.join(j.out, "kestrune-share.log")
    j.program = j._spawn([SHARE, clip], share_log)
    j.window = j.wait_for(j._window, "the share window in the accessibility tree", timeout=90)
    j.focus_window()
    row = j.find("push button", "New video")
    assert row.description == "1 video", row.description
    j.click(row)
    share = j.program
    try:
        share.wait(60)
    except subprocess.TimeoutExpired:
        raise JourneyFailure("kestrune-share did not close after the hand-off (see %s)" % share_log)
    with open(share_log, errors="replace") as f:
        problem = sanitizer_problem(f.read())
    # The graphics driver's blocks at exit set the sanitizer's status without a problem of ours.
    assert share.returncode in (0, harness._SANITIZER_STATUS) and problem is None, \
        (share.returncode, problem, share_log)
    j.program, j.window = app, app_window
    j.focus_window()  # back to the app (no window manager hands the focus back)

    # The running app took it: one new video with the clip, and an empty inbox.
    inbox = os.path.join(j.data, "kestrune", "group", "inbox")
    j.wait_for(lambda: len(clips(j)) == 1, "the shared clip in a video", timeout=60)
    j.wait_for(lambda: not os.path.isdir(inbox) or os.listdir(inbox) == [], "the inbox emptied", timeout=30)
    j.find("push button", "Chat with Claude", timeout=60)  # the video shows
    assert len(clips(j)) == 1, clips(j)
    assert os.path.basename(clips(j)[0]).endswith(".mp4"), clips(j)
    # The clip's analysis ends before the app does.
    folder = os.path.dirname(os.path.dirname(clips(j)[0]))
    j.wait_for(lambda: os.path.isfile(os.path.join(folder, "analysis.json")) and
               j.read_json(os.path.join(folder, "analysis.json")).get("clips"), "the clip's analysis", timeout=120)
    j.click(j.find(None, "All videos"))
    j.find("push button", "New video", timeout=60)
