#!/usr/bin/python3
# Explore's caption styles: a person opens Explore from the sidebar, searches "bold", opens a style, adds it
# to one of their videos through the video picker, and the video's settings hold the style at once.
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Journey  # noqa: E402
from harness.videos import make_video, picker_card, settings_of  # noqa: E402


class ExploreJourney(Journey):
    """The style's detail holds a web view of the window: Chromium inside libQt6WebEngineCore frees objects
    through base classes whose sized delete differs, in its own destructors, as the graphics tests declare
    too (tests/CMakeLists.txt). Every other report still ends the journey."""

    def env(self):
        env = super().env()
        env["ASAN_OPTIONS"] += ":new_delete_type_mismatch=0"
        return env


def returning_person(j):
    """The settings of a person who has been through the first run before, and one video of theirs."""
    os.makedirs(os.path.join(j.config, "kestrune"))
    with open(os.path.join(j.config, "kestrune", "kestrune.conf"), "w") as f:
        f.write("[General]\nonboarded=true\nfirstName=Mo\n")
    return make_video(j, "Beach day")


with ExploreJourney("explore_captions") as j:
    video = returning_person(j)
    j.start_server()
    j.start_program()
    j.fill(j.find("text", "Email"), "mo@example.com")
    j.fill(j.find("password text"), "six-or-more")
    j.key("Return")
    j.find("push button", "New video", timeout=60)

    j.open_explore()
    # Explore opens on the video styles; the caption styles have the next chip.
    j.click(j.find("push button", "Caption styles", timeout=60))
    search = j.find("text", j.pattern(r"^Search \d+ caption styles$"), timeout=60)
    j.wait_for_text("Caption styles")
    j.fill(search, "bold")
    j.wait_for_text(j.pattern(r"^\d+ styles?$"))
    j.click(j.find("push button", "Hype"))

    # The sheet scrolls down to its buttons, as a person scrolls it.
    black = j.find("push button", "Black", timeout=30)
    for _ in range(8):
        j.click(black, button=5)
    add = j.find("push button", "Add to a video", timeout=30)
    j.click(add)
    j.wait_for_text("Add Hype captions")
    j.click(j.wait_for(lambda: picker_card(j, "Beach day"), "the video's card in the picker"))
    j.wait_for(lambda: settings_of(video).get("captionStyle") == "hype"
               and settings_of(video).get("wordCaptions") is True, "the style in the video's settings", timeout=30)
    # The video's screen shows.
    j.wait_for(lambda: not j.find_all("push button", "Add to a video"), "the detail to close")
    j.quit()
