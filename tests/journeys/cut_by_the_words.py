#!/usr/bin/python3
# Cut by the words: a video whose clip says three sentences (espeak-ng) opens on the project screen; "Cut by
# the words" under "Edit by hand" shows what is said, line by line; the middle line is cut with a click, and
# the rendered video, played, skips it (its words never play, the next line's do); Send goes to the stand-in
# server, which applies the cut, and the program renders a new numbered version shorter by the cut.
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Journey, JourneyFailure  # noqa: E402

SENTENCES = ["Good morning everyone.", "Please remove this sentence.", "Thank you for watching."]


def run(*argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)


def duration(j, path):
    return float(j.ffprobe(path)["format"]["duration"])


def spoken_clip(j, folder):
    """The clip: three sentences said by espeak-ng with pauses between them, over a small test picture.
    Returns the clip's path, its length and where each sentence is said."""
    work = os.path.join(j.tmp, "speech")
    os.makedirs(work)
    parts, spans, at = [], [], 0.0
    pause = os.path.join(work, "pause.wav")
    run("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=22050:cl=mono", "-t", "0.9",
        "-c:a", "pcm_s16le", pause)
    for s, sentence in enumerate(SENTENCES):
        path = os.path.join(work, "s%d.wav" % s)
        run("espeak-ng", "-v", "en", "-s", "140", "-w", path, sentence)
        parts += [pause, path]
        at += 0.9
        spans.append((at, at + duration(j, path)))
        at = spans[-1][1]
    parts.append(pause)
    listing = os.path.join(work, "list.txt")
    with open(listing, "w") as f:
        f.writelines("file '%s'\n" % p for p in parts)
    audio = os.path.join(work, "speech.wav")
    run("ffmpeg", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", listing, "-c:a", "pcm_s16le", audio)
    clip = os.path.join(folder, "media", "talk.mp4")
    run("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=180x320:rate=30", "-i", audio,
        "-shortest", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "15", "-c:a", "aac", clip)
    return clip, duration(j, clip), spans


def video(j, name):
    """A video on disk as the program keeps one: the clip (which the program analyses when it opens the
    video), an edit that keeps the whole clip, and version 1 rendered from that edit."""
    folder = os.path.join(j.projects, name)
    os.makedirs(os.path.join(folder, "media"))
    os.makedirs(os.path.join(folder, "renders"))
    clip, length, spans = spoken_clip(j, folder)
    stamp = "2026-01-02T10:00:00Z"
    with open(os.path.join(folder, "project.json"), "w") as f:
        json.dump({"title": "Spoken words", "created": stamp, "updated": stamp}, f)
    edit = json.dumps({"format": {"width": 180, "height": 320, "fps": 30},
                       "pieces": [{"clip": "talk", "in": 0, "out": round(length, 2)}]}, separators=(",", ":"))
    with open(os.path.join(folder, "edit.json"), "w") as f:
        f.write(edit)
    movie = "edit-1.mp4"
    run("ffmpeg", "-v", "error", "-y", "-i", clip, "-c", "copy", os.path.join(folder, "renders", movie))
    with open(os.path.join(folder, "renders", "v1.edit.json"), "w") as f:
        f.write(edit)
    with open(os.path.join(folder, "renders", "versions.json"), "w") as f:
        json.dump([{"file": movie, "created": "2026-01-02T10:00:00Z", "seconds": length, "withGraphics": True,
                    "editHash": "by-hand", "number": 1}], f)
    return folder, length, spans


def returning_person(j):
    os.makedirs(os.path.join(j.config, "kestrune"))
    with open(os.path.join(j.config, "kestrune", "kestrune.conf"), "w") as f:
        f.write("[General]\nonboarded=true\nfirstName=Lu\n")


with Journey("cut_by_the_words") as j:
    name = "p1767348000"
    folder, length, spans = video(j, name)
    returning_person(j)
    j.start_server()
    j.start_program("-project", name)
    j.fill(j.find("text", "Email"), "lu@example.com")
    j.fill(j.find("password text"), "six-or-more")
    j.key("Return")

    # The project screen's "Edit by hand" menu, once the clip's words are known.
    edit_menu = j.find("push button", "Edit by hand", timeout=90)
    analysis = os.path.join(folder, "analysis.json")
    j.wait_for(lambda: os.path.isfile(analysis) and any(c.get("transcript", {}).get("words")
                                                         for c in j.read_json(analysis)["clips"]),
               "the clip's words", timeout=240)
    j.click(edit_menu)
    j.choose("Cut by the words")
    j.find("heading", "Transcript", timeout=60)
    j.find("label", "No changes")

    def within_sheet(role, name):
        return [c for c in j.find_all(role, name) if c.has("showing")]

    # The middle line cut with a click on its scissors.
    cut_buttons = j.wait_for(lambda: (lambda b: b if len(b) >= 3 else None)(within_sheet("push button", "Cut this line")),
                             "three lines")
    j.click(cut_buttons[1])
    j.find("label", "1 change · not sent")
    length_text = j.wait_for(lambda: next((c.name for c in j.find_all("push button", j.pattern(r"^Length .* · was "))),
                                          None), "the length menu with the cut")

    # Played, the rendered video jumps over the cut: no word of the cut line plays, the last line's do.
    words = j.read_json(analysis)["clips"][0]["transcript"]["words"]
    # The recogniser may hear a word of one line in another too; only the words of one line alone tell them apart.
    def said(line):
        return {w["w"] for w in words if spans[line][0] - 0.3 <= (w["a"] + w["b"]) / 2 <= spans[line][1] + 0.3}
    first, middle, last = said(0), said(1), said(2)
    middle, last = middle - first - last, last - first - middle
    assert middle and last, (words, spans)
    heard = []
    # Each line's words sit in a group named by the line: looking at those alone is quick enough to see a
    # short word play.
    def spoken_lines():
        found = [p for p in within_sheet("panel", None) if set(p.name.split()) & (middle | last)]
        return found if len(found) == 2 else None
    lines = j.wait_for(spoken_lines, "the groups of the middle and last lines' words")
    play = j.find("push button", "Play")

    def listen():
        """Follows the playing word until the last line's words play (True) or the video ends (False)."""
        words = [w for line in lines for w in j.find_all("push button", within=line)]
        heard.extend(c.name for c in words if "playing" in c.description)
        if any(name in last for name in heard):
            return True
        return False if play.name != "Pause" else None

    # A loaded machine may look at the screen too seldom to see a short word play: then it plays again.
    # The cut video lasts a few seconds: it may have played through before a slow walk of the tree saw "Pause".
    for attempt in range(3):
        j.click(play)
        try:
            j.find("push button", "Pause")
        except JourneyFailure:
            continue
        if j.wait_for(lambda: (lambda r: None if r is None else (r,))(listen()), "the video to play", timeout=90)[0]:
            break
    assert any(name in last for name in heard), (heard, last)
    assert not [name for name in heard if name in middle], (heard, middle)

    # Each word is a control of its own: clicked, it is selected; Delete cuts it, and it says so; Ctrl+Z brings
    # it back.
    def a_word():
        return next((c for c in within_sheet("push button", None) if c.name in first), None)
    word = j.wait_for(a_word, "a word of the first line")
    j.click(word)
    j.find("label", "1 word")
    j.key("Delete")
    j.wait_for(lambda: "cutting" in word.description or None, "the word marked as cut")
    j.key("ctrl+z")
    j.wait_for(lambda: "cutting" not in word.description or None, "the word kept again")
    j.find("label", "1 change · not sent")
    # Quitting now would drop the change: the program asks first, and Keep editing keeps it.
    j.key("ctrl+q")
    j.click(j.find("push button", "Keep editing"))
    j.wait_for(lambda: not j.find_all("push button", "Keep editing") or None, "the question gone")
    j.find("label", "1 change · not sent")

    # Send: the stand-in applies the cut, and the program renders the new, shorter version.
    j.click(j.wait_for(lambda: (within_sheet("push button", "Send") or [None])[-1], "the sheet's Send"))
    j.find("label", "Sent. The new cut is rendering.", timeout=60)
    versions = os.path.join(folder, "renders", "versions.json")
    def cut_version():
        for v in j.read_json(versions):
            edit_file = os.path.join(folder, "renders", "v%d.edit.json" % v.get("number", 0))
            if v.get("number", 0) >= 2 and os.path.isfile(edit_file) and len(j.read_json(edit_file)["pieces"]) == 2:
                return v
        return None
    newest = j.wait_for(cut_version, "the version of the cut", timeout=300)
    new_length = duration(j, os.path.join(folder, "renders", newest["file"]))
    # Shorter by at least the cut sentence, and as long as the screen said the cut would be.
    planned = float(re.match(r"^Length (\d+\.\d) s", length_text).group(1))
    assert new_length < length - (spans[1][1] - spans[1][0]), (new_length, length, spans)
    assert abs(new_length - planned) < 0.2, (new_length, length_text)
    edit = j.read_json(os.path.join(folder, "edit.json"))
    assert len(edit["pieces"]) == 2 and edit["format"]["width"] == 180, edit
    j.click(j.find("push button", "Done"))
    j.quit()
