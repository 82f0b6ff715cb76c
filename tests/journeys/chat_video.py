#!/usr/bin/python3
# A video made through the chat: the stand-in server replays a script of the model service's turns, so that the
# app's agent runs for real: it reads the clip's transcript, sets an edit, and the program renders a numbered
# version; "Save to your Videos folder" puts a copy there named after the video and the version, and the row
# says it is saved there (the movie checked with ffprobe).
import glob
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Journey  # noqa: E402

NAME = "p1767348000"


def video(j):
    """A video on disk with one clip of two seconds and nothing made yet."""
    folder = os.path.join(j.projects, NAME)
    os.makedirs(os.path.join(folder, "media"))
    subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=180x320:rate=30:duration=2",
                    "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                    "-g", "15", "-c:a", "aac", "-shortest", os.path.join(folder, "media", "beach.mp4")], check=True)
    stamp = "2026-01-02T10:00:00Z"
    with open(os.path.join(folder, "project.json"), "w") as f:
        json.dump({"title": "Beach day", "created": stamp, "updated": stamp}, f)
    return folder


EDIT = {"format": {"width": 180, "height": 320, "fps": 30}, "pieces": [{"clip": "beach", "in": 0.2, "out": 1.4}]}


def model_script(j):
    """The model's turn: the relay reads the transcript and sets the edit with the Kestro tools, then says so."""
    path = os.path.join(j.out, "model-script.json")
    with open(path, "w") as f:
        json.dump([
            [{"text": "Let me read what is said first."},
             {"relayTool": "get_transcript", "input": {"project": NAME}},
             {"relayTool": "set_edit", "input": {"project": NAME, "document": EDIT, "why": "A short cut of the beach"}},
             {"text": "Your video is ready: a short cut of the beach."}],
        ], f)
    return path


def returning_person(j):
    os.makedirs(os.path.join(j.config, "kestrune"))
    with open(os.path.join(j.config, "kestrune", "kestrune.conf"), "w") as f:
        f.write("[General]\nonboarded=true\nfirstName=Lu\n")


with Journey("chat_video") as j:
    folder = video(j)
    returning_person(j)
    j.start_server(model_script=model_script(j))
    j.start_program("-project", NAME)
    j.fill(j.find("text", "Email"), "lu@example.com")
    j.fill(j.find("password text"), "six-or-more")
    j.key("Return")

    j.click(j.find("push button", "Chat with Claude", timeout=90))
    j.fill(j.find("text", "Message"), "Make a short video of the beach")
    j.click(j.find("push button", "Send"))
    j.click(j.find("push button", "Allow"))
    j.wait_for_text("Your video is ready: a short cut of the beach.", timeout=120)

    # The edit the agent set through the server reached the video, and a version rendered from it.
    j.wait_for(lambda: os.path.isfile(os.path.join(folder, "edit.json")) and
               j.read_json(os.path.join(folder, "edit.json"))["pieces"] == EDIT["pieces"], "the agent's edit")
    versions = os.path.join(folder, "renders", "versions.json")
    version = j.wait_for(lambda: os.path.isfile(versions) and (j.read_json(versions) or [None])[0],
                         "a rendered version", timeout=240)
    assert version["number"] == 1, version
    rendered = j.ffprobe(os.path.join(folder, "renders", version["file"]))
    assert abs(float(rendered["format"]["duration"]) - 1.2) < 0.15, rendered["format"]

    # Saved to the Videos folder, and the row says so.
    j.key("Escape")
    j.click(j.find("push button", "Save to your Videos folder", timeout=60))
    j.find("push button", "Saved to your Videos folder", timeout=60)
    saved = glob.glob(os.path.join(j.videos, "Kestro", "*"))
    assert saved == [os.path.join(j.videos, "Kestro", "Beach day v1.mp4")], saved
    movie = j.ffprobe(saved[0])
    assert abs(float(movie["format"]["duration"]) - 1.2) < 0.15, movie["format"]
    assert {s["codec_type"] for s in movie["streams"]} >= {"video", "audio"}, movie["streams"]
    j.quit()
