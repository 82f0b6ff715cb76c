#!/usr/bin/python3
# First start: a new person signs in by email (Return submits), gives a first name, sees the story greet
# them by that name, taps through the rest of the story, goes through the tour and lands on the home screen; the stand-in server saw the sign-in.
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Journey, JourneyFailure  # noqa: E402

with Journey("first_start") as j:
    j.start_server()
    j.start_program()

    j.fill(j.find("text", "Email"), "ana@example.com")
    j.fill(j.find("password text"), "six-or-more")
    j.key("Return")

    # The name (Return goes on), and the story that greets the person by it; a tap moves the story on.
    j.fill(j.find("text", "First name", timeout=60), "Ana")
    j.key("Return")
    j.wait_for_text("Welcome to Kestro, Ana", timeout=60)

    def tour_page():
        pages = j.find_all("label", j.pattern(r"^Page \d of 3$"))
        return pages[0].name if pages else None

    def story_over():
        if tour_page():  # the tour fades in: the story is over once its tap has gone
            return len(j.find_all("push button", "Next")) == 1
        taps = j.find_all("push button", "Next")  # the story's tap covers the stage
        if taps:
            try:
                j.click(max(taps, key=lambda c: c.extents()[2] * c.extents()[3]))
            except JourneyFailure:
                pass  # the story ended on its own while the tap was aimed at; the tour comes next
        return False
    j.wait_for(story_over, "the tour after the story", timeout=120)

    for page in (1, 2):
        j.wait_for(lambda: tour_page() == "Page %d of 3" % page, "page %d of the tour" % page)
        j.click(j.find("push button", "Next"))
    j.wait_for(lambda: tour_page() == "Page 3 of 3", "the tour's last page")
    j.click(j.find("push button", "Look around first"))

    # The home screen.
    j.find("push button", "New video", timeout=60)
    j.find("push button", "Account")
    assert [r["body"]["email"] for r in j.received("/identity/v1/accounts:signInWithPassword")] == \
        ["ana@example.com"], j.received()
