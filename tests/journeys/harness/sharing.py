"""The share program ("Open with Kestro") as journeys use it, and where what it hands over ends up."""

import glob
import os
import subprocess

import harness
from harness import JourneyFailure, sanitizer_problem

SHARE = os.path.join(os.path.dirname(os.environ["KESTRUNE_PROGRAM"]), "kestrune-share")


def make_clip(j, name, frequency=440):
    """A one-second portrait movie with a tone, in the journey's temporary folder; returns its path."""
    path = os.path.join(j.tmp, name)
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=180x320:rate=30:duration=1",
                    "-f", "lavfi", "-i", "sine=frequency=%d:duration=1" % frequency, "-c:v", "libx264",
                    "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", path], check=True)
    return path


def media(j, name="*"):
    """The imported media files of the video `name` (its folder's name), or of every video."""
    return sorted(glob.glob(os.path.join(j.projects, name, "media", "*")))


def inbox_empty(j):
    """True when no hand-off waits in the app's inbox (claimed ones included)."""
    inbox = os.path.join(j.data, "kestrune", "group", "inbox")
    return not os.path.isdir(inbox) or os.listdir(inbox) == []


def share(j, files, row, detail=None, log=None):
    """Starts kestrune-share with `files` as a file manager's "Open with" does, clicks the row `row` ("New
    video" or a video's title; its detail line must be `detail` when given) and waits for the program to
    close after the hand-off. The journey's program is the same afterwards; returns the share program's log
    (which an app it starts writes to as well)."""
    app, app_window = j.program, j.window
    log = log or os.path.join(j.out, "kestrune-share.log")
    j.program = j._spawn([SHARE] + list(files), log)
    try:
        j.window = j.wait_for(j._window, "the share window in the accessibility tree", timeout=90)
        j.focus_window()
        control = j.find("push button", row)
        if detail is not None and control.description != detail:
            raise JourneyFailure("the row %r says %r, not %r" % (row, control.description, detail))
        j.click(control)
        program = j.program
        try:
            program.wait(60 * harness.SLOW)
        except subprocess.TimeoutExpired:
            raise JourneyFailure("kestrune-share did not close after the hand-off (see %s)" % log)
        with open(log, errors="replace") as f:
            problem = sanitizer_problem(f.read())
        # The graphics driver's blocks at exit set the sanitizer's status without a problem of ours.
        if program.returncode not in (0, harness._SANITIZER_STATUS) or problem is not None:
            raise JourneyFailure("kestrune-share ended with status %s: %s (see %s)" % (program.returncode, problem,
                                                                                     log))
    finally:
        j.program, j.window = app, app_window
    return log
