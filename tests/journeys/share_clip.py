#!/usr/bin/python3
# "Open with Kestro" while the app runs: a person signed in with two videos runs `kestrune-share clip.mp4`,
# which lists those videos; they choose the older one, the share program hands the clip over and closes,
# and the running app opens that video holding the clip, exactly once, with the hand-off gone from its
# inbox. Asking the app to look at its inbox again (a second start with the link, the window raised) imports
# nothing more, and a second clip shared into the same video joins the first.
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Journey  # noqa: E402
from harness.sharing import BIRTHDAY, LISBON, inbox_empty, make_clip, media, share  # noqa: E402
from harness.sharing import two_videos_and_a_clip  # noqa: E402

with Journey("share_clip") as j:
    clip = two_videos_and_a_clip(j)
    assert media(j) == [], media(j)

    # The share program lists the videos the app published; the older one is chosen.
    share(j, [clip], "Birthday", detail="0 clips \u00b7 1 week ago")
    j.focus_window()  # back to the app (no window manager hands the focus back): its window is raised again

    # The running app took it into that video, and emptied its inbox.
    j.wait_for(lambda: len(media(j)) == 1, "the shared clip in a video", timeout=60)
    j.wait_for(lambda: inbox_empty(j), "the inbox emptied", timeout=30)
    assert [os.path.basename(f) for f in media(j, BIRTHDAY)] == ["clip.mp4"], media(j)
    j.find("push button", "Chat with Claude", timeout=60)  # the video shows
    j.wait_for_text("Birthday")

    # A second start with the link, as the share program's wake-up is, hands it to the running app, which
    # looks at its inbox again: nothing more comes in.
    again = j._spawn([os.environ["KESTRUNE_PROGRAM"], "kestrune://shared"], os.path.join(j.out, "second-start.log"))
    assert again.wait(60 * harness.SLOW) == 0, again.returncode
    j.focus_window()
    time.sleep(3 * harness.SLOW)
    assert media(j) == media(j, BIRTHDAY) and len(media(j)) == 1, media(j)

    # A second clip into the same video, whose row now counts the first: both are there, each once.
    waves = make_clip(j, "waves.mp4", frequency=660)
    share(j, [waves], "Birthday", detail="1 clip \u00b7 now", log=os.path.join(j.out, "kestrune-share-2.log"))
    j.focus_window()
    j.wait_for(lambda: len(media(j)) == 2, "the second clip in the video", timeout=60)
    j.wait_for(lambda: inbox_empty(j), "the inbox emptied", timeout=30)
    assert [os.path.basename(f) for f in media(j, BIRTHDAY)] == ["clip.mp4", "waves.mp4"], media(j)
    assert media(j, LISBON) == [], media(j, LISBON)

    # The clips' analysis ends before the app does.
    analysis = os.path.join(j.projects, BIRTHDAY, "analysis.json")
    j.wait_for(lambda: os.path.isfile(analysis) and len(j.read_json(analysis).get("clips") or []) == 2,
               "the clips' analysis", timeout=120)
    j.click(j.find(None, "All videos"))
    j.find("push button", "New video", timeout=60)

