#!/usr/bin/python3
# First start: a new person signs in by email (Return submits), gives a first name, goes through the tour and
# lands on the home screen; the stand-in server saw the sign-in.
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Journey  # noqa: E402

with Journey("first_start") as j:
    j.start_server()
    j.start_program()

    j.fill(j.find("text", "Email"), "ana@example.com")
    j.fill(j.find("password text"), "six-or-more")
    j.key("Return")

    # The first-run screens: the name (Return goes on), then the tour's pages.
    j.fill(j.find("text", "First name", timeout=60), "Ana")
    j.key("Return")
    for _ in range(2):
        j.click(j.find("push button", "Next"))
    j.click(j.find("push button", "Look around first"))

    # The home screen.
    j.find("push button", "New video", timeout=60)
    j.find("push button", "Account")
    assert [r["body"]["email"] for r in j.received("/identity/v1/accounts:signInWithPassword")] == \
        ["ana@example.com"], j.received()
