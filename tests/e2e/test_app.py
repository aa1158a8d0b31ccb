"""The whole app end to end: the built program in a real window with its real web view, against
the development account server, driven through the screen as a person would, and judged by what a
person could see (screenshots), find on disk (the plug-in folders) or read in the server's record."""

import json
import os
import plistlib
import shutil
import signal
import socket
import stat
import subprocess
import sys
import threading
import time
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
HARNESS = os.path.join(HERE, "..", "harness")
sys.path.insert(0, HARNESS)
sys.path.insert(0, HERE)
from desktop import Desktop, wait_until  # noqa: E402
from devserver import DEMO_EMAIL, DEMO_PASSWORD, DevServer  # noqa: E402
import layout as L  # noqa: E402

APP = os.environ["BREVATON_APP"]
SERVER = os.environ["BREVATON_DEVSERVER"]
SHOTS = os.path.join(os.environ.get("BREVATON_SHOTS", "/tmp"), "e2e")
TITLE = os.environ["BREVATON_APP_NAME"]
# Reads the window's controls from the accessibility bus, with the system's Python (which has pyatspi).
PROBE = os.path.join(HERE, "..", "app", "atspi_probe.py")
SYSTEM_PYTHON = "/usr/bin/python3"

NAMES = {"brevaton-master": "Brevaton Master", "brevaton-dyneq": "Brevaton DynEQ",
         "brevaton-strip": "Brevaton Strip", "tarvo-verb": "Tarvo Verb", "tarvo-delay": "Tarvo Delay"}
INITIAL = {"brevaton-master": "2.4.1", "brevaton-dyneq": "1.8.0", "brevaton-strip": "1.3.2",
           "tarvo-verb": "3.1.0", "tarvo-delay": "2.2.1"}
MB = 1000 * 1000

# Stands in for the desktop's document opener: records what it was asked to open.
OPENER = """#!/bin/sh
printf '%s\\n' "$*" >> "$BREVATON_OPENED"
"""


# Stands in for the desktop's administrator prompt (as /usr/bin/pkexec, inside the app's own mount
# namespace): records each time it is asked, then runs the command as the administrator would.
ELEVATION = """#!/bin/sh
printf '%s\\t' "$@" >> {record}
printf '\\n' >> {record}
exec "$@"
"""


class LaterServer:
    """A loopback port where nothing listens (a connection there is refused at once) until `reach`
    relays it to the development server, as a network that comes back."""

    def __init__(self, target):
        self.target = int(target.rsplit(":", 1)[1])
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        self.port = probe.getsockname()[1]
        probe.close()
        self.origin = f"http://127.0.0.1:{self.port}"
        self.listener = None
        self.open = []

    def reach(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", self.port))
        self.listener.listen(16)
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            upstream = socket.create_connection(("127.0.0.1", self.target))
            self.open += [client, upstream]
            for source, sink in ((client, upstream), (upstream, client)):
                threading.Thread(target=self._pipe, args=(source, sink), daemon=True).start()

    @staticmethod
    def _pipe(source, sink):
        try:
            while data := source.recv(65536):
                sink.sendall(data)
        except OSError:
            pass
        finally:
            for end in (source, sink):
                try:
                    end.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def stop(self):
        """Refused again, and every connection relayed so far cut."""
        if self.listener:
            self.listener.close()
            self.listener = None
        for end in self.open:
            end.close()
        self.open = []


class App:
    """One run of the built program on a desktop, and the person in front of it."""

    def __init__(self, test, desktop, server, scenario):
        self.test, self.desktop, self.server, self.scenario = test, desktop, server, scenario
        # What the program is started through (a private mount namespace, for one scenario).
        self.through = []
        self.step = 0
        self.process = None
        self.window = None
        self.probe = None
        bin_dir = os.path.join(desktop.home, ".opener-bin")
        os.makedirs(bin_dir, exist_ok=True)
        opener = os.path.join(bin_dir, "xdg-open")
        with open(opener, "w") as f:
            f.write(OPENER)
        os.chmod(opener, 0o755)
        self.opened_record = os.path.join(desktop.home, ".opened")
        # The same stand-in as the desktop's default application for PDF documents.
        data, config = os.path.join(desktop.home, ".local", "share"), os.path.join(desktop.home, ".config")
        self.viewer_choice = os.path.join(config, "mimeapps.list")
        os.makedirs(os.path.join(data, "applications"), exist_ok=True)
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(data, "applications", "brevaton-stand-in-viewer.desktop"), "w") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName=Stand-in viewer\nExec={opener} %f\nMimeType=application/pdf;\n")
        with open(self.viewer_choice, "w") as f:
            f.write("[Default Applications]\napplication/pdf=brevaton-stand-in-viewer.desktop\n")
        self.log = os.path.join(SHOTS, f"{scenario}.log")
        self.env = {"BREVATON_API_ORIGIN": server.origin, "PATH": bin_dir + os.pathsep + os.environ["PATH"],
                    "BREVATON_OPENED": self.opened_record, "LANG": "pt_BR.UTF-8", "LANGUAGE": "pt_BR",
                    "XDG_DATA_HOME": data, "XDG_CONFIG_HOME": config}

    # -- the program ----------------------------------------------------------------------------
    def start(self):
        self.process = self.desktop.start(self.through + [APP], self.env, log=self.log)
        self.window = self.desktop.settled_window(TITLE, (L.WIDTH, L.HEIGHT))
        self.test.assertTrue(self.window, f"one window of 1280 x 762 (seen: {self.desktop.windows(TITLE)})")
        return self

    def quit(self):
        self.desktop.close(self.window)
        self.test.assertEqual(self.process.wait(timeout=20), 0, "closing the window ends the app")
        gone = wait_until(lambda: not self.desktop.marked_processes(exclude_helpers=True), timeout=15)
        self.test.assertTrue(gone, "no process of the app (nor its web view) is left behind")

    # -- looking --------------------------------------------------------------------------------
    def look(self, name=None):
        self.step += 1
        label = f"{self.step:02d}" + (f"-{name}" if name else "")
        path = os.path.join(SHOTS, f"{self.scenario}-{label}.png")
        return self.desktop.picture(path, self.window)

    def wait_for(self, what, condition, timeout=30):
        """Looks at the window until `condition(picture)` holds; fails with the last picture's path."""
        deadline = time.monotonic() + timeout
        while True:
            picture = self.look(what)
            if condition(picture):
                return picture
            if time.monotonic() > deadline:
                self.test.fail(f"not seen in time: {what} (last screenshot {picture.path})")
            os.remove(picture.path)
            self.step -= 1
            time.sleep(0.25)

    # -- acting ---------------------------------------------------------------------------------
    def controls(self):
        """The controls the window shows now, as its accessibility tree places them on the screen."""
        if self.probe is None or self.probe.poll() is not None or self.probe.args[-1] != str(self.process.pid):
            if self.probe is not None and self.probe.poll() is None:
                self.probe.kill()
            self.probe = subprocess.Popen([SYSTEM_PYTHON, PROBE, "serve", str(self.process.pid)], env=self.desktop.env,
                                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                          text=True)
            self.desktop.processes.append(self.probe)
        self.probe.stdin.write("controls\n")
        self.probe.stdin.flush()
        line = self.probe.stdout.readline()
        return json.loads(line) if line.strip() else []

    def click(self, control, timeout=15):
        """Clicks the middle of the first control that `control` (see layout.py) accepts, once the
        window shows one."""
        deadline = time.monotonic() + timeout
        while not (found := [c for c in self.controls() if control(c)]):
            if time.monotonic() > deadline:
                self.test.fail(f"no such control on the screen; it shows {[(c['role'], c['name']) for c in self.controls()]}")
            time.sleep(0.2)
        place = found[0]
        self.desktop.click(round(place["x"] + place["width"] / 2), round(place["y"] + place["height"] / 2))

    def type_into(self, field, text, tries=3):
        """Replaces what the field holds with `text`, and waits until the field holds it. Under load
        the web view can take a key after the click that follows it, into the next field, or lose
        it: the next step waits for the whole text, and a text that did not arrive is typed again."""
        def holds(control):
            held = control.get("text")
            if control["role"] == "password text":  # its characters masked: their number
                return held is not None and len(held) == len(text)
            return held == text

        for _ in range(tries):
            self.click(field)
            self.desktop.key("ctrl+a")
            self.desktop.type(text)
            if wait_until(lambda: any(field(c) and holds(c) for c in self.controls()), timeout=5, step=0.05):
                return
        self.test.fail(f"typed {text!r} {tries} times; the field holds {[c.get('text') for c in self.controls() if field(c)]}")

    def sign_in(self, email=DEMO_EMAIL, password=DEMO_PASSWORD):
        self.type_into(L.EMAIL_FIELD, email)
        self.type_into(L.PASSWORD_FIELD, password)
        self.click(L.SIGN_IN_BUTTON)


# -- what a person sees -------------------------------------------------------------------------
def mark(picture, plugin, colour):
    """Whether the row's round status mark has the colour (a 7 x 7 disc: at least 20 pixels)."""
    y = L.rows()[0][plugin]
    return picture.count(colour, L.MARK_X - 6, y - 6, L.MARK_X + 7, y + 7, tolerance=14) >= 20


def marks(picture):
    """Each row's mark colour by name, or None where no mark is seen."""
    found = {}
    for plugin in L.PLUGINS:
        found[plugin] = next((name for name, colour in (("ok", L.OK), ("av", L.VINHO), ("none", L.CINZA2))
                              if mark(picture, plugin, colour)), None)
    return found


def bar_share(picture, plugin):
    """The filled share of the row's progress bar, or None where no share is drawn: no bar, or the
    bar of a download whose length is not known yet (a 30 % segment that moves to and fro) while
    the segment is away from the left end."""
    y = L.rows()[0][plugin] + L.BAR_BELOW_CENTRE
    right = L.BAR_LEFT + L.BAR_WIDTH
    filled = picture.count(L.VINHO, L.BAR_LEFT, y, right, y + 1, tolerance=20)
    track = picture.count(L.BAR_TRACK, L.BAR_LEFT, y, right, y + 1, tolerance=4)
    if filled + track < L.BAR_WIDTH - 6:
        return None
    from_left = picture.count(L.VINHO, L.BAR_LEFT, y, L.BAR_LEFT + 3, y + 1, tolerance=20) > 0
    if filled and not from_left:
        return None
    return filled / L.BAR_WIDTH


def sign_in_screen(picture):
    return (picture.count(L.PRIMARY, L.SIGN_IN_BUTTON_LEFT[0] - 8, L.SIGN_IN_BUTTON_LEFT[1] - 6,
                          L.SIGN_IN_BUTTON_LEFT[0] + 8, L.SIGN_IN_BUTTON_LEFT[1] + 6, tolerance=30) > 150
            and picture.distinct(*L.SHOWCASE) > 500)


def plugins_screen(picture):
    side_bar = picture.count(L.LADO, *L.SIDE_BAR_SAMPLE, L.SIDE_BAR_SAMPLE[0] + 10, L.SIDE_BAR_SAMPLE[1] + 10, 3) == 100
    return side_bar and all(marks(picture).values())


def tab_selected(picture, tab):
    """The current tab's lighter background, seen left of its label."""
    x, y = L.TAB[tab]
    return picture.count(L.SELECTED_TAB, 21, y - 5, 29, y + 5, tolerance=3) == 80


def badge(picture):
    return picture.count(L.VINHO, *L.BADGE_BOX, tolerance=14) > 150


def aviso(picture):
    x, y = L.AVISO_SAMPLE
    return picture.count(L.AVISO, x - 20, y - 3, x + 20, y + 3, tolerance=6) == 240


def aviso_text(picture):
    """The light pixels of the message box's text, as a set of positions (its shape)."""
    left, top, right, bottom = L.AVISO_TEXT
    return frozenset((x, y) for y in range(int(top), int(bottom)) for x in range(int(left), int(right))
                     if min(picture.pixel(x, y)) > 150)


def update_all_button(picture):
    x, y = L.HEADER_BUTTON_EDGE
    return picture.count(L.PRIMARY, x - 4, y - 6, x + 4, y + 6, tolerance=30) > 60


class EndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        os.makedirs(SHOTS, exist_ok=True)

    def setUp(self):
        scenario = self.id().rsplit(".", 1)[1].removeprefix("test_")
        for old in os.listdir(SHOTS):
            if old.startswith(scenario + "-") or old == scenario + ".log":
                os.remove(os.path.join(SHOTS, old))
        self.server = self.enterContext(DevServer(SERVER))
        self.desktop = self.enterContext(Desktop(1440, 900, keyring=True))
        # The harness keeps toolkits off the accessibility bus; the clicks find the controls there.
        self.desktop.env.pop("NO_AT_BRIDGE", None)
        self.home = self.desktop.home
        self.app = App(self, self.desktop, self.server, scenario)

    # -- the computer's side --------------------------------------------------------------------
    def bundle_version(self, plugin, kind):
        folder = {"component": "Components", "vst3": "VST3"}[kind]
        plist = os.path.join(self.home, "Library", "Audio", "Plug-Ins", folder,
                             f"{NAMES[plugin]}.{kind}", "Contents", "Info.plist")
        if not os.path.isfile(plist):
            return None
        with open(plist, "rb") as f:
            return plistlib.load(f).get("CFBundleShortVersionString")

    def versions_on_disk(self, plugin):
        return self.bundle_version(plugin, "component"), self.bundle_version(plugin, "vst3")

    def support(self, *parts):
        return os.path.join(self.home, "Library", "Application Support", "Brevaton Audio", *parts)

    def downloads_of(self, since, plugin=None):
        return [r for r in self.server.requests(since) if r["path"].startswith("/v1/download/")
                and (plugin is None or r["path"].startswith(f"/v1/download/{plugin}/"))]

    def place_old_version(self, plugin, version="1.0.0"):
        """Bundles of an older version in the person's plug-in folders, as an earlier install left them."""
        for kind, folder in (("component", "Components"), ("vst3", "VST3")):
            contents = os.path.join(self.home, "Library", "Audio", "Plug-Ins", folder, f"{NAMES[plugin]}.{kind}", "Contents")
            os.makedirs(contents, exist_ok=True)
            with open(os.path.join(contents, "Info.plist"), "wb") as f:
                plistlib.dump({"CFBundleShortVersionString": version}, f)

    def leftovers(self, *folder):
        path = self.support(*folder)
        return sorted(os.listdir(path)) if os.path.isdir(path) else []

    def expect_nothing_left(self):
        self.assertEqual(self.leftovers("downloads"), [], "no package and no .part is left")
        self.assertEqual([n for n in self.leftovers("staging") if n != "trash"], [], "no batch folder is left")
        self.assertEqual(self.leftovers("staging", "trash"), [], "nothing is left in the trash")

    def watch_bar(self, plugin, until, name, timeout=60):
        """Looks at the row until its bar's share reaches `until`; keeps the look nearest 40 % as
        `name` and returns every share seen, in order, from the first that cannot be the bar of a
        length not known yet (a 30 % segment moving to and fro) on: one below 20 % or above 36 %.
        Under load the first look can come late, past the segment's share."""
        app = self.app
        shares, kept = [], None
        deadline = time.monotonic() + timeout
        while True:
            picture = app.look(name)
            share = bar_share(picture, plugin)
            if share is not None and not shares and 0.2 <= share <= 0.36:
                share = None
            if share is not None:
                shares.append(share)
            if time.monotonic() > deadline:
                self.fail(f"the bar did not reach {until:.0%}: {[round(s, 2) for s in shares]} "
                          f"(last screenshot {picture.path})")
            if share is not None and (kept is None or abs(share - 0.4) < abs(kept[0] - 0.4)):
                if kept:
                    os.remove(kept[1])
                kept = (share, picture.path)
            else:
                os.remove(picture.path)
                app.step -= 1
            if share is not None and share >= until:
                return shares
            time.sleep(0.1)

    def token(self):
        out = self.desktop.run(["secret-tool", "lookup", "service", TITLE, "account", "session"],
                               check=False).stdout
        return out.strip()

    # -- common roads ---------------------------------------------------------------------------
    def start_signed_in(self):
        app = self.app.start()
        app.wait_for("sign-in", sign_in_screen)
        app.sign_in()
        return app.wait_for("plugins", plugins_screen)

    def install_row(self, plugin):
        app = self.app
        app.click(L.row_action(plugin))
        wait_until(lambda: self.versions_on_disk(plugin) == (INITIAL[plugin],) * 2, timeout=30)
        return app.wait_for(f"installed-{plugin}", lambda p: mark(p, plugin, L.OK))

    def offer_update(self, plugin, version):
        """The server's current version becomes `version`; the tab's data load shows the update."""
        self.server.set_version(plugin, version)
        self.app.click(L.tab("plugins"))
        return self.app.wait_for(f"update-{version}", lambda p: mark(p, plugin, L.VINHO))

    # -- scenarios ------------------------------------------------------------------------------
    def test_first_start_and_sign_in(self):
        app = self.app.start()
        first = app.wait_for("sign-in", sign_in_screen)
        self.assertGreater(self.desktop.colours(first.path), 1000, "the screen is drawn, not blank")
        self.assertGreater(first.distinct(*L.SHOWCASE), 500, "the showcase picture fills the right panel")
        self.assertFalse(plugins_screen(first))

        since = self.server.last()
        app.sign_in()
        shown = app.wait_for("plugins", plugins_screen)
        self.assertEqual(set(marks(shown).values()), {"none"}, "nine rows, nothing installed")
        _, below = L.rows()
        self.assertEqual(shown.count(L.FUNDO, L.CONTENT_LEFT, below + 2, L.CONTENT_RIGHT, below + 40, 3),
                         968 * 38, "nothing is drawn below the ninth row")
        self.assertFalse(badge(shown))
        self.assertFalse(update_all_button(shown))

        seen = [(r["method"], r["path"], r["status"]) for r in self.server.requests(since)]
        self.assertIn(("POST", "/v1/auth/login", 200), seen)
        for path in ("/v1/plugins", "/v1/account"):
            self.assertIn(("GET", path, 200), seen)
        self.assertEqual(self.token() != "", True, "the session token is in the Secret Service")

    def test_install_one_plugin(self):
        self.start_signed_in()
        since = self.server.last()
        shown = self.install_row("brevaton-master")

        self.assertEqual(self.versions_on_disk("brevaton-master"), ("2.4.1", "2.4.1"))
        rest = {p: m for p, m in marks(shown).items() if p != "brevaton-master"}
        self.assertEqual(set(rest.values()), {"none"}, "the other rows are unchanged")
        self.assertEqual([r["status"] for r in self.downloads_of(since)], [200])
        self.assertTrue(all(r["authorized"] for r in self.downloads_of(since)))

        downloads = self.support("downloads")
        self.assertEqual(os.listdir(downloads) if os.path.isdir(downloads) else [], [],
                         "no package is left behind")
        self.assertEqual(os.listdir(self.support("staging")), [], "the staging folder is left empty")

    def test_update_all(self):
        app = self.app
        self.start_signed_in()
        self.install_row("brevaton-master")
        self.install_row("tarvo-verb")
        self.server.set_version("brevaton-master", "2.5.0")
        self.server.set_version("tarvo-verb", "3.2.0")

        app.click(L.tab("plugins"))
        shown = app.wait_for("two-updates", lambda p: badge(p) and mark(p, "tarvo-verb", L.VINHO))
        self.assertEqual([p for p, m in marks(shown).items() if m == "av"], ["brevaton-master", "tarvo-verb"],
                         "the badge counts the two rows with an update")
        self.assertTrue(update_all_button(shown))

        # One install call for the whole list: the second package answering 503 does not stop the
        # first, which is placed; the failed one keeps its old version and is named.
        since = self.server.last()
        self.server.fault("tarvo-verb", "unavailable")
        app.click(L.UPDATE_ALL)
        wait_until(lambda: len(self.downloads_of(since, "tarvo-verb")) == 1, timeout=30)
        failed = app.wait_for("one-of-two-failed", aviso)
        # The first made from the package its install kept: ranges only.
        self.assertEqual({r["status"] for r in self.downloads_of(since, "brevaton-master")}, {206})
        self.assertEqual([r["status"] for r in self.downloads_of(since, "tarvo-verb")], [503])
        self.assertEqual(self.versions_on_disk("brevaton-master"), ("2.5.0", "2.5.0"))
        self.assertEqual(self.versions_on_disk("tarvo-verb"), ("3.1.0", "3.1.0"))
        self.assertTrue(badge(failed), "one update is still there")
        self.expect_nothing_left()

        # Update all again finishes the one that failed, and only that one is asked for.
        since = self.server.last()
        app.click(L.UPDATE_ALL)
        wait_until(lambda: self.versions_on_disk("tarvo-verb") == ("3.2.0",) * 2, timeout=40)
        self.assertEqual(self.versions_on_disk("brevaton-master"), ("2.5.0", "2.5.0"))
        self.assertEqual(self.versions_on_disk("tarvo-verb"), ("3.2.0", "3.2.0"))
        done = app.wait_for("updated", lambda p: not badge(p) and not aviso(p) and mark(p, "tarvo-verb", L.OK))
        self.assertEqual([p for p, m in marks(done).items() if m == "ok"], ["brevaton-master", "tarvo-verb"])
        self.assertFalse(update_all_button(done))
        record = {(r["method"], r["path"], r["status"]) for r in self.server.requests(since)}
        self.assertEqual(record, {("GET", "/v1/download/tarvo-verb/mac", 206)},
                         "the one that failed, and nothing else, made from its kept package")

    def test_an_update_fetches_only_what_changed(self):
        # Releases whose resources stay and whose binaries change, 1 MB in each bundle.
        size, binaries = 24 * MB, 1 * MB
        self.server.package_size("tarvo-verb", size, binaries)
        app = self.app
        self.start_signed_in()
        self.install_row("tarvo-verb")
        self.offer_update("tarvo-verb", "3.2.0")

        since = self.server.last()
        app.click(L.UPDATE_ALL)
        wait_until(lambda: self.versions_on_disk("tarvo-verb") == ("3.2.0",) * 2, timeout=40)
        app.wait_for("updated-from-kept", lambda p: mark(p, "tarvo-verb", L.OK))

        # Ranges only: the tail with the directory, then the two binaries and the version records.
        asked = self.downloads_of(since, "tarvo-verb")
        self.assertEqual({r["status"] for r in asked}, {206})
        self.assertTrue(all(r["range"].startswith("bytes=") for r in asked), asked)
        sent = sum(r["length"] for r in asked)
        self.assertGreaterEqual(sent, 2 * binaries)
        self.assertLess(sent, 2 * binaries + 300 * 1024, f"{len(asked)} ranges of a {size} byte package")
        self.expect_nothing_left()

    def test_open_manual(self):
        app = self.app
        self.start_signed_in()
        self.install_row("tarvo-delay")

        app.click(L.row_manual("tarvo-delay"))
        cached = self.support("manuals", "Manual Tarvo.pdf")
        opened = wait_until(lambda: self.opened(), timeout=20)
        self.assertEqual(opened, [cached], "the cached manual is handed to the desktop's opener")
        with open(cached, "rb") as f:
            self.assertEqual(f.read(5), b"%PDF-")
        self.assertEqual([r["status"] for r in self.server.requests() if r["path"] == "/v1/manual/tarvo"], [200])

        self.server.stop()
        os.remove(app.opened_record)
        app.click(L.row_manual("tarvo-delay"))
        self.assertEqual(wait_until(lambda: self.opened(), timeout=30), [cached],
                         "with the server gone the cached copy still opens")
        shown = app.look("offline-manual")
        self.assertFalse(aviso(shown), "no message when the cached copy opened")

    def test_a_manual_with_no_viewer_says_so(self):
        app = self.app
        os.remove(app.viewer_choice)
        self.start_signed_in()
        self.install_row("tarvo-delay")
        app.click(L.row_manual("tarvo-delay"))
        shown = app.wait_for("no-viewer", aviso, timeout=30)
        self.assertTrue(os.path.isfile(self.support("manuals", "Manual Tarvo.pdf")), "the manual is kept")
        self.assertEqual(self.opened(), [], "nothing else is tried in the viewer's place")
        self.assertTrue(plugins_screen(shown), "the rows stay where they were")
        # No file manager on this desktop's bus: the folder, as the desktop opens folders.
        app.click(L.button("Mostrar na pasta"))
        app.wait_for("folder-shown", lambda p: not aviso(p))
        self.assertEqual(wait_until(lambda: self.opened(), timeout=10), [os.path.dirname(self.support("manuals", "Manual Tarvo.pdf"))])

    def opened(self):
        try:
            with open(self.app.opened_record) as f:
                return [line.strip().strip('"') for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def test_session_survives_a_restart_until_sign_out(self):
        app = self.app
        self.start_signed_in()
        token = self.token()
        self.assertRegex(token, r"\S{16,}", "the session token is in the Secret Service")
        app.quit()

        since = self.server.last()
        app.start()
        app.wait_for("restarted", plugins_screen)
        record = self.server.requests(since)
        self.assertNotIn("/v1/auth/login", [r["path"] for r in record], "no new sign-in")
        loads = [r for r in record if r["method"] == "GET" and r["path"] in ("/v1/plugins", "/v1/account")]
        self.assertEqual(sorted(r["path"] for r in loads), ["/v1/account", "/v1/plugins"])
        self.assertTrue(all(r["authorized"] for r in loads), "the saved token is accepted")
        self.assertEqual(self.files_holding(token), [], "no file of the home folder holds the token")

        app.click(L.tab("conta"))
        app.wait_for("account", lambda p: tab_selected(p, "conta") and not plugins_screen(p))
        app.click(L.SIGN_OUT)
        app.wait_for("signed-out", sign_in_screen)
        self.assertEqual(wait_until(lambda: self.token() == "", timeout=10), True, "the token is forgotten")
        self.assertIn("/v1/auth/logout", [r["path"] for r in self.server.requests(since)])
        app.quit()

        app.start()
        shown = app.wait_for("sign-in-again", sign_in_screen)
        self.assertFalse(plugins_screen(shown))
        self.assertEqual(self.files_holding(token), [])

    def files_holding(self, token):
        needle = token.encode()
        found = []
        for root, dirs, files in os.walk(self.home):
            for name in files:
                path = os.path.join(root, name)
                try:
                    if not stat.S_ISREG(os.lstat(path).st_mode):
                        continue
                    with open(path, "rb") as f:
                        if needle in f.read():
                            found.append(path)
                except OSError:
                    continue
        return found

    def test_failures_shown_in_the_message_box(self):
        app = self.app
        self.start_signed_in()
        self.install_row("brevaton-dyneq")
        self.offer_update("brevaton-dyneq", "1.9.0")

        # The update is made from the package the install kept: a wrong claim fails it, and then
        # the whole download it gives way to (two answers with the fault); a 503 ends it at once.
        texts = []
        for fault, statuses in (("unavailable", [503]), ("wrong_digest", [206, 200])):
            since = self.server.last()
            self.server.fault("brevaton-dyneq", fault, count=len(statuses))
            app.click(L.row_action("brevaton-dyneq"))
            wait_until(lambda: self.downloads_of(since, "brevaton-dyneq"), timeout=20)
            shown = app.wait_for(f"{fault}", lambda p: aviso(p) and aviso_text(p) and aviso_text(p) not in texts
                                 and mark(p, "brevaton-dyneq", L.VINHO))
            texts.append(aviso_text(shown))
            self.assertEqual([r["status"] for r in self.downloads_of(since, "brevaton-dyneq")], statuses)
            self.assertEqual(self.versions_on_disk("brevaton-dyneq"), ("1.8.0", "1.8.0"),
                             "the old bundles stay in place")
            leftovers = os.listdir(self.support("downloads")) if os.path.isdir(self.support("downloads")) else []
            self.assertEqual(leftovers, [], "no broken package is kept")
        self.assertNotEqual(texts[0], texts[1], "the two failures read differently")

        # Once the server is sound again the update goes through and the box goes away.
        app.click(L.row_action("brevaton-dyneq"))
        wait_until(lambda: self.versions_on_disk("brevaton-dyneq") == ("1.9.0",) * 2, timeout=30)
        done = app.wait_for("recovered", lambda p: not aviso(p) and mark(p, "brevaton-dyneq", L.OK))
        self.assertEqual(self.versions_on_disk("brevaton-dyneq"), ("1.9.0", "1.9.0"))
        self.assertFalse(badge(done))

    def test_language_choice_survives_a_restart(self):
        app = self.app
        portuguese = self.start_signed_in()
        app.click(L.tab("ajustes"))
        app.wait_for("settings-pt", lambda p: tab_selected(p, "ajustes") and self.language_selected(p, "pt"))

        app.click(L.language_button("en"))
        app.wait_for("settings-en", lambda p: self.language_selected(p, "en"))
        language_file = self.support("language")
        self.assertEqual(wait_until(lambda: self.read(language_file) == "en", timeout=10), True,
                         "the choice is kept in the support folder")
        app.quit()

        since = self.server.last()
        app.start()
        english = app.wait_for("restarted-en", plugins_screen)
        title = (L.CONTENT_LEFT, 30, L.CONTENT_LEFT + 250, 60)
        self.assertNotEqual(self.shape(english, title), self.shape(portuguese, title),
                            "the plug-ins screen's title reads differently")
        languages = {r["language"] for r in self.server.requests(since) if r["path"] == "/v1/plugins"}
        self.assertTrue(languages and all(lang.startswith("en") for lang in languages), languages)
        app.click(L.tab("ajustes"))
        app.wait_for("settings-after-restart", lambda p: self.language_selected(p, "en"))

    def test_the_screens_at_400_percent(self):
        """Zoomed to 400 % from the keyboard, the page is laid out for 320 CSS pixels: every
        control the window shows lies within its width, in both languages, on every tab."""
        app = self.app
        self.start_signed_in()
        for _ in range(8):
            self.desktop.key("ctrl+equal")
            time.sleep(0.1)
        self.assertEqual(wait_until(lambda: self.read(self.support("zoom")) in ("4", "4.0"), timeout=10), True,
                         "the zoom is kept in the support folder")
        area = self.desktop.geometry(app.window)

        def within_the_window(what, shown):
            def fits(_):
                found = [c for c in app.controls() if c["role"] in L.BUTTONS]
                return any(shown(c) for c in found) and all(
                    area["x"] <= c["x"] and c["x"] + c["width"] <= area["x"] + L.WIDTH for c in found)
            app.wait_for(what, fits)

        # A tab's button is found by its name on the bus, wherever the bar over the screen puts it;
        # the page is scrolled back to its top first, as the bar scrolls away with the screen.
        screens = (("plugins", L.CHECK_FOR_UPDATES), ("account", L.SIGN_OUT), ("settings", L.language_button("en")))
        for lang, tabs in (("pt", ("Meus plugins", "Conta", "Configurações")), ("en", ("My plugins", "Account", "Settings"))):
            for (screen, shown), name in zip(screens, tabs):
                tab = lambda c, name=name: c["role"] in L.BUTTONS and c["name"].startswith(name)
                self.desktop.key("Home")
                self.assertTrue(wait_until(lambda: any(tab(c) and c["y"] >= area["y"] for c in app.controls()), timeout=10),
                                f"the tab {name} scrolled into the window")
                app.click(tab)
                within_the_window(f"{lang}-400-{screen}", shown)
            if lang == "pt":
                # The page scrolls the focused tab into view a frame after the click on it; a click
                # on English under load can land while the screen still moves, so it waits for
                # the button to stand still inside the window, and clicks again if it missed.
                english = L.language_button("en")
                def where():
                    return [(c["x"], c["y"]) for c in app.controls() if english(c)
                            and area["y"] <= c["y"] and c["y"] + c["height"] <= area["y"] + area["height"]]
                def settled():
                    first = where()
                    time.sleep(0.2)
                    return first != [] and first == where()
                chosen = False
                for _ in range(3):
                    wait_until(settled, timeout=5)
                    app.click(english)
                    if wait_until(lambda: self.read(self.support("language")) == "en", timeout=5):
                        chosen = True
                        break
                self.assertTrue(chosen, "English chosen at 400 %")

    @staticmethod
    def language_selected(picture, language):
        other = "pt" if language == "en" else "en"
        at = lambda lang: picture.count(L.SELECTED_LANGUAGE, L.settings_language_button(lang)[0] - 3,
                                        L.settings_language_button(lang)[1] - 9,
                                        L.settings_language_button(lang)[0] + 3,
                                        L.settings_language_button(lang)[1] - 6, tolerance=4)
        return at(language) >= 12 and at(other) == 0

    @staticmethod
    def shape(picture, box):
        left, top, right, bottom = box
        return frozenset((x, y) for y in range(top, bottom) for x in range(left, right)
                         if min(picture.pixel(x, y)) > 150)

    @staticmethod
    def read(path):
        try:
            with open(path) as f:
                return f.read().strip()
        except OSError:
            return None

    def start_slow_update(self, plugin, size, rate):
        """Signs in with an older version of `plugin` on disk and clicks its Update, the package
        `size` bytes long and every download at most `rate` bytes a second."""
        self.place_old_version(plugin)
        self.server.package_size(plugin, size)
        self.server.throttle(rate)
        self.start_signed_in()
        self.app.click(L.row_action(plugin))

    def close_mid_download(self):
        """Closes the window; the app must end by itself, in time and with status 0."""
        self.desktop.close(self.app.window)
        closed = time.monotonic()
        self.assertEqual(self.app.process.wait(timeout=20), 0, "the app ends normally, not killed")
        self.assertLess(time.monotonic() - closed, 5, "the transfer ends within the shutdown's wait")
        with open(self.app.log, errors="replace") as log:
            self.assertNotIn("killing thread", log.read())

    def test_progress_then_cancel_then_install_again(self):
        app = self.app
        plugin = "tarvo-verb"
        self.start_slow_update(plugin, 60 * MB, 5 * MB)
        shares = self.watch_bar(plugin, 0.55, "row-at-40", timeout=20)
        self.assertEqual(shares, sorted(shares), "the bar only grows")
        self.assertGreaterEqual(len({round(s, 2) for s in shares if 0 < s < 0.55}), 3, shares)
        self.assertTrue(any(0.3 <= s <= 0.5 for s in shares), f"a look at about 40 %: {shares}")

        since = self.server.last()
        app.click(L.row_cancel(plugin))
        cancelled = app.wait_for("cancelled", lambda p: bar_share(p, plugin) is None and mark(p, plugin, L.VINHO)
                                 and not aviso(p), timeout=15)
        self.assertEqual(self.versions_on_disk(plugin), ("1.0.0", "1.0.0"), "the old bundles stay")
        self.assertFalse(aviso(cancelled), "a cancel shows no message")
        wait_until(lambda: self.leftovers("downloads") == [], timeout=10)
        self.expect_nothing_left()
        self.assertEqual(self.downloads_of(since), [], "nothing was asked for again")

        self.server.throttle(0)
        app.click(L.row_action(plugin))
        wait_until(lambda: self.versions_on_disk(plugin) == (INITIAL[plugin],) * 2, timeout=60)
        app.wait_for("installed-after-cancel", lambda p: mark(p, plugin, L.OK) and bar_share(p, plugin) is None)
        self.expect_nothing_left()

    def test_pause_quit_start_again_and_resume(self):
        """Pause keeps what arrived; it outlasts quitting; the next start, in the other language,
        offers Resume, which asks the server for the rest only."""
        app = self.app
        plugin = "tarvo-verb"
        downloads = lambda: self.leftovers("downloads")
        kept = ["tarvo-verb-3.1.0.zip.part", "tarvo-verb-3.1.0.zip.part.resume", "tarvo-verb-3.1.0.zip.paused"]
        part = self.support("downloads", kept[0])
        self.start_slow_update(plugin, 60 * MB, 5 * MB)
        self.assertTrue(wait_until(lambda: os.path.isfile(part) and os.path.getsize(part) > 10 * MB, timeout=30),
                        "the download is under way")
        app.click(L.row_pause(plugin))
        resume = lambda: [c for c in app.controls() if L.row_resume(plugin)(c)]
        offered = wait_until(resume, timeout=15)
        self.assertEqual([c["name"] for c in offered], ["Retomar Tarvo Verb"])
        app.wait_for("paused", lambda p: mark(p, plugin, L.VINHO) and not aviso(p) and (bar_share(p, plugin) or 0) > 0.1)
        size = os.path.getsize(part)
        time.sleep(1)
        self.assertEqual(os.path.getsize(part), size, "nothing more arrives once paused")
        self.assertEqual(downloads(), kept)
        self.assertEqual(self.versions_on_disk(plugin), ("1.0.0", "1.0.0"), "the old bundles stay")
        app.quit()
        self.assertEqual(downloads(), kept, "quitting keeps what was paused")
        self.assertEqual(os.path.getsize(part), size)

        # Started again in English: the row is still paused at what it kept, with Resume.
        app.env.update({"LANG": "en_US.UTF-8", "LANGUAGE": "en"})
        app.start()
        app.wait_for("paused-after-a-new-start", lambda p: plugins_screen(p) and (bar_share(p, plugin) or 0) > 0.1)
        offered = wait_until(resume, timeout=15)
        self.assertEqual([c["name"] for c in offered], ["Resume Tarvo Verb"])
        self.assertEqual(downloads(), kept, "the start kept it")

        since = self.server.last()
        self.server.throttle(0)
        app.click(L.row_resume(plugin))
        wait_until(lambda: self.versions_on_disk(plugin) == (INITIAL[plugin],) * 2, timeout=60)
        app.wait_for("resumed", lambda p: mark(p, plugin, L.OK) and bar_share(p, plugin) is None and not aviso(p))
        self.assertEqual([r["status"] for r in self.downloads_of(since, plugin)], [206], "only the rest was asked for")
        self.expect_nothing_left()
        app.quit()

    def notifications(self):
        """A stand-in notification service on the test's session bus: returns a function that
        reads what it was sent (one record per notification) and one that clicks the last."""
        log = os.path.join(self.home, ".notifications")
        service = subprocess.Popen([SYSTEM_PYTHON, os.path.join(HARNESS, "notification_service.py"), log],
                                   env=self.desktop.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.desktop.processes.append(service)

        def sent():
            if not os.path.exists(log):
                return []
            with open(log) as f:
                return [json.loads(line) for line in f if line.strip()]

        self.assertTrue(wait_until(lambda: {"ready": True} in sent(), timeout=10), "the stand-in service owns its name")
        return (lambda: [r for r in sent() if "summary" in r]), (lambda: service.send_signal(signal.SIGUSR1))

    def test_an_installer_that_says_what_happens(self):
        """Sizes and speed during a throttled download and a notice once it ends in the background;
        a failure with Retry; a cut resumed by itself; Check for updates finding a new version."""
        app = self.app
        notified, click = self.notifications()
        self.server.package_size("tarvo-verb", 6 * MB)
        self.server.throttle(1500 * 1000)
        self.start_signed_in()
        app.click(L.row_action("tarvo-verb"))
        self.watch_bar("tarvo-verb", 0.3, "throttled-download")

        # Away from the window when the installation ends: the desktop is told.
        self.desktop.run(["xdotool", "windowminimize", "--sync", str(app.window)])
        self.server.throttle(0)
        wait_until(lambda: self.versions_on_disk("tarvo-verb") == (INITIAL["tarvo-verb"],) * 2, timeout=60)
        notes = wait_until(lambda: [n for n in notified() if n["summary"] == "Tarvo Verb instalado"], timeout=10)
        self.assertEqual(len(notes), 1, notified())
        # What was installed, with the app's icon and a default action: a click on it.
        self.assertEqual(notes[0]["body"], f"Já nas suas pastas de plugins: Tarvo Verb {INITIAL['tarvo-verb']}.")
        self.assertEqual(notes[0]["app"], TITLE)
        self.assertEqual(notes[0]["actions"], ["default", TITLE])
        self.assertEqual(notes[0]["image"], [128, 128])
        # The click brings the minimised window back, in front and with the keyboard.
        click()
        self.assertEqual(wait_until(lambda: self.desktop.active_window() == app.window, timeout=10), True,
                         "a click on the notification raises the window")
        app.wait_for("installed-in-the-background", lambda p: mark(p, "tarvo-verb", L.OK))

        # A failure names its plug-in (its row is as it was) and Retry goes on from there.
        since = self.server.last()
        self.server.fault("tarvo-delay", "unavailable")
        app.click(L.row_action("tarvo-delay"))
        app.wait_for("failure-with-retry", lambda p: aviso(p) and mark(p, "tarvo-delay", L.CINZA2))
        app.click(L.RETRY)
        wait_until(lambda: self.versions_on_disk("tarvo-delay") == (INITIAL["tarvo-delay"],) * 2, timeout=30)
        app.wait_for("retried", lambda p: not aviso(p) and mark(p, "tarvo-delay", L.OK))
        self.assertEqual([r["status"] for r in self.downloads_of(since, "tarvo-delay")], [503, 200])

        # A download the line cuts goes on by itself after a pause, from where it was.
        since = self.server.last()
        self.server.package_size("brevaton-strip", 3 * MB)
        self.server.throttle(1000 * 1000)
        self.server.call("POST", "/control/fault", {"plugin": "brevaton-strip", "fault": "cut", "after": 400000})
        app.click(L.row_action("brevaton-strip"))
        wait_until(lambda: self.downloads_of(since, "brevaton-strip"), timeout=20)
        # The cut comes after 0.4 s, then a pause of 1 s: the row says it is resuming.
        time.sleep(0.7)
        app.look("resuming")
        self.server.throttle(0)
        wait_until(lambda: self.versions_on_disk("brevaton-strip") == (INITIAL["brevaton-strip"],) * 2, timeout=40)
        self.assertEqual([r["status"] for r in self.downloads_of(since, "brevaton-strip")], [200, 206],
                         "asked again once, for the rest only, with no click")
        app.wait_for("resumed", lambda p: mark(p, "brevaton-strip", L.OK) and not aviso(p))
        self.expect_nothing_left()
        self.assertEqual([n["summary"] for n in notified()], ["Tarvo Verb instalado"],
                         "what ends while the window is in front is not told to the desktop")

        # Check for updates: the new version shows on its row and in the badge, nothing else moves.
        since = self.server.last()
        self.server.set_version("tarvo-verb", "3.2.0")
        app.click(L.CHECK_FOR_UPDATES)
        app.wait_for("check-for-updates", lambda p: mark(p, "tarvo-verb", L.VINHO) and badge(p))
        asked = [r["path"] for r in self.server.requests(since) if r["method"] == "GET" and r["path"].startswith("/v1/")]
        self.assertEqual(asked, ["/v1/plugins"], "only the list is asked for")

    def test_update_all_shows_where_it_stands(self):
        app = self.app
        plugins = ["brevaton-master", "brevaton-dyneq", "brevaton-strip", "tarvo-verb", "tarvo-delay"]
        for plugin in plugins:
            self.place_old_version(plugin)
            self.server.package_size(plugin, 8 * MB)
        self.server.throttle(per_connection=2 * MB)   # four seconds a package, as many at once as asked
        self.start_signed_in()
        middle = round(L.HEADER_BUTTON[1])
        label = lambda p: [p.pixel(x, y) for y in range(middle - 8, middle + 8)
                           for x in range(L.CONTENT_RIGHT - 300, L.CONTENT_RIGHT - 4)]
        shares = lambda p, which: [bar_share(p, plugin) or 0 for plugin in which]

        since = self.server.last()
        app.click(L.UPDATE_ALL)
        four = app.wait_for("update-all-four-at-once", lambda p: min(shares(p, plugins[:4])) > 0.1)
        self.assertIsNone(bar_share(four, plugins[4]), "the fifth waits for a free download")
        further = app.wait_for("update-all-counts-on", lambda p: min(shares(p, plugins[:4])) > 0.4)
        self.assertNotEqual(label(four), label(further), "the header follows the whole batch")

        # The fifth starts once one of the first four is in; those wait unpacked in staging.
        fifth = app.wait_for("update-all-fifth", lambda p: (bar_share(p, plugins[4]) or 0) > 0.05)
        self.assertEqual(sorted(r["path"] for r in self.downloads_of(since)),
                         sorted(f"/v1/download/{p}/mac" for p in plugins), "one download each")
        self.assertNotEqual(label(further), label(fifth))

        app.click(L.row_cancel(plugins[4]))
        cancelled = app.wait_for("update-all-cancelled", lambda p: update_all_button(p) and not aviso(p) and all(
            bar_share(p, plugin) is None and mark(p, plugin, L.VINHO) for plugin in plugins), timeout=15)
        self.assertTrue(badge(cancelled))
        for plugin in plugins:
            self.assertEqual(self.versions_on_disk(plugin), ("1.0.0", "1.0.0"), f"{plugin}: the old bundles stay whole")
        wait_until(lambda: self.leftovers("downloads") == [], timeout=10)
        self.expect_nothing_left()

        since = self.server.last()
        self.server.throttle(0)
        app.click(L.UPDATE_ALL)
        wait_until(lambda: all(self.versions_on_disk(p) == (INITIAL[p],) * 2 for p in plugins), timeout=90)
        done = app.wait_for("update-all-done", lambda p: all(mark(p, plugin, L.OK) for plugin in plugins))
        self.assertFalse(update_all_button(done))
        self.assertEqual(len(self.downloads_of(since)), len(plugins))
        self.expect_nothing_left()

    def test_closing_the_window_during_a_download(self):
        app = self.app
        plugin = "tarvo-verb"
        self.start_slow_update(plugin, 200 * MB, 2 * MB)
        part = self.support("downloads", "tarvo-verb-3.1.0.zip.part")
        self.assertTrue(wait_until(lambda: os.path.isfile(part) and os.path.getsize(part) > MB, timeout=30),
                        "the download is under way")
        app.look("closing-during-download")

        self.close_mid_download()
        self.assertEqual(self.versions_on_disk(plugin), ("1.0.0", "1.0.0"), "the old bundles stay")
        self.expect_nothing_left()

        app.start()
        shown = app.wait_for("restarted", plugins_screen)
        self.assertTrue(mark(shown, plugin, L.VINHO), "the old version is there and the update still offered")
        self.expect_nothing_left()
        app.quit()

    def test_closing_the_window_while_a_package_is_unpacked(self):
        app = self.app
        plugin = "tarvo-verb"
        self.place_old_version(plugin)
        self.server.package_size(plugin, 600 * MB)
        self.start_signed_in()
        app.click(L.row_action(plugin))

        def unpacking():
            for folder, _, files in os.walk(self.support("staging")):
                if any(os.path.getsize(os.path.join(folder, f)) > MB for f in files if os.path.isfile(os.path.join(folder, f))):
                    return True
            return False
        self.assertTrue(wait_until(unpacking, timeout=120, step=0.02), "the package is being unpacked")

        self.close_mid_download()
        versions = self.versions_on_disk(plugin)
        self.assertIn(versions, [("1.0.0", "1.0.0"), (INITIAL[plugin],) * 2], "whole bundles, the plug-in at one version")

        app.start()
        app.wait_for("restarted", plugins_screen)
        self.expect_nothing_left()
        self.assertEqual(self.leftovers("staging"), [], "not even the trash folder")
        app.quit()

    def test_closing_the_window_during_a_manuals_download(self):
        app = self.app
        plugin = "tarvo-delay"
        self.place_old_version(plugin, INITIAL[plugin])
        self.start_signed_in()
        self.server.throttle(100)   # the manual's thousand bytes take ten seconds

        app.click(L.row_manual(plugin))
        part = self.support("manuals", "tarvo.new.part")
        self.assertTrue(wait_until(lambda: os.path.isfile(part), timeout=30), "the manual is on its way")
        time.sleep(1)

        self.close_mid_download()
        self.assertEqual(self.leftovers("manuals"), [], "no .part and no half manual is kept")
        self.assertEqual(self.opened(), [], "nothing was opened")

    def test_a_windowless_jobs_change_shows_when_the_window_comes_back(self):
        app = self.app
        plugin = "tarvo-verb"
        self.place_old_version(plugin, INITIAL[plugin])
        self.start_signed_in()
        app.wait_for("installed-current", lambda p: mark(p, plugin, L.OK))

        # An older package, as the server made it, installed by the windowless mode from outside.
        self.server.set_version(plugin, "1.0.0")
        login = self.server.call("POST", "/v1/auth/login", {"email": DEMO_EMAIL, "password": DEMO_PASSWORD})
        request = urllib.request.Request(self.server.origin + f"/v1/download/{plugin}/mac",
                                         headers={"Authorization": "Bearer " + login["token"]})
        package = os.path.join(self.home, "tarvo-verb-1.0.0.zip")
        with urllib.request.urlopen(request, timeout=30) as response, open(package, "wb") as f:
            f.write(response.read())
        self.server.set_version(plugin, INITIAL[plugin])
        self.desktop.run(["xdotool", "windowminimize", "--sync", str(app.window)])
        job = subprocess.run([APP, "--install-file", package, plugin], env=dict(self.desktop.env, **app.env),
                             capture_output=True, timeout=60)
        self.assertEqual(job.returncode, 0, job.stdout)
        self.assertEqual(self.versions_on_disk(plugin), ("1.0.0", "1.0.0"))

        self.desktop.run(["xdotool", "windowactivate", "--sync", str(app.window)], check=False)
        app.wait_for("update-offered-again", lambda p: mark(p, plugin, L.VINHO))
        self.assertEqual(self.leftovers("staging"), [], "the job left no staging, not even an empty trash")
        app.quit()

    # -- kept packages -------------------------------------------------------------------------
    def kept_packages(self):
        return sorted(n for n in self.leftovers("packages") if n.endswith(".zip"))

    def more_for(self, plugin):
        """Opens the row's further actions (More)."""
        self.app.click(L.in_row(plugin, L.prefixed("Mais para o ")))

    def update_to(self, plugin, version):
        app = self.app
        self.offer_update(plugin, version)
        app.click(L.row_action(plugin))
        wait_until(lambda: self.versions_on_disk(plugin) == (version,) * 2, timeout=40)
        return app.wait_for(f"updated-{version}", lambda p: mark(p, plugin, L.OK))

    def test_going_back_with_the_network_off(self):
        app = self.app
        self.start_signed_in()
        self.install_row("tarvo-verb")
        self.update_to("tarvo-verb", "3.2.0")
        self.assertEqual(len(self.kept_packages()), 2, "each install keeps its package")
        self.expect_nothing_left()

        # No server at all from here on: the kept package is all it takes.
        self.server.stop()
        self.more_for("tarvo-verb")
        app.look("more")
        app.click(L.in_row("tarvo-verb", L.prefixed("Voltar para 3.1.0 ")))
        wait_until(lambda: self.versions_on_disk("tarvo-verb") == ("3.1.0", "3.1.0"), timeout=30)
        # Back at 3.1.0, the row offers 3.2.0 again.
        back = app.wait_for("went-back", lambda p: mark(p, "tarvo-verb", L.VINHO))
        self.assertEqual(self.versions_on_disk("tarvo-verb"), ("3.1.0", "3.1.0"))
        self.assertFalse(aviso(back), "no failure is shown")
        self.assertEqual(len(self.kept_packages()), 2, "both versions stay kept")
        self.expect_nothing_left()

    def test_repair_of_a_changed_and_a_missing_file(self):
        app = self.app
        self.start_signed_in()
        self.install_row("tarvo-delay")
        vst3 = os.path.join(self.home, "Library", "Audio", "Plug-Ins", "VST3", "Tarvo Delay.vst3", "Contents")
        component = os.path.join(self.home, "Library", "Audio", "Plug-Ins", "Components", "Tarvo Delay.component", "Contents")
        changed = os.path.join(vst3, "Resources", "moduleinfo.json")
        missing = os.path.join(component, "MacOS", "Tarvo Delay")
        with open(changed, "rb") as f:
            whole = f.read()
        with open(missing, "rb") as f:
            executable = f.read()
        with open(changed, "r+b") as f:
            f.seek(len(whole) // 2)
            f.write(bytes([whole[len(whole) // 2] ^ 0x01]))
        os.remove(missing)

        since = self.server.last()
        self.more_for("tarvo-delay")
        app.click(L.in_row("tarvo-delay", L.prefixed("Reparar ")))
        self.assertTrue(wait_until(lambda: os.path.isfile(missing), timeout=30), "the missing file is placed again")
        repaired = app.wait_for("repaired", lambda p: mark(p, "tarvo-delay", L.OK) and not aviso(p))
        with open(changed, "rb") as f:
            self.assertEqual(f.read(), whole, "the changed file is whole again")
        with open(missing, "rb") as f:
            self.assertEqual(f.read(), executable)
        self.assertTrue(os.stat(missing).st_mode & stat.S_IXUSR)
        self.assertEqual(self.downloads_of(since), [], "from the kept package, not the server")
        self.assertTrue(plugins_screen(repaired))
        self.expect_nothing_left()

    def test_hold(self):
        app = self.app
        self.start_signed_in()
        self.install_row("brevaton-strip")
        offered = self.offer_update("brevaton-strip", "1.4.0")
        self.assertTrue(badge(offered) and update_all_button(offered))

        self.more_for("brevaton-strip")
        app.click(L.in_row("brevaton-strip", L.prefixed("Não atualizar ")))
        held = app.wait_for("held", lambda p: not badge(p) and not update_all_button(p))
        self.assertFalse(any(c["name"].startswith("Atualizar Brevaton Strip") for c in app.controls()),
                         "the held row offers no update")
        self.assertTrue(plugins_screen(held))

        # Kept with the preferences: still held after a restart.
        app.quit()
        app.start()
        app.wait_for("held-after-restart", lambda p: plugins_screen(p) and not badge(p) and not update_all_button(p))

        self.more_for("brevaton-strip")
        app.click(L.in_row("brevaton-strip", L.prefixed("Permitir atualizações ")))
        app.wait_for("released", lambda p: badge(p) and update_all_button(p) and mark(p, "brevaton-strip", L.VINHO))
        self.assertEqual(self.versions_on_disk("brevaton-strip"), ("1.3.2", "1.3.2"), "holding changed nothing on disk")

    def controls_named(self, *starts):
        return [c["name"] for c in self.app.controls() if c["role"] in L.BUTTONS and c["name"].startswith(starts)]

    def test_offline_start_with_a_saved_session_comes_online(self):
        """A saved session started with the server out of reach shows what is installed, its cached
        manual and Remove; once the server can be reached, the window coming back brings the rows
        up to date where they stand, with no new sign-in."""
        app = self.app
        plugin = "tarvo-delay"
        self.start_signed_in()
        self.install_row(plugin)
        app.click(L.row_manual(plugin))
        cached = self.support("manuals", "Manual Tarvo.pdf")
        self.assertEqual(wait_until(lambda: self.opened(), timeout=20), [cached])
        app.quit()

        later = LaterServer(self.server.origin)
        self.addCleanup(later.stop)
        app.env["BREVATON_API_ORIGIN"] = later.origin
        for lang, language in (("pt", "pt_BR"), ("en", "en_US")):
            app.env.update(LANG=f"{language}.UTF-8", LANGUAGE=language)
            since = self.server.last()
            os.remove(app.opened_record)
            app.start()
            offline = app.wait_for(f"offline-{lang}", plugins_screen)
            self.assertEqual({p: m for p, m in marks(offline).items() if m != "none"}, {plugin: "ok"},
                             "what is installed, from this computer")
            self.assertEqual(self.controls_named("Instalar ", "Install "), [], "nothing to install without the server")
            self.assertEqual(len(self.controls_named("Remover Tarvo Delay", "Remove Tarvo Delay")), 1)
            self.assertFalse(sign_in_screen(offline))
            app.click(L.row_manual(plugin))
            self.assertEqual(wait_until(lambda: self.opened(), timeout=20), [cached], "the cached manual opens")

            # The server reachable again; the window comes back.
            later.reach()
            self.desktop.run(["xdotool", "windowminimize", "--sync", str(app.window)])
            # Away for a moment: a minimise and an activation at once reach the app as no change.
            time.sleep(1)
            self.desktop.run(["xdotool", "windowactivate", "--sync", str(app.window)], check=False)
            self.assertTrue(wait_until(lambda: self.controls_named("Instalar Brevaton Master", "Install Brevaton Master"),
                                       timeout=30), "the rows offer installs once the list has come")
            online = app.wait_for(f"online-{lang}", lambda p: plugins_screen(p) and mark(p, plugin, L.OK))
            self.assertEqual({p: m for p, m in marks(online).items() if m != "none"}, {plugin: "ok"})
            record = self.server.requests(since)
            self.assertNotIn("/v1/auth/login", [r["path"] for r in record], "the saved session, no new sign-in")
            loads = [r for r in record if r["method"] == "GET" and r["path"] in ("/v1/plugins", "/v1/account")]
            self.assertEqual(sorted({r["path"] for r in loads}), ["/v1/account", "/v1/plugins"])
            self.assertTrue(all(r["authorized"] and r["status"] == 200 for r in loads), loads)
            app.quit()
            later.stop()

    def test_install_refused_for_space_on_a_small_volume(self):
        """The plug-in folders on a 16 MB file system of their own: a 60 MB package is not
        started, and the window says how much it needs and how much is free there."""
        app = self.app
        folders = os.path.join(self.home, "Library", "Audio", "Plug-Ins")
        os.makedirs(folders)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m", "tmpfs", folders], capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest(f"no small volume can be mounted here: {mounted.stderr.strip()}")
        self.addCleanup(subprocess.run, ["umount", "-l", folders], check=False)
        plugin = "tarvo-verb"
        self.server.package_size(plugin, 60 * MB)
        self.start_signed_in()

        for lang in ("pt", "en"):
            since = self.server.last()
            app.click(L.row_action(plugin))
            refused = app.wait_for(f"no-space-{lang}", lambda p: aviso(p) and mark(p, plugin, L.CINZA2), timeout=20)
            self.assertTrue(plugins_screen(refused))
            self.assertEqual(self.downloads_of(since), [], "nothing was downloaded")
            self.assertEqual(os.listdir(folders), [], "nothing was written on the small volume")
            self.assertEqual(self.leftovers("downloads"), [])
            if lang == "pt":
                app.click(L.tab("ajustes"))
                app.click(L.language_button("en"))
                app.wait_for("settings-en", lambda p: self.language_selected(p, "en"))
                app.click(L.tab("plugins"))
                app.wait_for("plugins-en", plugins_screen)

    def test_remove_with_a_system_wide_copy_asks_once(self):
        """Plug-ins in the person's folders and in the system-wide ones: Remove names every bundle,
        asks for the administrator once, and takes all four away, nothing else; in each language."""
        if os.geteuid() != 0:
            self.skipTest("the system-wide folders are stood in for in a mount namespace, which needs root")
        app = self.app
        removals = (("pt", "tarvo-verb", "Remover"), ("en", "tarvo-delay", "Remove"))
        # The system-wide folders: a folder of the test's, seen as /Library by the app alone.
        system = os.path.join(self.home, ".system-library")
        bundles = lambda plugin: [(root, folder, f"{NAMES[plugin]}.{kind}") for root in (system, os.path.join(self.home, "Library"))
                                  for kind, folder in (("component", "Components"), ("vst3", "VST3"))]
        for _, plugin, _ in removals:
            self.place_old_version(plugin)
            for root, folder, bundle in bundles(plugin)[:2]:
                contents = os.path.join(root, "Audio", "Plug-Ins", folder, bundle, "Contents")
                os.makedirs(contents)
                with open(os.path.join(contents, "Info.plist"), "wb") as f:
                    plistlib.dump({"CFBundleShortVersionString": "0.9.0"}, f)
        others = [os.path.join(system, "Audio", "Plug-Ins", "VST3", "Other.vst3"),
                  os.path.join(self.home, "Library", "Audio", "Plug-Ins", "VST3", "Other.vst3")]
        for other in others:
            os.makedirs(other)
        record = os.path.join(self.home, ".elevation")
        elevation = os.path.join(self.home, ".elevation-stand-in")
        with open(elevation, "w") as f:
            f.write(ELEVATION.format(record=record))
        os.chmod(elevation, 0o755)
        if not os.path.isdir("/Library"):
            os.mkdir("/Library")
            self.addCleanup(os.rmdir, "/Library")
        app.through = ["unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                       'mount --bind "$0" /Library && mount --bind "$1" /usr/bin/pkexec && exec "$2"',
                       system, elevation]

        self.start_signed_in()
        for removed, (lang, plugin, remove) in enumerate(removals, 1):
            if lang == "en":
                app.click(L.tab("ajustes"))
                app.click(L.language_button("en"))
                app.wait_for("settings-en", lambda p: self.language_selected(p, "en"))
                app.click(L.prefixed("My plugins"))   # with its badge in its name
                app.wait_for("plugins-en", plugins_screen)
            app.click(L.in_row(plugin, L.prefixed(remove + " ")))
            app.wait_for(f"remove-confirm-{lang}", aviso)
            gone = lambda: not any(os.path.exists(os.path.join(root, "Audio", "Plug-Ins", folder, bundle))
                                   for root, folder, bundle in bundles(plugin))
            # Remove waits until the bundles are listed; a click before that is not taken.
            for _ in range(5):
                if any(c["name"] == remove for c in app.controls()):
                    app.click(L.button(remove))
                if wait_until(gone, timeout=6):
                    break
            self.assertTrue(gone(), f"{plugin}: both bundles, in both places, are gone")
            app.wait_for(f"removed-{lang}", lambda p: mark(p, plugin, L.CINZA2) and not aviso(p))
            with open(record) as f:
                asked = [line.rstrip("\n").rstrip("\t").split("\t") for line in f if line.strip()]
            self.assertEqual(len(asked), removed, f"one administrator prompt each: {asked}")
            self.assertEqual(asked[-1][:3], ["/bin/rm", "-rf", "--"])
            self.assertEqual(sorted(asked[-1][3:]), sorted(f"/Library/Audio/Plug-Ins/{folder}/{bundle}"
                                                           for _, folder, bundle in bundles(plugin)[:2]))
            for other in others:
                self.assertTrue(os.path.isdir(other), f"{other} is left alone")
        app.quit()

    def test_second_start_raises_the_first_window(self):
        app = self.app
        self.start_signed_in()
        other = self.desktop.start(["xmessage", "-name", "cover", "-geometry", "1400x860+0+0", "cover"])
        try:
            cover = wait_until(lambda: self.desktop.windows("cover"), timeout=10)[0]
            self.desktop.run(["xdotool", "windowactivate", "--sync", str(cover)])
            self.assertEqual(self.desktop.active_window(), cover)

            second = self.desktop.start([APP], app.env, log=app.log)
            self.assertEqual(second.wait(timeout=20), 0, "the second start ends at once")
            self.assertEqual(self.desktop.windows(TITLE), [app.window], "and opens no window")
            self.assertEqual(wait_until(lambda: self.desktop.active_window() == app.window, timeout=10), True,
                             "the first window comes to the front")
            self.assertIsNone(app.process.poll())
            app.wait_for("raised", plugins_screen)
        finally:
            other.kill()
            other.wait()
        app.quit()


if __name__ == "__main__":
    unittest.main()
