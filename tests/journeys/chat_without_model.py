#!/usr/bin/python3
# The chat on a server without a model service: the message goes, and the chat says once, in words for a
# person, that the AI isn't available there and what still works; no card offers to try again, and the account
# sheet no longer says that the built-in assistant works.
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Journey  # noqa: E402
from harness.people import returning_person  # noqa: E402

SAID = ("The AI isn't available on this server. You can still make this video through the projects folder or "
        "with Claude on this computer, and edit it by hand.")

with Journey("chat_without_model") as j:
    returning_person(j, "mo@example.com", "Mo")
    j.click(j.find("push button", "New video", timeout=60))
    j.click(j.find("push button", "Chat with Claude", timeout=60))
    j.fill(j.find("text", "Message"), "Make a short video")
    j.click(j.find("push button", "Send"))
    j.click(j.find("push button", "Allow"))
    j.wait_for_text(SAID, timeout=60)
    j.wait_for(lambda: not j.find_all("push button", "Stop"), "the turn to end")
    texts = j.texts()
    assert texts.count(SAID) == 1, texts
    # Nothing of the server operator's words, and no card that offers what can't work.
    for words in ("kestrune-server", "KESTRUNE_MODEL", "Something went wrong", "couldn't finish"):
        assert not [t for t in texts if words in t], (words, texts)
    assert not j.find_all("push button", "Try again"), texts

    # The account sheet no longer says that the built-in assistant works here.
    j.key("ctrl+comma")
    j.wait_for_text("Add Kestro as a connector in the Claude or ChatGPT app.")
    assert not [t for t in j.texts() if "built-in Claude still works" in t], j.texts()
    j.quit()
