#!/usr/bin/python3
# The project screen in a narrow window, as a person meets it: the header names the video, the tab bar and
# the page under it stay in step (with the chat open beside them too, and after a right-click), every control
# on the way has a name a screen reader can say, the file dialog opens in the Videos folder and brings in several
# files at once, and Return answers a sheet as its main button does.
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Journey  # noqa: E402
from harness.people import returning_person  # noqa: E402

TITLE = "Two places"
SECONDS = 6


def run(*argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)


def video(j, name):
    """A video of one clip and its version 1. It has no edit, so that no new version comes meanwhile (the
    screen would show it)."""
    folder = os.path.join(j.projects, name)
    os.makedirs(os.path.join(folder, "media"))
    os.makedirs(os.path.join(folder, "renders"))
    clip = os.path.join(folder, "media", "beach.mp4")
    run("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=180x320:rate=30:duration=%d" % SECONDS,
        "-f", "lavfi", "-i", "sine=frequency=440:duration=%d" % SECONDS, "-shortest", "-c:v", "libx264",
        "-pix_fmt", "yuv420p", "-g", "15", "-c:a", "aac", clip)
    stamp = "2026-01-02T10:00:00Z"
    with open(os.path.join(folder, "project.json"), "w") as f:
        json.dump({"title": TITLE, "created": stamp, "updated": stamp}, f)
    run("ffmpeg", "-v", "error", "-y", "-i", clip, "-c", "copy", os.path.join(folder, "renders", "edit-1.mp4"))
    with open(os.path.join(folder, "renders", "versions.json"), "w") as f:
        json.dump([{"file": "edit-1.mp4", "created": stamp, "seconds": SECONDS, "withGraphics": True,
                    "editHash": "by-hand", "number": 1}], f)
    return folder


def tab(j, title):
    return j.find("push button", title, timeout=60)


def shown(j, title):
    """The tab bar shows `title` as the current tab, and the page under it is that tab's alone."""
    pages = {"Plan": lambda: j.find_all("text", "Prompt"),
             "Media": lambda: j.find_all("push button", "beach"),
             "Rendered": lambda: j.find_all("push button", "Play version 1")}
    selected = [c.name for c in j.find_all("push button") if c.name in pages and c.has("selected")]
    # The pages beside the shown one are laid out (and said to show) outside the view.
    x, _, w, _ = j.find("page tab list").extents()

    def inside(controls):
        return any(x <= c.center()[0] < x + w for c in controls)
    return selected == [title] and all(inside(seen()) == (page == title) for page, seen in pages.items())


def choose(j, title):
    j.click(tab(j, title))
    j.wait_for(lambda: shown(j, title), "the %s tab and its page" % title)


with Journey("project_screen", width=760, height=900) as j:
    name = "p1767348100"
    folder = video(j, name)
    videos = os.path.join(j.home, "Videos")
    os.makedirs(videos, exist_ok=True)
    for clip in ("dunes", "harbour"):
        run("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=180x320:rate=30:duration=2",
            "-pix_fmt", "yuv420p", "-c:v", "libx264", os.path.join(videos, clip + ".mp4"))
    returning_person(j, "lu@example.com", "Lu", "-project", name, home=False)

    # The header names the video.
    j.find("heading", TITLE, timeout=60)
    assert not j.find_all("heading", "New video"), j.texts()

    # The pages follow the tab bar, and every control of each has a name.
    for title in ("Rendered", "Media", "Plan"):
        choose(j, title)
        j.check_names("the %s tab" % title)

    # With the chat open beside the pages, a right-click on a page changes nothing, and the tabs still lead.
    j.click(j.find("push button", "Chat with Claude"))
    j.find("text", "Message", timeout=60)
    choose(j, "Media")
    j.click(j.find("push button", "beach"), button=3)
    j.key("Escape")
    choose(j, "Rendered")
    choose(j, "Plan")
    j.check_names("the chat")
    j.click(j.find("push button", "Chat with Claude"))
    j.wait_for(lambda: not j.find_all("text", "Message"), "the chat to close")

    # Files from the file dialog: it opens in the Videos folder, two files chosen together both come in (copied,
    # the originals stay), and each gets its tile.
    choose(j, "Media")
    j.click(j.find("push button", "Add media"))
    j.choose("Files")
    dialog = j.find("dialog", "Add files", timeout=30)
    assert j.find_all("combo box", videos, within=dialog), j.texts()
    j.click(j.find("table cell", "dunes.mp4", within=dialog))
    j.click(j.find("table cell", "harbour.mp4", within=dialog), holding="ctrl")
    j.click(j.find("push button", "Open", within=dialog))
    j.wait_for(lambda: not j.find_all("dialog", "Add files"), "the file dialog to close")
    j.focus_window()  # back to the program's window (no window manager hands the focus back)
    media = os.path.join(folder, "media")
    j.wait_for(lambda: {"dunes.mp4", "harbour.mp4"} <= set(os.listdir(media)), "both files in the video's media")
    assert all(os.path.exists(os.path.join(videos, c)) for c in ("dunes.mp4", "harbour.mp4"))
    j.find("push button", "dunes", timeout=60)
    j.find("push button", "harbour", timeout=60)

    # Return is the main button of a sheet: the account sheet closes as with Done, the video's settings
    # sheet saves.
    j.key("ctrl+comma")
    j.find("push button", "Done", timeout=30)
    j.check_names("the account sheet")
    j.key("Return")
    j.wait_for(lambda: not j.find_all("push button", "Done"), "Return to close the account sheet")

    # The question of a deletion keeps the account on Return, as Cancel does.
    j.key("ctrl+comma")
    j.click(j.find("push button", "Delete account"))
    j.find("heading", "Delete your Kestro account?")
    j.key("Return")
    j.wait_for(lambda: not j.find_all("heading", "Delete your Kestro account?"), "Return to keep the account")
    assert len(j.find_all("push button", "Delete account")) == 1, j.texts()
    j.click(j.find("push button", "Done"))
    j.wait_for(lambda: not j.find_all("push button", "Done"), "Done to close the account sheet")

    j.click(j.find("push button", "Video settings"))
    j.find("push button", "Save", timeout=30)
    j.check_names("the settings sheet")
    j.key("Return")
    j.wait_for(lambda: not j.find_all("push button", "Save"), "Return to save the settings")

    # The question of signing out takes Return as its Sign out.
    j.key("ctrl+comma")
    j.click(j.find("push button", "Sign out"))
    j.find("heading", "Sign out of Kestro?")
    j.key("Return")
    j.find("text", "Email", timeout=60)
    j.quit()
