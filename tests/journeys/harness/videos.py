"""The person's videos as journeys make and read them."""

import datetime
import json
import os


def days_ago(days):
    """The time `days` days ago, as the project files write times."""
    then = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(days=days)
    return then.strftime("%Y-%m-%dT%H:%M:%SZ")


def make_video(j, title, name="p1700000000", updated="2026-12-01T10:00:00Z"):
    """A video of the person's, without media, titled `title` and last changed at `updated`; returns its
    folder."""
    folder = os.path.join(j.projects, name)
    os.makedirs(folder)
    with open(os.path.join(folder, "project.json"), "w") as f:
        json.dump({"title": title, "created": "2026-12-01T10:00:00Z", "updated": updated}, f)
    return folder


def settings_of(folder):
    """The video settings its project file holds now."""
    with open(os.path.join(folder, "project.json")) as f:
        return json.load(f).get("settings") or {}


def picker_card(j, title):
    """The video's card in the video picker, not its row in the sidebar behind the sheet (the rightmost of
    the two); nothing while the picker does not show it."""
    found = [c for c in j.find_all(None, title) if "menu" not in c.role]
    return max(found, key=lambda c: c.extents()[0]) if len(found) >= 2 else None
