#!/usr/bin/python3
# Explore's video styles: a person opens Explore from the sidebar, opens a style from its tile, uses it on one
# of their videos through the video picker, and that video's settings hold the style and its captions at once,
# with the video's own screen showing.
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Journey  # noqa: E402
from harness.people import returning_person  # noqa: E402
from harness.videos import make_video, picker_card, settings_of  # noqa: E402


with Journey("explore_video_styles") as j:
    video = make_video(j, "Beach day")
    returning_person(j, "mo@example.com", "Mo")

    j.open_explore()
    j.click(j.find("push button", "Video styles", timeout=60))
    # The stand-in's catalog arrives over the network: its styles replace the empty list.
    j.click(j.find("push button", "Storyteller", timeout=60))
    j.wait_for_text("Captions: Classic")
    # The sheet scrolls down to its buttons, as a person scrolls it.
    x, y = j.find("label", "Keeps the pauses that matter").center()
    sheet = j.find("dialog")
    def use_button():
        """The button once it is inside the sheet's visible part (the tree calls a clipped one showing)."""
        found = j.find_all("push button", "Use on a video")
        sx, sy, sw, sh = sheet.extents()
        inside = [b for b in found if sy < b.center()[1] < sy + sh - 10]
        if not inside:
            j._xdotool("mousemove", "--sync", x, y)
            j._xdotool("click", 5)
        return inside[0] if inside else None
    j.click(j.wait_for(use_button, "the detail's \"Use on a video\" in view"))
    j.wait_for_text("Use Storyteller")

    j.click(j.wait_for(lambda: picker_card(j, "Beach day"), "the video's card in the picker"))
    j.wait_for(lambda: settings_of(video).get("videoStyle") == "storyteller", "the style in the video's settings",
               timeout=30)
    settings = settings_of(video)
    assert settings.get("captionStyle") == "classic", "the style's captions come with it: %r" % settings
    assert settings.get("wordCaptions") is True, settings
    # The sheets close and the video's own screen shows.
    j.wait_for(lambda: not j.find_all("push button", "Use on a video"), "the detail to close")
    j.find("push button", "Add media", timeout=30)
    j.quit()
