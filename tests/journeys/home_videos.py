#!/usr/bin/python3
# The home screen with forty videos: the grid and the list each show them, a folder is a section of its own,
# the sort puts them in order, the search narrows them (and the folder's section with them), and a video is
# renamed and deleted from the keyboard.
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Journey  # noqa: E402
from harness.people import returning_person  # noqa: E402

with Journey("home_videos") as j:
    # Forty videos on disk, as earlier runs left them; two of them in the folder "Trips".
    titles = ["Video %d" % n for n in range(1, 39)] + ["Beach day", "Alpine hike"]
    names = []
    for n, title in enumerate(titles):
        name = "p17670000%02d" % n
        names.append(name)
        folder = os.path.join(j.projects, name)
        os.makedirs(folder)
        stamp = "2026-01-%02dT10:00:00Z" % (1 + n % 28)
        with open(os.path.join(folder, "project.json"), "w") as f:
            json.dump({"title": title, "created": stamp, "updated": stamp}, f)
    beach, alpine = names[-2], names[-1]
    with open(os.path.join(j.projects, "folders.json"), "w") as f:
        json.dump({"folders": [{"id": "f1", "name": "Trips"}],
                   "placement": {beach: "f1", alpine: "f1"}}, f)

    returning_person(j, "ana@example.com", "Ana")
    j.find("text", "Search 40 videos", timeout=60)

    def items(showing=True):
        # The browser's cards or rows: right of the sidebar, which lists the videos too.
        return {c.name: c for c in j.find_all("list item", showing=showing)
                if c.extents()[0] >= 250 and c.extents()[3] > 0}

    # The grid: a section for the folder, then the rest.
    j.find("filler", "Folder Trips")
    j.wait_for(lambda: {"Beach day", "Alpine hike", "Video 1", "Video 38"} <= set(items(showing=False)),
               "the grid's cards")
    j.check_names("the grid")

    # The list shows every video as a row of its own (the list was once blank).
    j.click(j.find("push button", "List"))

    def rows():
        shown = items()
        whole = len(shown) >= 5 and all(c.extents()[3] >= 60 for c in shown.values())
        return shown if whole and "Video 28" in shown else None
    row = j.wait_for(rows, "the list's rows, the newest among them")["Video 28"]
    assert row.description.startswith("No media · "), row.description
    j.check_names("the list")

    # The sort: the newest first, then by name (in the order of their numbers), below the folder's section.
    def order():
        shown = sorted(items().values(), key=lambda c: c.extents()[1])
        return [c.name for c in shown if c.name not in ("Beach day", "Alpine hike")]
    assert order()[0] == "Video 28", order()
    j.click(j.find("push button", "Sort"))
    j.choose("Name")
    j.wait_for(lambda: order()[:3] == ["Video 1", "Video 2", "Video 3"], "the rows in the order of their names")

    # The search keeps the folder's section only where a video in it matches.
    j.fill(j.find("text", "Search 40 videos"), "beach")
    j.wait_for(lambda: set(items()) == {"Beach day"}, "only the matching video")
    j.find("filler", "Folder Trips")

    # Rename from the keyboard: Tab to the row, F2, a new title, Return.
    def focus_row(title):
        def is_row(c):
            row = items().get(title)
            return row is not None and row.has("focused")
        j.tab_to(is_row, "the row %r" % title)
    focus_row("Beach day")
    j.key("F2")
    j.wait_for(lambda: any(c.has("focused") for c in j.find_all("text")), "the rename field")
    j.key("ctrl+a")
    j.type("Beach day, cut 2")
    j.key("Return")
    project = os.path.join(j.projects, beach, "project.json")
    j.wait_for(lambda: j.read_json(project)["title"] == "Beach day, cut 2", "the new title on disk")

    # Delete from the keyboard: Delete asks, Return on the focused Cancel keeps it, Tab and Return delete.
    j.fill(j.find("text", "Search 40 videos"), "alpine")
    j.wait_for(lambda: set(items()) == {"Alpine hike"}, "the video to delete")
    focus_row("Alpine hike")
    j.key("Delete")
    j.find("push button", "Cancel")
    j.key("Return")
    j.wait_for(lambda: not j.find_all("push button", "Delete video"), "the question gone")
    assert os.path.isdir(os.path.join(j.projects, alpine))
    focus_row("Alpine hike")
    j.key("Delete")
    j.find("push button", "Delete video")
    j.key("Tab")
    j.key("Return")
    j.wait_for(lambda: not os.path.exists(os.path.join(j.projects, alpine)), "the video deleted from disk")
