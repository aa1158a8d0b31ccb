"""A private X desktop for tests: Xvfb on a display it picks itself, a small window manager, and
optionally a private D-Bus session with an unlocked keyring. Everything started here is stopped
on exit, and nothing is left behind when a test fails."""

import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import uuid


def process_tree(pid):
    """The process and every process below it (an app's web view process, and WebKit's own)."""
    pids, waiting = set(), [pid]
    while waiting:
        pid = waiting.pop()
        pids.add(pid)
        try:
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/children") as f:
                    waiting += [int(p) for p in f.read().split() if int(p) not in pids]
        except OSError:
            pass
    return pids


def wait_until(predicate, timeout=20.0, step=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


class SilentBus:
    """A session bus that takes every connection and never says a word."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "silent-bus")
        self.listener = socket.socket(socket.AF_UNIX)
        self.listener.bind(self.path)
        self.listener.listen(64)
        self.held = []
        threading.Thread(target=self._hold, daemon=True).start()

    def _hold(self):
        while True:
            try:
                self.held.append(self.listener.accept()[0])
            except OSError:
                return

    def close(self):
        self.listener.close()
        for connection in self.held:
            connection.close()


class Desktop:
    def __init__(self, width=1440, height=900, keyring=False, window_manager=True, session_bus="private"):
        """keyring: False, True (unlocked, with its default collection) or "prompting" (none: the
        first store asks the person to create one). session_bus: "private" or "silent"."""
        self.width, self.height = width, height
        self.keyring = keyring
        self.session_bus = session_bus
        self.silent_bus = None
        self.window_manager = window_manager
        self.processes = []
        self.home = tempfile.mkdtemp(prefix="brevaton-home-")
        self.marker = uuid.uuid4().hex
        self.env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "LANGUAGE", "LC_ALL", "LC_MESSAGES"):
            self.env.pop(name, None)
        self.env.update(HOME=self.home, BREVATON_TEST_RUN=self.marker, XDG_RUNTIME_DIR=self.home,
                        LANG="C.UTF-8", NO_AT_BRIDGE="1")
        # Nothing a test starts reaches past this machine: a closed loopback port refuses at once.
        self.env.setdefault("BREVATON_API_ORIGIN", "http://127.0.0.1:9")

    # -- lifetime -------------------------------------------------------------------------------
    def __enter__(self):
        try:
            self._start_x()
            if self.window_manager:
                self._spawn(["openbox", "--sm-disable"])
                wait_until(lambda: self._wm_running(), timeout=10)
            if self.session_bus == "silent":
                self.silent_bus = SilentBus(self.home)
                self.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + self.silent_bus.path
            else:
                self._start_session_bus()
            if self.keyring:
                self._start_keyring()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        self.kill_marked()
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if self.silent_bus:
            self.silent_bus.close()
        if getattr(self, "dbus_pid", None):
            try:
                os.kill(self.dbus_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        shutil.rmtree(self.home, ignore_errors=True)
        return False

    def _spawn(self, argv, **kwargs):
        process = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **kwargs)
        self.processes.append(process)
        return process

    def _start_x(self):
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{self.width}x{self.height}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self.processes.append(xvfb)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.env["DISPLAY"] = ":" + number

    def _wm_running(self):
        out = self.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False).stdout
        return "window id" in out

    def _start_session_bus(self):
        # A private session bus, so nothing the app starts autolaunches one that outlives the test.
        out = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                             env=self.env, capture_output=True, text=True, check=True).stdout.split()
        self.env["DBUS_SESSION_BUS_ADDRESS"], self.dbus_pid = out[0], int(out[1])

    def _start_keyring(self):
        # An empty password line creates and unlocks the "login" collection, the default one;
        # without the line no default collection exists and the first store asks for a password.
        unlock = ["--unlock"] if self.keyring != "prompting" else []
        subprocess.run(["gnome-keyring-daemon", *unlock, "--components=secrets", "--daemonize"],
                       env=self.env, input="\n" if unlock else "", capture_output=True, text=True, check=True,
                       timeout=20)

    def kill_marked(self):
        """Ends every process started with this desktop's environment (apps and their children)."""
        for pid in self.marked_processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    SESSION_SERVICES = ("Xvfb", "openbox", "dbus-daemon", "gnome-keyring-d", "at-spi-bus-laun",
                        "at-spi2-registr", "dconf-service", "gcr-prompter")

    def marked_processes(self, exclude_helpers=False):
        needle = f"BREVATON_TEST_RUN={self.marker}".encode()
        helpers = {p.pid for p in self.processes}
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit() or int(entry) == os.getpid():
                continue
            try:
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if needle not in f.read().split(b"\0"):
                        continue
                with open(f"/proc/{entry}/stat") as f:
                    if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                        continue
                with open(f"/proc/{entry}/comm") as f:
                    comm = f.read().strip()
            except OSError:
                continue
            if exclude_helpers and (int(entry) in helpers or comm in self.SESSION_SERVICES):
                continue
            found.append(int(entry))
        return found

    # -- looking and acting ---------------------------------------------------------------------
    def run(self, argv, check=True, **kwargs):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True, check=check,
                              timeout=30, **kwargs)

    def start(self, argv, extra_env=None, log=None):
        """Starts a program on this desktop; its output goes to pipes, or appended to `log`, which a
        long-running program cannot fill up."""
        env = dict(self.env, **(extra_env or {}))
        if log:
            with open(log, "ab") as out:
                return subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=out)
        return subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def windows(self, title):
        out = self.run(["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(title)}$"], check=False).stdout
        return [int(w) for w in out.split()]

    def geometry(self, window):
        out = self.run(["xwininfo", "-id", str(window)]).stdout
        value = lambda key: int(re.search(rf"{key}:\s+(-?\d+)", out).group(1))
        return {"x": value("Absolute upper-left X"), "y": value("Absolute upper-left Y"),
                "width": value("Width"), "height": value("Height")}

    def settled_geometry(self, window, timeout=10.0):
        """The geometry once it has stopped changing (a window may be mapped before its final size)."""
        readings = []
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            readings.append(self.geometry(window))
            if len(readings) >= 5 and all(r == readings[-1] for r in readings[-5:]):
                break
            time.sleep(0.1)
        return readings[-1]

    def settled_window(self, title, size, timeout=40.0):
        """The one visible window of this title once it has its final size, or None. The toolkit may
        first map a small window and replace it when the native title bar is switched on."""
        def final():
            windows = self.windows(title)
            if len(windows) != 1:
                return None
            try:
                area = self.settled_geometry(windows[0])
            except subprocess.CalledProcessError:
                return None
            if (area["width"], area["height"]) != tuple(size) or self.windows(title) != windows:
                return None
            return windows[0]
        return wait_until(final, timeout=timeout)

    def watch_top_level(self):
        """Starts recording every top-level window's map, geometry and end, from the X server's
        own notifications (nothing that is mapped only briefly is missed)."""
        return TopLevelWatch(self)

    def screenshot(self, path, window=None):
        area = self.geometry(window) if window else None
        self.run(["import", "-window", "root", path])
        if area:
            self.run(["mogrify", "-crop", f"{area['width']}x{area['height']}+{area['x']}+{area['y']}", "+repage", path])
        return path

    def picture(self, path, window=None):
        """A screenshot kept at `path` whose pixels can be read."""
        return Picture(self.screenshot(path, window))

    def colours(self, path):
        return int(self.run(["identify", "-format", "%k", path]).stdout.strip())

    def active_window(self):
        out = self.run(["xdotool", "getactivewindow"], check=False).stdout.strip()
        return int(out) if out.isdigit() else None

    def managed(self, window):
        """Whether the window manager has taken the window on (only then does it act on a close)."""
        out = self.run(["xprop", "-root", "_NET_CLIENT_LIST"], check=False).stdout
        return window in [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", out)]

    def close(self, window):
        # A close asked for before the window manager manages the window is silently dropped.
        wait_until(lambda: self.managed(window), timeout=20)
        self.run(["wmctrl", "-i", "-c", hex(window)])

    def click(self, x, y):
        self.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"])

    def type(self, text):
        self.run(["xdotool", "type", "--delay", "20", text])

    def key(self, *keys):
        self.run(["xdotool", "key", *keys])


class TopLevelWatch:
    """The X server's notifications about the root window's children (with a window manager: the
    frames around the managed windows), recorded by xev until `stop()`."""

    EVENT = re.compile(r"^(CreateNotify|ConfigureNotify|MapNotify|UnmapNotify|DestroyNotify) event")

    def __init__(self, desktop):
        self.log = os.path.join(desktop.home, f".xev-{uuid.uuid4().hex}.log")
        with open(self.log, "w") as out:
            self.process = subprocess.Popen(["stdbuf", "-oL", "xev", "-root", "-event", "substructure"],
                                            env=desktop.env, stdin=subprocess.DEVNULL, stdout=out,
                                            stderr=subprocess.DEVNULL)
        desktop.processes.append(self.process)
        wait_until(lambda: os.path.getsize(self.log) > 0 or self.process.poll() is not None, timeout=5, step=0.02)
        time.sleep(0.2)

    def stop(self):
        """Ends the recording; answers, for every window that was mapped, the list of its geometries
        (x, y, width, height) from its first map on, in order."""
        time.sleep(0.2)
        self.process.terminate()
        self.process.wait(timeout=5)
        with open(self.log) as f:
            text = f.read()
        current, mapped, shown = {}, set(), {}
        for block in text.split("\n\n"):
            block = " ".join(block.split())
            kind = self.EVENT.match(block)
            window = re.search(r"(?:event|parent) 0x[0-9a-f]+, window (0x[0-9a-f]+)", block)
            if not kind or not window:
                continue
            kind, window = kind.group(1), window.group(1)
            geometry = re.search(r"\((-?\d+),(-?\d+)\), width (\d+), height (\d+)", block)
            if geometry:
                current[window] = tuple(int(v) for v in geometry.groups())
            if kind == "MapNotify" and "override NO" in block:
                mapped.add(window)
                shown.setdefault(window, []).append(current.get(window))
            elif kind in ("UnmapNotify", "DestroyNotify"):
                mapped.discard(window)
            elif kind == "ConfigureNotify" and window in mapped:
                shown[window].append(current[window])
        return shown


class Picture:
    """The pixels of a screenshot, read once through ImageMagick's raw output."""

    def __init__(self, path):
        self.path = path
        size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True,
                              check=True, timeout=30).stdout.split()
        self.width, self.height = int(size[0]), int(size[1])
        self.data = subprocess.run(["stream", "-map", "rgb", "-storage-type", "char", path, "-"],
                                   capture_output=True, check=True, timeout=30).stdout

    def pixel(self, x, y):
        x, y = int(round(x)), int(round(y))
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def count(self, colour, left, top, right, bottom, tolerance=24):
        """How many pixels of the box [left, right) x [top, bottom) lie within `tolerance` of `colour`
        in every channel."""
        found = 0
        for y in range(max(0, int(top)), min(self.height, int(bottom))):
            for x in range(max(0, int(left)), min(self.width, int(right))):
                if all(abs(a - b) <= tolerance for a, b in zip(self.pixel(x, y), colour)):
                    found += 1
        return found

    def distinct(self, left, top, right, bottom):
        """The number of different colours in the box."""
        seen = set()
        for y in range(max(0, int(top)), min(self.height, int(bottom))):
            row = (y * self.width) * 3
            chunk = self.data[row + int(left) * 3: row + min(self.width, int(right)) * 3]
            seen.update(chunk[i:i + 3] for i in range(0, len(chunk), 3))
        return len(seen)


def hex_colour(text):
    text = text.lstrip("#")
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))
