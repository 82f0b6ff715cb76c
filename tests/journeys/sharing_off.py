#!/usr/bin/python3
# Turning AI sharing off in the account sheet: the first chat message asks for consent and goes once allowed;
# after "Turn off" the next message asks again, and with "Not now" nothing more reaches the AI.
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Journey  # noqa: E402
from harness.people import returning_person  # noqa: E402


def messages(j):
    return [r for r in j.received() if r["path"].endswith("/messages")]


def send(j, text):
    if not j.find_all("text", "Message"):
        j.click(j.find("push button", "Chat with Claude", timeout=60))
    j.fill(j.find("text", "Message"), text)
    j.click(j.find("push button", "Send"))


with Journey("sharing_off") as j:
    returning_person(j, "mo@example.com", "Mo")
    j.click(j.find("push button", "New video", timeout=60))

    # The first message asks, and goes once allowed.
    send(j, "Make a short video")
    j.click(j.find("push button", "Allow"))
    j.wait_for(lambda: len(messages(j)) == 1, "the message to reach the AI")

    # Sharing turned off in the account sheet.
    j.key("ctrl+comma")
    j.wait_for_text("On: AI can edit your videos")
    j.click(j.find("push button", "Turn off"))
    j.wait_for_text("Off: asked when you use AI")
    assert not j.find_all("push button", "Turn off"), "the card still offers to turn sharing off"
    j.click(j.find("push button", "Done"))

    # The next message asks again; "Not now" keeps it here.
    send(j, "Now make it shorter")
    j.click(j.find("push button", "Not now"))
    assert len(messages(j)) == 1, messages(j)
    j.quit()
