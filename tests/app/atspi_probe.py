"""Reads the accessibility bus as a screen reader does; run by test_atspi.py with the system's
Python (which has pyatspi), inside the test's desktop.

    atspi_probe.py tree APP_PID            the tree of the app's process(es), as JSON
    atspi_probe.py press APP_PID NAME      the default action of the first control of that name
    atspi_probe.py focus APP_PID NAME      the keyboard to the first control of that name
    atspi_probe.py listen APP_PID FILE     what a screen reader is told, one JSON line per event
    atspi_probe.py controls APP_PID        every control and row now showing, with its place on
                                           the screen (and a text field's text), as JSON
    atspi_probe.py serve APP_PID           the same, one JSON line for each line read (so that a
                                           test that asks often starts one probe)
"""

import json
import os
import sys

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))
from desktop import process_tree  # noqa: E402

SKIPPED_ROLES = {"unknown", "redundant object"}


def applications(pids):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() in pids:
                yield app
        except Exception:  # an application that left the bus meanwhile
            continue


def describe(node):
    entry = {"role": node.getRoleName(), "name": node.name or ""}
    try:
        value = node.queryValue()
        entry["value"] = value.currentValue
    except NotImplementedError:
        pass
    if entry["role"] in ("status bar", "notification", "paragraph", "heading", "section"):
        try:
            text = node.queryText()
            entry["text"] = text.getText(0, -1)
        except NotImplementedError:
            pass
    states = node.getState()
    for state, label in ((pyatspi.STATE_FOCUSED, "focused"), (pyatspi.STATE_INVALID_ENTRY, "invalid"),
                         (pyatspi.STATE_PRESSED, "pressed"), (pyatspi.STATE_ACTIVE, "active")):
        if states.contains(state):
            entry.setdefault("states", []).append(label)
    return entry


def children_of(node):
    """The node's children that are still there: the page redraws, and a process of the web
    view's can leave the bus, while the tree is read; the caller asks again."""
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            yield child


def walk(node, depth=0):
    entry = describe(node)
    if depth < 40:
        children = []
        for child in children_of(node):
            try:
                children.append(walk(child, depth + 1))
            except Exception:
                continue
        if children:
            entry["children"] = children
    return entry


def find(node, name, depth=0):
    if node.name == name and depth > 0:
        return node
    if depth >= 40:
        return None
    for child in children_of(node):
        try:
            found = find(child, name, depth + 1)
        except Exception:
            continue
        if found is not None:
            return found
    return None


CONTROL_ROLES = {"push button", "toggle button", "entry", "password text", "list item", "check box", "link"}
# Nothing is clicked inside these: their children are not asked for, which each costs a call on the bus.
LEAF_ROLES = CONTROL_ROLES - {"list item"} | {"heading", "paragraph", "image", "label", "static", "progress bar",
                                            "status bar", "text"}


def extents(node):
    """Where the node is drawn, in screen pixels; None when it is not on the screen."""
    try:
        box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    except Exception:
        return None
    if box.width <= 0 or box.height <= 0:
        return None
    return {"x": box.x, "y": box.y, "width": box.width, "height": box.height}


def field_text(node, role):
    """What a text field holds (a password field: its masked characters), for a typist to check."""
    if role not in ("entry", "password text"):
        return {}
    try:
        return {"text": node.queryText().getText(0, -1)}
    except Exception:
        return {}


def controls(node, row="", depth=0):
    """The controls below the node, each with its role, name, place and the row (list item) it is in."""
    found = []
    if depth >= 40:
        return found
    for child in children_of(node):
        try:
            role = child.getRoleName()
            name = child.name or ""
            if role in CONTROL_ROLES:
                place = extents(child)
                if place is not None:
                    found.append({"role": role, "name": name, "row": row, **place, **field_text(child, role)})
            if role not in LEAF_ROLES:
                found += controls(child, name if role == "list item" else row, depth + 1)
        except Exception:  # a node the page redrew meanwhile
            continue
    return found


def all_controls(pids):
    found = []
    for app in applications(pids):
        try:
            found += controls(app)
        except Exception:  # an application that left the bus meanwhile
            continue
    return found


def listen(pids, path):
    out = open(path, "a", buffering=1)

    def heard(event):
        try:
            source = event.source
            if source.get_process_id() not in pids and source.getApplication().get_process_id() not in pids:
                return
            attributes = dict(a.split(":", 1) for a in source.getAttributes() if ":" in a)
            live = attributes.get("container-live") or attributes.get("live") or ""
            text = event.any_data if isinstance(event.any_data, str) else ""
            # A live region's news comes as a child added to it; what is spoken is that child's text.
            if not text and event.type.startswith("object:children-changed:add") and event.any_data is not None:
                try:
                    added = event.any_data.queryText()
                    text = added.getText(0, -1)
                except Exception:
                    text = event.any_data.name or ""
            out.write(json.dumps({"type": event.type, "role": source.getRoleName(), "name": source.name or "",
                                  "live": live, "text": text}) + "\n")
        except Exception as e:  # a node gone before it was read
            out.write(json.dumps({"type": event.type, "error": str(e)}) + "\n")

    for kind in ("object:text-changed:insert", "object:children-changed:add", "object:state-changed:focused",
                 "object:property-change:accessible-name", "window:activate", "object:announcement"):
        pyatspi.Registry.registerEventListener(heard, kind)
    out.write(json.dumps({"type": "listening"}) + "\n")
    pyatspi.Registry.start()


def main():
    command, pids = sys.argv[1], process_tree(int(sys.argv[2]))
    if command == "tree":
        trees = []
        for app in applications(pids):
            try:
                trees.append(walk(app))
            except Exception:  # an application that left the bus meanwhile
                continue
        print(json.dumps(trees))
    elif command == "press":
        for app in applications(pids):
            node = find(app, sys.argv[3])
            if node is not None:
                node.queryAction().doAction(0)
                print("pressed")
                return
        print("none")
    elif command == "focus":
        for app in applications(pids):
            node = find(app, sys.argv[3])
            if node is not None and node.queryComponent().grabFocus():
                print("focused")
                return
        print("none")
    elif command == "listen":
        listen(pids, sys.argv[3])
    elif command == "controls":
        print(json.dumps(all_controls(pids)))
    elif command == "serve":
        for _ in sys.stdin:
            print(json.dumps(all_controls(process_tree(int(sys.argv[2])))), flush=True)


if __name__ == "__main__":
    main()
