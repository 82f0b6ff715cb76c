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

    def story_tap():
        # The story's tap covers the stage; the tour's own Next is a button of ordinary height, and is never
        # taken for it, even while one fades out and the other fades in.
        taps = [c for c in j.find_all("push button", "Next") if c.extents()[3] >= 200]
        return max(taps, key=lambda c: c.extents()[2] * c.extents()[3]) if taps else None

    def story_over():
        tap = story_tap()
        if tap is None:
            return tour_page() is not None
        try:
            j.click(tap)
        except JourneyFailure:
            pass  # the story ended on its own while the tap was aimed at; the tour comes next
        return False
    j.wait_for(story_over, "the tour after the story", timeout=120)

    # Next until the last page, each press waiting for the page it turns to.
    def tour_over():
        page = tour_page()
        if page == "Page 3 of 3":
            return True
        buttons = [c for c in j.find_all("push button", "Next") if c.extents()[3] < 200]
        if page and buttons:
            j.click(buttons[0])
            try:
                j.wait_for(lambda: tour_page() != page, "the tour to leave %s" % page, timeout=10)
            except JourneyFailure:
                pass  # a press lost on a loaded machine: pressed again
        return False
    j.wait_for(tour_over, "the tour's last page", timeout=90)
    j.click(j.find("push button", "Look around first"))

    # The home screen.
    j.find("push button", "New video", timeout=60)
    j.find("push button", "Account")
    assert [r["body"]["email"] for r in j.received("/identity/v1/accounts:signInWithPassword")] == \
        ["ana@example.com"], j.received()
