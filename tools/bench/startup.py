"""Cold starts of the app and of the bare web view on a private X desktop, timed from outside by
startup_watch: to the window, to the page's first script (its first request to the development
server) and to the finished screen; then the summed PSS of the program's processes at idle."""

import json
import os
import signal
import subprocess
import tempfile
import time

from desktop import Desktop, wait_until
from devserver import DevServer

SETTLE_MS, TIMEOUT_MS = 1500, 30000
FIRST_REQUEST = "GET /v1/showcase "


class TimedDevServer(DevServer):
    """The development server, each console line kept with the moment it arrived."""

    def _drain(self):
        for line in self.process.stdout:
            self.output.append((time.monotonic(), line.rstrip("\n")))

    def first_since(self, start, prefix):
        return next((at for at, line in list(self.output) if at >= start and line.startswith(prefix)), None)


def children_of():
    tree = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        tree.setdefault(parent, []).append(int(entry))
    return tree


def process_tree(pid):
    tree, found, todo = children_of(), [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(tree.get(current, []))
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def pss_mb(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                total += next(int(line.split()[1]) for line in f if line.startswith("Pss:"))
        except (OSError, StopIteration):
            pass
    return total / 1024


class StartupBench:
    def __init__(self, app, bare, watcher, devserver, temp):
        self.app_path, self.bare_path, self.watcher, self.devserver_path = app, bare, watcher, devserver
        self.temp = temp
        self.runs = 0

    def __enter__(self):
        self.desktop = Desktop(1440, 900, keyring=True).__enter__()
        try:
            self.server = TimedDevServer(self.devserver_path).__enter__()
        except BaseException:
            self.desktop.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        self.server.__exit__(*exc)
        self.desktop.__exit__(*exc)
        return False

    def start(self, title, argv, extra_env):
        # A new home each time: nothing cached by an earlier start.
        self.runs += 1
        home = tempfile.mkdtemp(prefix=f"start-{self.runs}-", dir=self.temp)
        env = dict(self.desktop.env, HOME=home, **extra_env)
        out = subprocess.run([self.watcher, title, str(SETTLE_MS), str(TIMEOUT_MS), "--"] + argv, env=env,
                             capture_output=True, text=True, timeout=TIMEOUT_MS / 1000 + 10).stdout
        watch = json.loads(out)
        try:
            if watch["drawn_ms"] is None:
                raise RuntimeError(f"{title} did not settle: {watch}")
            watch["pss"] = pss_mb(process_tree(watch["pid"]))
        finally:
            self.stop(watch["pid"])
        return watch

    @staticmethod
    def stop(pid):
        for each in process_tree(pid):
            try:
                os.kill(each, signal.SIGKILL)
            except ProcessLookupError:
                pass
        wait_until(lambda: not alive(pid), timeout=10)

    def app(self):
        watch = self.start("Brevaton Access", [self.app_path], {"BREVATON_API_ORIGIN": self.server.origin})
        script = self.server.first_since(watch["start"], FIRST_REQUEST)
        return {"window": watch["window_ms"], "drawn": watch["drawn_ms"], "pss": watch["pss"],
                "script": (script - watch["start"]) * 1000 if script is not None else float("nan")}

    def bare(self):
        watch = self.start("Bare View", [self.bare_path], {})
        return {"window": watch["window_ms"], "drawn": watch["drawn_ms"], "pss": watch["pss"], "script": float("nan")}
