#!/usr/bin/python3
# The developer screen's relay test: started with -dev, a signed-in person opens the connection settings,
# sees the relay address the program uses, presses Test relay, and reads the result line; the stand-in
# relay received the one fixed request of the test, for the small model with its answer limit. Then the
# keep-alive test from the screen's bar: a run in the control mode whose beats reach the relay's health
# check, stopped, with its log on disk.
import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Journey  # noqa: E402


def returning_person(j):
    """The settings of a person who has been through the first run before (that has its own journey)."""
    os.makedirs(os.path.join(j.config, "kestrune"))
    with open(os.path.join(j.config, "kestrune", "kestrune.conf"), "w") as f:
        f.write("[General]\nonboarded=true\nfirstName=Lu\n")


with Journey("developer_relay") as j:
    returning_person(j)
    server = j.start_server()
    j.start_program("-dev")
    j.fill(j.find("text", "Email"), "lu@example.com")
    j.fill(j.find("password text"), "six-or-more")
    j.key("Return")

    # The developer screen over the new video, and its connection settings.
    j.click(j.find("push button", "Relay", timeout=60))
    relay_url = j.find("text", "Relay URL")
    assert relay_url.text == server, (relay_url.text, server)
    j.click(j.find("push button", "Test relay"))

    # The stand-in has no model service behind it: its relay answers with an error event, which the test
    # reports after its request went out. A model service behind it would give the OK line instead.
    line = j.wait_for_text(re.compile(r"^(OK · first text \d+\.\d\d s · done \d+\.\d\d s|Failed: .+)$"), timeout=60)
    asked = j.wait_for(lambda: j.received("/v1/messages"), "the relay test's request", timeout=30)
    body = asked[0]["body"]
    assert body["model"] == "claude-haiku-5-5" and body["max_tokens"] == 400, body
    assert body["messages"][0]["role"] == "user", body
    assert "jump cut" in str(body["messages"][0]["content"]), body
    print("relay test:", line)

    j.click(j.find("push button", "Done"))

    # The keep-alive test, run in its control mode until its second beat, then stopped.
    j.click(j.find("push button", "Keep-alive test"))
    j.click(j.find("check box", "No PiP (control)"))
    j.click(j.find("push button", "Start test"))
    beat = j.wait_for_text(re.compile(r"^#([2-9]|[1-9]\d+) \w+ pip=false gpu=\S+ vision=\S+ net=200$"), timeout=90)
    print("keep-alive beat:", beat)
    j.click(j.find("push button", "Stop"))
    j.find("push button", "Start test")
    with open(os.path.join(j.data, "kestrune", "Documents", "keepalive.jsonl")) as f:
        lines = [json.loads(line) for line in f if line.strip()]
    assert lines[0]["event"] == "start" and lines[0]["mode"] == "nopip", lines[0]
    assert lines[-1]["event"] == "stop", lines[-1]
    assert [row["n"] for row in lines if "n" in row][:2] == [1, 2], lines
    assert j.received("/health"), "no health check reached the stand-in"
    j.click(j.find("push button", "Close"))
