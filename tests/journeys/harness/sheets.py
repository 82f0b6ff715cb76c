"""Sheets as journeys reach their controls."""


def in_view(j, role, name, over):
    """The control once it is inside the sheet's visible part, scrolling the column under `over` (a control of
    that column) down as a person does; the tree calls a clipped control showing."""
    sheet = j.find("dialog")
    x, y = over.center()

    def inside():
        sx, sy, sw, sh = sheet.extents()
        found = [c for c in j.find_all(role, name) if sy < c.center()[1] < sy + sh - 10]
        if not found:
            j._xdotool("mousemove", "--sync", x, y)
            j._xdotool("click", 5)
        return found[0] if found else None
    try:
        # (A program busy drawing a live preview answers the tree slowly: each look may take seconds.)
        return j.wait_for(inside, "%s %r in view" % (role, name), timeout=90)
    except Exception:
        print("journey: the sheet at %s; %s %r at %s" % (sheet.extents(), role, name,
                                                         [c.extents() for c in j.find_all(role, name)]), flush=True)
        raise
