#!/usr/bin/python3
# The projects folder: with a new video made in the app, the folder has the edit guide of the server; an
# outside tool writes the project's first edit.json and it is applied; a bad edit is set aside with the
# reason and the good edit stays.
import glob
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Journey  # noqa: E402

GOOD = {"version": 1, "pieces": [{"clip": "0001", "in": 0, "out": 1.5}]}

with Journey("projects_folder") as j:
    j.start_server()
    j.start_program()
    j.sign_in()

    guide = os.path.join(j.projects, "EDIT-GUIDE.md")
    j.wait_for(lambda: os.path.exists(guide), "EDIT-GUIDE.md in the projects folder", timeout=60)
    assert "The edit document (`edit.json`)" in open(guide).read()

    j.click(j.find("push button", "New video"))
    project = j.wait_for(lambda: (glob.glob(os.path.join(j.projects, "*", "project.json")) or [None])[0],
                         "the new video's folder", timeout=60)
    folder = os.path.dirname(project)
    name = os.path.basename(folder)
    # The folder's index lists the project once the watch has seen it.
    readme = os.path.join(j.projects, "README.md")
    j.wait_for(lambda: os.path.exists(readme) and ("`%s`" % name) in open(readme).read(),
               "the project in the folder's README", timeout=60)

    def status():
        try:
            return j.read_json(os.path.join(folder, "edit-status.json"))
        except (FileNotFoundError, ValueError):
            return {}

    # The first edit of the project, from an outside tool.
    edit = os.path.join(folder, "edit.json")
    j.write_json(edit, GOOD)
    j.wait_for(lambda: status().get("state") == "applied", "the first edit applied", timeout=60)
    sent = [r for r in j.received("/mcp") if r.get("tool") == "set_edit"]
    assert [r["arguments"]["document"] for r in sent] == [GOOD], sent
    assert sent[0]["arguments"]["project"] == name

    # A bad edit: set aside with the reason, and the good edit put back.
    with open(edit, "w") as f:
        f.write('{"version": 1, "pieces": [')
    j.wait_for(lambda: status().get("state") == "rejected", "the bad edit rejected", timeout=60)
    assert "valid JSON" in json.dumps(status()), status()
    assert open(os.path.join(folder, "edit.rejected.json")).read() == '{"version": 1, "pieces": ['
    j.wait_for(lambda: j.read_json(edit) == GOOD, "the good edit back in edit.json", timeout=30)
