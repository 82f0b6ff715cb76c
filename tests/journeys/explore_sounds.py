#!/usr/bin/python3
# Explore's sounds: a person opens Explore, goes to the sounds, plays one and stars two; the stars are kept and
# went to the server over the link at once (nothing is left waiting to be sent), and after a restart the two
# sounds are still starred.
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Journey  # noqa: E402
from harness.people import returning_person  # noqa: E402


def open_sounds(j):
    j.open_explore()
    j.click(j.find("push button", "Sounds", timeout=60))


with Journey("explore_sounds") as j:
    returning_person(j, "mo@example.com", "Mo")
    open_sounds(j)
    j.wait_for_text("Tap a sound to hear it. Star the ones you like: styles and the AI use them first.")
    for category in ("Whooshes", "Swipes", "Pops"):
        j.wait_for_text(category)

    j.click(j.find("push button", "Play Pop"))
    j.click(j.find("push button", "Star Pop"))
    j.find("push button", "Unstar Pop")
    j.click(j.find("push button", "Star Soft whoosh"))
    j.find("push button", "Unstar Soft whoosh")
    j.quit()

    conf = open(os.path.join(j.config, "kestrune", "kestrune.conf")).read()
    assert "favoriteSounds=pop, whoosh-soft" in conf, "the stars are kept in their order: %r" % conf
    assert "favoriteSoundsUnsent=false" in conf, "the stars went to the server over the open link: %r" % conf

    # The program again, on the same settings: the person is still signed in and the stars are back.
    j.start_program()
    j.find("push button", "New video", timeout=60)
    open_sounds(j)
    j.find("push button", "Unstar Pop", timeout=30)
    j.find("push button", "Unstar Soft whoosh")
    assert not j.find_all("push button", "Star Pop"), "Pop is starred once, not also offered a star"
    j.quit()
