#!/usr/bin/python3
# The local connection: switched on in the account sheet, its command copied ("Copy for Claude Code") and pasted
# where a person would read it; the official MCP client connects with the address and key of that command,
# lists the tools and sets an edit of a video, which reaches the video's folder. A new key refuses the old one,
# and switched off, the port closes at once.
import json
import os
import re
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Journey  # noqa: E402
from harness.people import returning_person  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CLIENT = os.path.join(ROOT, "tests", "app", "link", "mcp-client", "client.cjs")
CLIENT_MODULES = os.path.join(ROOT, "build", "node", "mcp-client", "node_modules")


def mcp_client(url, key, calls):
    """The official MCP client, as a command-line assistant runs it: (exit status, its answer, its errors)."""
    run = subprocess.run(["node", CLIENT, url, key, json.dumps(calls)], capture_output=True, text=True,
                         timeout=120, env=dict(os.environ, NODE_PATH=CLIENT_MODULES))
    answer = json.loads(run.stdout) if run.returncode == 0 and run.stdout.strip() else None
    return run.returncode, answer, run.stderr


def free_port():
    """A port nobody holds now: the program's endpoint takes it instead of the usual one, which another Kestro
    on this machine may hold."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_open(port):
    with socket.socket() as s:
        s.settimeout(2)
        return s.connect_ex(("127.0.0.1", port)) == 0


assert os.path.isdir(os.path.join(CLIENT_MODULES, "@modelcontextprotocol", "sdk")), \
    "the MCP client is missing: run scripts/setup"


with Journey("local_connection") as j:
    port = free_port()
    returning_person(j, "lu@example.com", "Lu", "-localConnectionPort", str(port))

    # A video to edit.
    j.click(j.find("push button", "New video", timeout=60))
    project = j.wait_for(lambda: [n for n in os.listdir(j.projects)
                                  if os.path.isfile(os.path.join(j.projects, n, "project.json"))],
                         "the new video's folder", timeout=30)[0]
    j.click(j.find("push button", "Chat with Claude", timeout=60))
    message = j.find("text", "Message")

    # Switched on: running at its address.
    j.key("ctrl+comma")
    switch = j.find(None, "Let Claude on this computer control Kestro")
    j.click(switch)
    j.wait_for_text("On at http://127.0.0.1:%d/mcp" % port)
    assert port_open(port)
    j.check_names("the account sheet with the local connection on")

    # The command on the clipboard, pasted into the chat's field to read it.
    j.click(j.find("push button", "Copy for Claude Code"))
    j.find("push button", "Copied")
    j.click(j.find("push button", "Done"))
    j.click(message)
    j.key("ctrl+v")
    command = j.wait_for(lambda: re.match(
        r'^claude mcp add --transport http kestrune-mac (http://127\.0\.0\.1:%d/mcp) ' % port +
        r'--header "Authorization: Bearer (kvml_[A-Za-z0-9_-]{43})"$', message.text), "the pasted command")
    url, key = command.group(1), command.group(2)
    j.key("ctrl+a", "BackSpace")

    # The assistant lists the tools and sets an edit of the video.
    document = {"pieces": [], "note": "from the terminal"}
    status, answer, errors = mcp_client(url, key, [["set_edit", {"project": project, "document": document}]])
    assert status == 0, errors
    assert "set_edit" in answer["tools"] and "get_frames" in answer["tools"], answer["tools"]
    assert answer["results"][0]["content"][0]["text"] == "Saved the edit of %s." % project, answer["results"]
    edit = os.path.join(j.projects, project, "edit.json")
    j.wait_for(lambda: os.path.isfile(edit) and j.read_json(edit).get("note") == "from the terminal",
               "the edit in the video's folder")

    # A new key: the copied one is refused.
    j.key("ctrl+comma")
    j.click(j.find("push button", "New key"))
    status, _, errors = mcp_client(url, key, [])
    assert status != 0 and "Wrong or missing key" in errors, errors

    # Off: the port closes at once.
    j.click(switch)
    j.wait_for(lambda: not port_open(port), "the port to close", timeout=5)
    j.click(j.find("push button", "Done"))
    j.quit()
