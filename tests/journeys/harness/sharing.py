"""The share program ("Open with Kestro") as journeys use it, and where what it hands over ends up."""

import glob
import os
import subprocess

import harness
from harness import JourneyFailure, sanitizer_problem
from harness.people import returning_person
from harness.videos import days_ago, make_video

SHARE = os.path.join(os.path.dirname(os.environ["KESTRUNE_PROGRAM"]), "kestrune-share")

# The folders of the two videos of `two_videos_and_a_clip`.
LISBON, BIRTHDAY = "p1700000000", "p1700000100"


def two_videos_and_a_clip(j):
    """A person who used the app before, signed in with the app up at home: the videos "Lisbon trip"
    (LISBON, changed a day ago) and "Birthday" (BIRTHDAY, ten days ago), and a clip of theirs to share,
    "clip.mp4", whose path it returns."""
    make_video(j, "Lisbon trip", LISBON, updated=days_ago(1))
    make_video(j, "Birthday", BIRTHDAY, updated=days_ago(10))
    clip = make_clip(j, "clip.mp4")
    returning_person(j, "lu@example.com", "Lu")
    return clip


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


class Share:
    """One run of kestrune-share, started with `files` as a file manager's "Open with" starts it, with its
    window up. While one is on screen the journey acts on it; the journey's own program is put back after
    each step."""

    def __init__(self, j, files, log=None, at=None):
        """`at` = (x, y) places the window there (Qt's own -qwindowgeometry): two share windows at once would
        otherwise lie on top of each other, as there is no window manager to place them."""
        self.j = j
        self.log = log or os.path.join(j.out, "kestrune-share.log")
        place = ["-qwindowgeometry", "+%d+%d" % at] if at else []
        self.program = j._spawn([SHARE] + place + list(files), self.log)
        self.window = self._on(lambda: j.wait_for(j._window, "the share window in the accessibility tree",
                                                  timeout=90))

    def _on(self, act):
        j = self.j
        app, app_window = j.program, j.window
        j.program = self.program
        j.window = getattr(self, "window", None)
        try:
            return act()
        finally:
            j.program, j.window = app, app_window

    def choose(self, row, detail=None):
        """Clicks the row `row` ("New video" or a video's title), whose detail line must be `detail` when
        given."""
        def act():
            # A click needs no keyboard focus; another window's closing may take it meanwhile anyway.
            control = self.j.find("push button", row)
            if detail is not None and control.description != detail:
                raise JourneyFailure("the row %r says %r, not %r" % (row, control.description, detail))
            self.j.click(control)
        self._on(act)

    def closed(self):
        """Waits for the program to close after its hand-off, with no sanitizer report in its log."""
        try:
            self.program.wait(60 * harness.SLOW)
        except subprocess.TimeoutExpired:
            raise JourneyFailure("kestrune-share did not close after the hand-off (see %s)" % self.log)
        with open(self.log, errors="replace") as f:
            problem = sanitizer_problem(f.read())
        # The graphics driver's blocks at exit set the sanitizer's status without a problem of ours.
        if self.program.returncode not in (0, harness._SANITIZER_STATUS) or problem is not None:
            raise JourneyFailure("kestrune-share ended with status %s: %s (see %s)" % (self.program.returncode,
                                                                                     problem, self.log))


def share(j, files, row, detail=None, log=None):
    """Shares `files` through kestrune-share into the row `row` (see Share.choose) and waits for the program
    to close; returns its log (which an app it starts writes to as well)."""
    run = Share(j, files, log)
    run.choose(row, detail)
    run.closed()
    return run.log
