#!/usr/bin/env python3
"""The benchmarks of `make bench`: each row sets one of our figures beside the best plain baseline
on this machine, measured in one run with the two sides alternated, and prints one table.

    tools/bench/bench.py [--build DIR] [--rows NAME,NAME] [--pairs N]

Rows (groups measured together): floor, install-50mb, install-200mb, install-1gb, install-2gb,
install-6gb, install-1gb-1core, install-1gb-2cores, install-1gb-4cores, install-20k, install-100k, install-300k, flush,
bridge, events, go-back, keep, update-all, update-changed, sha256, archive, startup, idle, scan.
Packages are generated in a temporary folder and deleted at the end: shaped like real plug-ins
(per bundle one large binary that deflates about 2:1 and small resources, 340 entries in all),
or 20,000, 100,000 or 300,000 small files."""

import argparse
import contextlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))
from devserver import DEMO_EMAIL, DEMO_PASSWORD, DevServer  # noqa: E402
from idle import IdleBench  # noqa: E402
from startup import StartupBench  # noqa: E402
from shapes import ZipWriter, release_package  # noqa: E402

MB = 1000 * 1000
PLUGIN, BUNDLE = "tarvo-verb", "Tarvo Verb"
GROUPS = ["floor", "install-50mb", "install-200mb", "install-1gb", "install-2gb", "install-6gb", "install-1gb-1core",
          "install-1gb-2cores", "install-1gb-4cores", "install-20k", "install-100k", "install-300k", "flush",
          "bridge", "events", "go-back", "keep", "update-all", "update-changed", "sha256", "archive", "startup", "idle",
          "scan"]
INSTALL_SIZES = {"install-50mb": 50 * MB, "install-200mb": 200 * MB, "install-1gb": 1000 * MB, "install-2gb": 2000 * MB,
                 "install-6gb": 6000 * MB}
INSTALL_GOALS = {"install-50mb": None, "install-200mb": None, "install-1gb": 0.6, "install-2gb": None, "install-6gb": None}
# Packages of many small files: their count, and the goal for each as a multiple of the small-file
# floor and for its peak RSS in MB (None: shown only).
MANY_FILES = {"install-20k": (20000, None, None), "install-100k": (100000, 1.2, None), "install-300k": (300000, 1.2, 32)}
# A Zip64 package (its binaries inflate past 4 GiB, its directory lies past it): fewer pairs, as
# each side writes 12 GB.
LARGE_PAIRS = 3
# Update all: eight plug-ins (id, bundle name), their packages shaped like releases.
UPDATE_ALL = [("brevaton-master", "Brevaton Master"), ("brevaton-dyneq", "Brevaton DynEQ"),
              ("brevaton-strip", "Brevaton Strip"), ("brevaton-comp", "Brevaton Comp"),
              ("tarvo-vocal", "Tarvo Vocal"), ("tarvo-comp", "Tarvo Comp"), ("tarvo-verb", "Tarvo Verb"),
              ("tarvo-delay", "Tarvo Delay")]


class BenchError(Exception):
    pass


# -- processes ------------------------------------------------------------------------------------
def run(argv, env=None):
    """Runs a program to its end: (seconds, peak RSS in MB, standard output). A failure stops the bench."""
    # A child forked from this process counts this process's peak as its own, so the peak comes
    # from GNU time, which is small.
    with tempfile.NamedTemporaryFile("r") as peak:
        start = time.monotonic()
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name] + argv, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)
        seconds = time.monotonic() - start
        if done.returncode != 0:
            raise BenchError(f"{' '.join(argv)} ended with {done.returncode}: {(done.stdout + done.stderr).strip()[-400:]}")
        return seconds, int(peak.read().split()[-1]) / 1024, done.stdout


def answered(argv, env=None):
    """Runs a program to its end: seconds until its first line of output (its answer; what it does
    after is the app's work after the page has it, which the next run waits for) and that line."""
    start = time.monotonic()
    child = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True)
    first = child.stdout.readline()
    seconds = time.monotonic() - start
    rest, errors = child.communicate()
    if child.returncode != 0:
        raise BenchError(f"{' '.join(argv)} ended with {child.returncode}: {(first + rest + errors).strip()[-400:]}")
    return seconds, first.strip()


def steps(commands, env=None):
    """Runs the commands one after the other: (total seconds, the highest peak RSS of any)."""
    total, peak = 0.0, 0.0
    for argv in commands:
        seconds, rss, _ = run(argv, env)
        total, peak = total + seconds, max(peak, rss)
    return total, peak


def alternate(ours, baseline, pairs, between=lambda: None):
    """One warm-up of each side, then `pairs` alternated pairs; each side returns a dict of figures."""
    ours(), between(), baseline(), between()
    results = []
    for _ in range(pairs):
        first = ours()
        between()
        second = baseline()
        between()
        results.append((first, second))
    return results


class Stats:
    def __init__(self, values):
        self.values = sorted(values)
        self.median = statistics.median(self.values)
        self.low, self.high = self.values[0], self.values[-1]

    def text(self, digits=2):
        return f"{self.median:.{digits}f} ({self.low:.{digits}f}-{self.high:.{digits}f})"

    def significant(self):
        return f"{significant(self.median)} ({significant(self.low)}-{significant(self.high)})"


def significant(value):
    """Two significant digits however small, so that 0.0003 never reads as 0."""
    return f"{value:.2g}" if value < 100 else f"{value:.0f}"


def ratio_stats(results, key="s", invert=False):
    return Stats([(b[key] / a[key]) if invert else (a[key] / b[key]) for a, b in results])


def median_of(results, side, key):
    return statistics.median(pair[side][key] for pair in results)


# -- packages -------------------------------------------------------------------------------------
def make_realistic_package(path, size, entries=340):
    """A mac package of tarvo-verb shaped like a real one: in each bundle one binary that
    deflates about 2:1 and small resources; `size` bytes and `entries` entries in all."""
    return release_package(path, BUNDLE, size, entries=entries)


def make_many_files_package(path, files=20000):
    """A mac package of tarvo-verb with `files` small deflated files in folders of 100."""
    writer = ZipWriter(path)
    per_bundle = files // 2
    for suffix in (".component", ".vst3"):
        top = BUNDLE + suffix
        for folder in (top, f"{top}/Contents", f"{top}/Contents/MacOS", f"{top}/Contents/Resources"):
            writer.add_bytes(folder + "/", 0o40755, b"")
        writer.add_bytes(f"{top}/Contents/Info.plist", 0o100644,
                         b"<plist><dict><key>CFBundleShortVersionString</key><string>2.0.0</string></dict></plist>")
        for i in range(per_bundle - 1):
            if i % 100 == 0:
                writer.add_bytes(f"{top}/Contents/Resources/{i // 100:03}/", 0o40755, b"")
            writer.add_bytes(f"{top}/Contents/Resources/{i // 100:03}/file-{i:05}.txt", 0o100644,
                             (b"sample %d " % i) * (50 + i % 300))
    writer.close()
    return path


def plugin_folders(home):
    base = os.path.join(home, "Library", "Audio", "Plug-Ins")
    return os.path.join(base, "Components"), os.path.join(base, "VST3")


def baseline_unpack_and_place(package, home, tool="bsdtar", pin=None):
    """bsdtar -x (or unzip -q) into a staging folder, mv of each bundle into its plug-in folder,
    then sync: ours flushes before it answers, so the baseline does too."""
    staging = os.path.join(home, "staging")
    components, vst3 = plugin_folders(home)
    for folder in (staging, components, vst3):
        os.makedirs(folder, exist_ok=True)
    extract = (["bsdtar", "-x", "-f", package, "-C", staging] if tool == "bsdtar"
               else ["unzip", "-q", package, "-d", staging])
    return [(pin or []) + extract,
            ["mv", os.path.join(staging, BUNDLE + ".component"), components],
            ["mv", os.path.join(staging, BUNDLE + ".vst3"), vst3],
            ["sync"]]


def check_installed(home, bundle=BUNDLE):
    components, vst3 = plugin_folders(home)
    for placed in (os.path.join(components, bundle + ".component"), os.path.join(vst3, bundle + ".vst3")):
        if not os.path.isfile(os.path.join(placed, "Contents", "Info.plist")):
            raise BenchError(f"{placed} was not placed")


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


# -- rows -----------------------------------------------------------------------------------------
class Bench:
    def __init__(self, build, pairs, temp, devserver=None):
        self.build, self.pairs, self.temp = build, pairs, temp
        self.devserver = devserver or os.path.join(build, "tools", "devserver", "devserver")
        self.app = os.path.join(build, "manager", "BrevatonAccess_artefacts", "Release", "BrevatonAccess")
        self.tools = os.path.join(build, "tools")
        self.packages = {}
        self.rows = []
        self.rss = {}
        self.floor_figures = None

    def package(self, size):
        if size not in self.packages:
            self.packages[size] = make_realistic_package(os.path.join(self.temp, f"package-{size // MB}mb.zip"), size)
        return self.packages[size]

    def many_files_package(self, files=20000):
        if files not in self.packages:
            self.packages[files] = make_many_files_package(os.path.join(self.temp, f"package-{files}-files.zip"), files)
        return self.packages[files]

    def drop_package(self, size):
        if size in self.packages:
            os.remove(self.packages.pop(size))

    def settle(self):
        # Each repetition starts without the previous one's writes still going to disk.
        os.sync()

    def machine_floor(self):
        """This machine's floor, measured once in the run: the disk's flushed write and the app's
        inflater on one core, in MB/s. The write is the faster of the page cache's (dd of the 1 GB
        package, warm in memory, then fsync; fio's too where it is installed) and direct writes
        (dd oflag=direct of 2 GB, then fsync): the disk can do at least that."""
        if self.floor_figures is None:
            target, package = os.path.join(self.temp, "floor.bin"), self.package(1000 * MB)
            cached, direct, inflates = [], [], []
            size = os.path.getsize(package)

            def written(argv, into, count):
                seconds = run(argv)[0]
                into.append(count / seconds / MB)
                os.remove(target)
                self.settle()

            for _ in range(3):
                written(["dd", f"if={package}", f"of={target}", "bs=4M", "conv=fsync", "status=none"], cached, size)
                blocks = 2000 * MB // (4 << 20)
                written(["dd", "if=/dev/zero", f"of={target}", "bs=4M", f"count={blocks}", "oflag=direct", "conv=fsync",
                         "status=none"], direct, blocks * (4 << 20))
                if shutil.which("fio"):
                    out = run(["fio", "--name=floor", f"--filename={target}", "--rw=write", "--bs=4M",
                               f"--size={size // MB}M", "--end_fsync=1", "--output-format=json"])[2]
                    cached.append(json.loads(out)["jobs"][0]["write"]["bw_bytes"] / MB)
                    os.remove(target)
                    self.settle()
                figures = json.loads(run([os.path.join(self.tools, "archive_bench"), package, "inflate"])[2])
                inflates.append(figures["bytes"] / figures["seconds"] / MB)
            self.floor_figures = {"disk": max(statistics.median(cached), statistics.median(direct)),
                                  "inflate": statistics.median(inflates),
                                  "cached": cached, "direct": direct, "inflates": inflates}
        return self.floor_figures

    def floor_of(self, package, cores):
        """The fastest any install of `package` could be here: every unpacked byte written at the
        disk's flushed speed, and no faster than its largest entry inflates on one core (or, on one
        core, than all of them inflate one after the other)."""
        floor = self.machine_floor()
        sizes = [info.file_size for info in zipfile.ZipFile(package).infolist()]
        inflated = sum(sizes) if cores == 1 else max(sizes)
        return max(sum(sizes) / MB / floor["disk"], inflated / MB / floor["inflate"])

    def small_file_floor(self, package):
        """The fastest this machine makes a package's tree of small files: archive_bench writes its
        folders and files of the same sizes from memory on every core, then flushes; the median
        of three."""
        target, seconds = os.path.join(self.temp, "floor-tree"), []
        for _ in range(3):
            seconds.append(json.loads(run([os.path.join(self.tools, "archive_bench"), package, "floor", target])[2])["seconds"])
            shutil.rmtree(target)
            self.settle()
        return statistics.median(seconds)

    def floor(self):
        floor = self.machine_floor()
        package = self.package(1000 * MB)
        self.row("the machine's floor: flushed disk write, inflater on one core, MB/s",
                 f"{floor['disk']:.0f} / {floor['inflate']:.0f}", "(shown)", True,
                 "disk through the page cache " + ", ".join(f"{w:.0f}" for w in floor["cached"])
                 + (" (dd, fio)" if shutil.which("fio") else " (dd)") + ", direct "
                 + ", ".join(f"{w:.0f}" for w in floor["direct"]) + " MB/s; inflate "
                 + ", ".join(f"{i:.0f}" for i in floor["inflates"]) + " MB/s; 1 GB package floor "
                 f"{self.floor_of(package, 0):.2f} s, on one core {self.floor_of(package, 1):.2f} s", "floor")

    def row(self, name, value, goal, meets, figures, group):
        self.rows.append((name, value, goal, "yes" if meets else "NO", figures, f"make bench ROW={group}"))

    def install_file(self, package, label, goal, group, pin=None, pairs=None, floor_goal=None, cores=None, floor=None,
                     rss_goal=None):
        """--install-file against bsdtar -x + mv + sync, alternated; unzip -q + mv + sync is
        measured beside as a third side. The floor is the machine's for the package's bytes
        unless one is given."""
        home_ours, home_base = os.path.join(self.temp, "ours"), os.path.join(self.temp, "base")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        pin = pin or []
        unzip_times = []

        def ours():
            env["HOME"] = fresh(home_ours)
            seconds, rss, out = run(pin + [self.app, "--install-file", package, PLUGIN], env)
            if not out.strip().startswith("ok"):
                raise BenchError(f"--install-file answered {out.strip()!r}")
            check_installed(home_ours)
            shutil.rmtree(home_ours)
            return {"s": seconds, "rss": rss}

        def baseline(tool="bsdtar"):
            fresh(home_base)
            seconds, rss = steps(baseline_unpack_and_place(package, home_base, tool, pin))
            check_installed(home_base)
            shutil.rmtree(home_base)
            return {"s": seconds, "rss": rss}

        def between():
            self.settle()
            # The third side, run between the pairs so that each of the three meets the same load.
            if len(unzip_times) < self.pairs + 1:
                unzip_times.append(baseline("unzip")["s"])
                self.settle()

        results = alternate(ours, baseline, pairs or self.pairs, between)
        ratio = ratio_stats(results)
        self.rss[label] = (max(p[0]["rss"] for p in results), max(p[1]["rss"] for p in results))
        unzip = statistics.median(unzip_times[1:] or unzip_times)
        floor = floor or self.floor_of(package, cores or (1 if pin else 0))
        to_floor = median_of(results, 0, "s") / floor
        goals = (([f"<= {goal}"] if goal else []) + ([f"<= {floor_goal}x the floor"] if floor_goal else [])
                 + ([f"peak RSS < {rss_goal} MB"] if rss_goal else []))
        self.row(f"--install-file {label} vs bsdtar+mv+sync", ratio.text(), "; ".join(goals) or "(shown)",
                 (ratio.median <= goal if goal else True) and (to_floor <= floor_goal if floor_goal else True)
                 and (self.rss[label][0] < rss_goal if rss_goal else True),
                 f"ours {median_of(results, 0, 's'):.2f} s, bsdtar {median_of(results, 1, 's'):.2f} s, "
                 f"unzip {unzip:.2f} s; ours {to_floor:.2f}x the floor of {floor:.2f} s; "
                 f"peak RSS ours {self.rss[label][0]:.1f} MB, bsdtar {self.rss[label][1]:.1f} MB",
                 group)

    def install_size(self, group):
        size = INSTALL_SIZES[group]
        label = f"{size // MB} MB" if size < 1000 * MB else f"{size // (1000 * MB)} GB"
        large = size > 4 << 30
        self.install_file(self.package(size), label, INSTALL_GOALS[group], group,
                          pairs=min(self.pairs, LARGE_PAIRS) if large else None, floor_goal=1.25 if large else None)
        if size >= 2000 * MB:
            self.drop_package(size)

    def install_one_core(self):
        core = sorted(os.sched_getaffinity(0))[-1]
        self.install_file(self.package(1000 * MB), "1 GB, both on one core", 1.0, "install-1gb-1core",
                          pin=["taskset", "-c", str(core)])

    def install_on_cores(self, count):
        cores = sorted(os.sched_getaffinity(0))[-count:]
        self.install_file(self.package(1000 * MB), f"1 GB, both on {count} cores", None, f"install-1gb-{count}cores",
                          pin=["taskset", "-c", ",".join(str(c) for c in cores)], cores=count)

    def install_many_files(self, group):
        files, floor_goal, rss_goal = MANY_FILES[group]
        package = self.many_files_package(files)
        self.install_file(package, f"{files:,} files", 1.0, group, floor_goal=floor_goal, rss_goal=rss_goal,
                          floor=self.small_file_floor(package))
        os.remove(self.packages.pop(files))

    def install_file_memory(self):
        labels = [label for label in ("50 MB", "200 MB", "1 GB", "2 GB", "6 GB") if label in self.rss]
        if len(labels) < 2:
            return
        small, big = self.rss[labels[0]], self.rss[labels[-1]]
        growth = big[0] / small[0]
        self.row(f"--install-file peak RSS, {labels[-1]} / {labels[0]}", f"{growth:.2f}", "flat, < 32 MB",
                 growth <= 1.1 and max(self.rss[l][0] for l in labels) < 32,
                 "ours " + " -> ".join(f"{self.rss[l][0]:.1f}" for l in labels) + " MB, bsdtar "
                 + " -> ".join(f"{self.rss[l][1]:.1f}" for l in labels) + " MB",
                 ",".join("install-" + l.replace(" ", "").lower() for l in labels))

    def flush(self, size=1000 * MB):
        """What making the unpacked tree durable costs: install_bench times unpack, the one
        flush of the volume, and place, each on its own."""
        package, root = self.package(size), os.path.join(self.temp, "ours")
        figures = []
        for i in range(self.pairs + 1):
            fresh(root)
            out = run([os.path.join(self.tools, "install_bench"), "unpack", package, root, PLUGIN])[2]
            shutil.rmtree(root)
            self.settle()
            if i > 0:
                figures.append(json.loads(out))
        part = lambda key: statistics.median(f[key] for f in figures)
        total = part("unpack") + part("flush") + part("place")
        share = Stats([f["flush"] / (f["unpack"] + f["flush"] + f["place"]) for f in figures])
        self.row(f"syncfs before placing, {size // (1000 * MB)} GB package: share of the install", share.text(),
                 "(shown)", True,
                 f"unpack {part('unpack'):.2f} s, flush {part('flush'):.2f} s, place {part('place'):.3f} s "
                 f"(of {total:.2f} s)", "flush")

    @contextlib.contextmanager
    def package_origin(self, size):
        """(origin, token) of a loopback server handing out a tarvo-verb package of `size` bytes:
        the development server where it can make a package that big, else a small server of the
        bench's own serving a generated one."""
        with DevServer(self.devserver) as server:
            try:
                server.call("POST", "/control/package-size", {"plugin": PLUGIN, "bytes": size})
                login = server.call("POST", "/v1/auth/login", {"email": DEMO_EMAIL, "password": DEMO_PASSWORD})
            except AssertionError:
                login = None
            if login:
                yield server.origin, login["token"], "development server"
                return
        with self.realistic_origin(size) as (origin, token):
            yield origin, token, "install_bench serve"

    @contextlib.contextmanager
    def realistic_origin(self, size):
        """(origin, token) of install_bench serve handing out the realistic package of `size`."""
        own = subprocess.Popen([os.path.join(self.tools, "install_bench"), "serve", self.package(size)],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            first = own.stdout.readline().strip()
            if not first.startswith("listening on "):
                raise BenchError(f"the package server did not start: {first!r}")
            yield first[len("listening on "):], "bench"
        finally:
            own.stdin.close()
            try:
                own.wait(timeout=10)
            except subprocess.TimeoutExpired:
                own.kill()
                own.wait()

    def bridge(self, size=200 * MB):
        root_ours, home_base = os.path.join(self.temp, "ours"), os.path.join(self.temp, "base")
        with self.realistic_origin(size) as (origin, token):
            url = f"{origin}/v1/download/{PLUGIN}/mac"

            def ours():
                fresh(root_ours)
                seconds, rss, out = run([os.path.join(self.tools, "install_bench"), "install", origin, token, root_ours, PLUGIN])
                if out.strip() != "ok":
                    raise BenchError(f"the install answered {out.strip()!r}")
                check_installed(os.path.join(root_ours, "home"))
                shutil.rmtree(root_ours)
                return {"s": seconds, "rss": rss}

            def baseline():
                fresh(home_base)
                downloaded = os.path.join(home_base, "package.zip")
                fetch = f'curl -s -f -H "Authorization: Bearer $0" "$1" | tee "$2" | openssl dgst -sha256 > /dev/null'
                seconds, _ = steps([["sh", "-c", fetch, token, url, downloaded]]
                                   + baseline_unpack_and_place(downloaded, home_base))
                check_installed(home_base)
                shutil.rmtree(home_base)
                return {"s": seconds}

            results = alternate(ours, baseline, self.pairs, self.settle)
        ratio = ratio_stats(results)
        self.row(f"installAll over loopback {size // MB} MB vs curl|openssl, bsdtar+mv+sync", ratio.text(), "<= 0.8",
                 ratio.median <= 0.8,
                 f"ours {median_of(results, 0, 's'):.2f} s, baseline {median_of(results, 1, 's'):.2f} s "
                 f"(served by install_bench serve); peak RSS ours {max(p[0]['rss'] for p in results):.1f} MB", "bridge")

    def events(self, size=200 * MB):
        """The same install road with and without its progress events and its cancel checks."""
        root = os.path.join(self.temp, "ours")
        with self.package_origin(size) as (origin, token, served_by):
            def install(*extra):
                fresh(root)
                seconds, _, out = run([os.path.join(self.tools, "install_bench"), "install", origin, token, root, PLUGIN, *extra])
                if out.strip() != "ok":
                    raise BenchError(f"the install answered {out.strip()!r}")
                check_installed(os.path.join(root, "home"))
                shutil.rmtree(root)
                return {"s": seconds}

            results = alternate(lambda: install("events"), install, self.pairs, self.settle)
        ratio = ratio_stats(results)
        self.row(f"installAll over loopback {size // MB} MB with events vs without", ratio.text(), "<= 1.03",
                 ratio.median <= 1.03,
                 f"with {median_of(results, 0, 's'):.2f} s, without {median_of(results, 1, 's'):.2f} s "
                 f"(served by {served_by})", "events")

    def install_bench(self, root, origin, token, *extra):
        """installAll through install_bench into `root`, checked: (seconds, peak RSS)."""
        seconds, rss, out = run([os.path.join(self.tools, "install_bench"), "install", origin, token, root, PLUGIN, *extra])
        if out.strip() != "ok":
            raise BenchError(f"the install answered {out.strip()!r}")
        check_installed(os.path.join(root, "home"))
        return seconds, rss

    def go_back(self, size=200 * MB):
        """Going back to a kept version (the package an earlier install kept, placed over the bundles
        there, which are set aside as another version's would be) against a fresh install of it
        from the loopback server; an install of it from the server over the same bundles is shown
        beside. Each side is timed to its answer: the old copies it replaced are deleted after."""
        roots = {side: os.path.join(self.temp, side) for side in ("ours", "base", "over")}
        over_times = []

        def install(root, origin, *extra):
            seconds, out = answered([os.path.join(self.tools, "install_bench"), "install", origin, token, root, PLUGIN, *extra])
            if out != "ok":
                raise BenchError(f"the install answered {out!r}")
            check_installed(os.path.join(root, "home"))
            return seconds

        with self.realistic_origin(size) as (origin, token):
            for side in ("ours", "over"):
                fresh(roots[side])
                install(roots[side], origin)

            def ours():
                # No server: the origin is one nobody listens on.
                return {"s": install(roots["ours"], "http://127.0.0.1:9", "kept")}

            def baseline():
                fresh(roots["base"])
                seconds = install(roots["base"], origin)
                shutil.rmtree(roots["base"])
                return {"s": seconds}

            def between():
                self.settle()
                # The third side, run between the pairs so that each of the three meets the same load.
                if len(over_times) < self.pairs + 1:
                    over_times.append(install(roots["over"], origin))
                    self.settle()

            results = alternate(ours, baseline, self.pairs, between)
            for side in ("ours", "over"):
                shutil.rmtree(roots[side])
        ratio = ratio_stats(results)
        over = statistics.median(over_times[1:] or over_times)
        self.row(f"going back from the kept {size // MB} MB package vs a fresh install over loopback", ratio.text(),
                 "<= 0.6", ratio.median <= 0.6,
                 f"going back {median_of(results, 0, 's'):.2f} s, fresh install {median_of(results, 1, 's'):.2f} s, "
                 f"install over the same version {over:.2f} s (going back {median_of(results, 0, 's') / over:.2f} of it; "
                 f"served by install_bench serve), each to its answer",
                 "go-back")

    def keep(self, size=200 * MB, large=1000 * MB):
        """An install that keeps its package (a rename into the cache) against one that deletes
        it, from the loopback server; then the peak memory of keeping at a larger package."""
        root = os.path.join(self.temp, "ours")

        def install(origin, token, keep):
            fresh(root)
            if not keep:
                support = fresh(os.path.join(root, "home", "Library", "Application Support", "Brevaton Audio"))
                with open(os.path.join(support, "package-cache"), "w") as f:
                    f.write('{"keep": false}')
            seconds, rss = self.install_bench(root, origin, token)
            kept = os.listdir(os.path.join(root, "home", "Library", "Application Support", "Brevaton Audio", "packages")) \
                if keep else []
            if keep and len(kept) != 2:
                raise BenchError(f"the package was not kept: {kept}")
            shutil.rmtree(root)
            return {"s": seconds, "rss": rss}

        with self.realistic_origin(size) as (origin, token):
            results = alternate(lambda: install(origin, token, True), lambda: install(origin, token, False),
                                self.pairs, self.settle)
        with self.realistic_origin(large) as (origin, token):
            self.settle()
            large_rss = install(origin, token, True)["rss"]
        self.drop_package(large)
        ratio = ratio_stats(results)
        small_rss = max(p[0]["rss"] for p in results)
        self.row(f"an install of {size // MB} MB keeping its package vs deleting it, over loopback", ratio.text(),
                 "<= 1.02", ratio.median <= 1.02,
                 f"keeping {median_of(results, 0, 's'):.2f} s, deleting {median_of(results, 1, 's'):.2f} s", "keep")
        self.row(f"peak RSS of an install that keeps its package, {large // MB} MB / {size // MB} MB",
                 f"{large_rss / small_rss:.2f}", "flat, < 48 MB", large_rss / small_rss <= 1.1 and max(large_rss, small_rss) < 48,
                 f"{small_rss:.1f} -> {large_rss:.1f} MB", "keep")

    def update_all(self, size=48 * MB, rate=20 * MB):
        """Update all of eight packages through installAll from the development server, each
        connection held to `rate`, against four curl + openssl + bsdtar pipelines at once."""
        folder = fresh(os.path.join(self.temp, "update-all"))
        packages = {plugin: release_package(os.path.join(folder, f"{plugin}.zip"), bundle, size)
                    for plugin, bundle in UPDATE_ALL}
        extra = [arg for plugin, path in packages.items() for arg in ("--package", f"{plugin}={path}")]
        root_ours, home_base = os.path.join(self.temp, "ours"), os.path.join(self.temp, "base")
        plugins = ",".join(plugin for plugin, _ in UPDATE_ALL)
        with DevServer(self.devserver, extra) as server:
            server.throttle(per_connection=rate)
            token = server.call("POST", "/v1/auth/login", {"email": DEMO_EMAIL, "password": DEMO_PASSWORD})["token"]

            def ours():
                fresh(root_ours)
                seconds, rss, out = run([os.path.join(self.tools, "install_bench"), "install", server.origin, token,
                                         root_ours, plugins])
                if out.strip() != "ok":
                    raise BenchError(f"the update all answered {out.strip()!r}")
                for _, bundle in UPDATE_ALL:
                    check_installed(os.path.join(root_ours, "home"), bundle)
                shutil.rmtree(root_ours)
                return {"s": seconds, "rss": rss}

            def baseline():
                fresh(home_base)
                staging = fresh(os.path.join(home_base, "staging"))
                components, vst3 = plugin_folders(home_base)
                os.makedirs(components), os.makedirs(vst3)
                # Each package fetched, digested and unpacked by a pipeline of its own, four at once.
                one = ('curl -s -f -H "Authorization: Bearer $1" -o "$2/$0.zip" "$3/v1/download/$0/mac" '
                       '&& openssl dgst -sha256 "$2/$0.zip" > /dev/null && mkdir "$2/$0" && bsdtar -x -f "$2/$0.zip" -C "$2/$0"')
                ids = "\n".join(plugin for plugin, _ in UPDATE_ALL) + "\n"
                start = time.monotonic()
                done = subprocess.run(["xargs", "-P4", "-I{}", "sh", "-c", one, "{}", token, staging, server.origin],
                                      input=ids, capture_output=True, text=True)
                if done.returncode != 0:
                    raise BenchError(f"the baseline failed: {done.stderr.strip()[-400:]}")
                for plugin, bundle in UPDATE_ALL:
                    for suffix, target in ((".component", components), (".vst3", vst3)):
                        subprocess.run(["mv", os.path.join(staging, plugin, bundle + suffix), target], check=True)
                # Ours flushes what it unpacked before it answers; so does the baseline.
                subprocess.run(["sync"], check=True)
                seconds = time.monotonic() - start
                for _, bundle in UPDATE_ALL:
                    check_installed(home_base, bundle)
                shutil.rmtree(home_base)
                return {"s": seconds}

            results = alternate(ours, baseline, self.pairs, self.settle)
        shutil.rmtree(folder, ignore_errors=True)
        ratio = ratio_stats(results)
        peak = max(p[0]["rss"] for p in results)
        self.row(f"update all, {len(UPDATE_ALL)} x {size // MB} MB at {rate // MB} MB/s a connection vs xargs -P4 "
                 f"curl+openssl+bsdtar+mv", ratio.text(), "<= 1.1; peak RSS < 48 MB",
                 ratio.median <= 1.1 and peak < 48,
                 f"ours {median_of(results, 0, 's'):.2f} s, baseline {median_of(results, 1, 's'):.2f} s; "
                 f"peak RSS ours {peak:.1f} MB", "update-all")

    def update_changed(self, size=1000 * MB, binaries=150 * MB, rate=20 * MB):
        """An update where only the two binaries changed (30 % of the bytes), from the development
        server on a line of `rate`, made from the package the install of the version before kept
        (found and checked in the cache, as the app does), against the same update downloading the
        whole package: the bytes on the wire and the time."""
        root = os.path.join(self.temp, "ours")
        bench = os.path.join(self.tools, "install_bench")
        with DevServer(self.devserver) as server:
            server.call("POST", "/control/package-size", {"plugin": PLUGIN, "bytes": size, "binaryBytes": binaries})
            token = server.call("POST", "/v1/auth/login", {"email": DEMO_EMAIL, "password": DEMO_PASSWORD})["token"]

            def install(version, *extra):
                server.set_version(PLUGIN, version)
                since = server.last()
                seconds, rss, out = run([bench, "install", server.origin, token, root, f"{PLUGIN}@{version}", *extra])
                if out.strip() != "ok":
                    raise BenchError(f"the install of {version} answered {out.strip()!r}")
                check_installed(os.path.join(root, "home"))
                wire = sum(r.get("length", 0) for r in server.requests(since) if r["path"].startswith("/v1/download/"))
                return {"s": seconds, "rss": rss, "wire": wire}

            def update(from_kept):
                fresh(root)
                if from_kept:
                    # The version before, installed at full speed, its package kept.
                    server.throttle()
                    install("3.0.0")
                    self.settle()
                server.throttle(bytes_per_second=rate)
                figures = install("3.1.0")
                server.throttle()
                shutil.rmtree(root)
                return figures

            results = alternate(lambda: update(True), lambda: update(False), min(self.pairs, LARGE_PAIRS), self.settle)
        time_ratio = ratio_stats(results)
        wire = Stats([pair[0]["wire"] / size for pair in results])
        peak = max(p[0]["rss"] for p in results)
        self.row(f"update of {size // MB} MB with {2 * binaries * 100 // size} % changed, made from the kept package, vs "
                 f"the whole update, at {rate // MB} MB/s", f"time {time_ratio.text()}; bytes {wire.text()}",
                 "time <= 0.4; bytes <= 0.35", time_ratio.median <= 0.4 and wire.high <= 0.35,
                 f"ours {median_of(results, 0, 's'):.2f} s and {median_of(results, 0, 'wire') / MB:.0f} MB on the wire, "
                 f"whole {median_of(results, 1, 's'):.2f} s and {median_of(results, 1, 'wire') / MB:.0f} MB; "
                 f"peak RSS ours {peak:.1f} MB", "update-changed")

    def sha256(self, size=200 * MB):
        package = self.package(size)
        ours = lambda: {"s": run([os.path.join(self.tools, "sha256_bench"), package, "1"])[0]}
        baseline = lambda: {"s": run(["openssl", "dgst", "-sha256", package])[0]}
        results = alternate(ours, baseline, self.pairs)
        ratio = ratio_stats(results, invert=True)
        speed = lambda side: size / 1048576 / median_of(results, side, "s")
        self.row(f"SHA-256 throughput {size // MB} MB vs openssl dgst", ratio.text(), ">= 0.9", ratio.median >= 0.9,
                 f"ours {speed(0):.0f} MiB/s, openssl {speed(1):.0f} MiB/s", "sha256")

    def archive(self, size=200 * MB):
        package = self.package(size)
        scratch = os.path.join(self.temp, "scratch")
        ours = lambda: {"s": run([os.path.join(self.tools, "archive_bench"), package, "1"])[0]}

        def baseline():
            fresh(scratch)
            seconds = run(["bsdtar", "-x", "-f", package, "-C", scratch])[0]
            shutil.rmtree(scratch)
            return {"s": seconds}

        results = alternate(ours, baseline, self.pairs)
        ratio = ratio_stats(results)
        self.row(f"unpacking a {size // MB} MB package into a folder vs bsdtar -x", ratio.text(), "<= 1.2",
                 ratio.median <= 1.2,
                 f"ours {median_of(results, 0, 's'):.2f} s, bsdtar {median_of(results, 1, 's'):.2f} s", "archive")

    def startup(self):
        with StartupBench(self.app, os.path.join(self.tools, "bare_view"), os.path.join(self.tools, "startup_watch"),
                          self.devserver, self.temp) as starts:
            results = alternate(starts.app, starts.bare, self.pairs)
        ratio = ratio_stats(results, "drawn")
        part = lambda side, key: f"{median_of(results, side, key):.0f}"
        self.row("cold start to sign-in drawn vs bare web view", ratio.text(), "<= 1.05",
                 ratio.median <= 1.05,
                 f"ms to window/first script/drawn: ours {part(0, 'window')}/{part(0, 'script')}/{part(0, 'drawn')}, "
                 f"bare {part(1, 'window')}/-/{part(1, 'drawn')}", "startup")
        memory = ratio_stats(results, "pss")
        self.row("PSS at idle on sign-in vs bare web view", memory.text(),
                 "<= 1.1", memory.median <= 1.1,
                 f"ours {median_of(results, 0, 'pss'):.0f} MB, bare {median_of(results, 1, 'pss'):.0f} MB", "startup")

    def idle(self, seconds=60):
        """Both sides at rest over the same minute, each pair on two desktops at once: no warm-up
        (nothing is timed from a cold start) and no alternation (neither side runs alone)."""
        with IdleBench(self.app, os.path.join(self.tools, "bare_view"), os.path.join(self.tools, "startup_watch"),
                       self.devserver, self.temp, seconds) as rest:
            results = [rest.pair() for _ in range(self.pairs)]
        for key, label, goal, unit in (("cpu_per_min", "CPU", 0.05, " s"), ("wakeups_per_s", "wake-ups", 2, "/s")):
            ours = Stats([a[key] for a, _ in results])
            bare = Stats([b[key] for _, b in results])
            per = "s per minute" if key == "cpu_per_min" else "per second"
            self.row(f"{label} at rest on the plug-ins screen, {per}, all processes", ours.significant(),
                     f"< {goal}", ours.median < goal,
                     f"ours {significant(ours.median)}{unit}, bare web view {bare.significant()}{unit}; "
                     f"{seconds} s each", "idle")

    def scan(self, rounds=500):
        figures = json.loads(run([os.path.join(self.tools, "scan_bench"), str(rounds)])[2])
        frame_us = 1e6 / 60
        self.row(f"installed-version scan, {figures['candidates']} candidates, us",
                 f"{figures['median_us']:.0f} ({figures['min_us']:.0f}-{figures['max_us']:.0f})",
                 f"<= {frame_us:.0f} (a frame)", figures["median_us"] <= frame_us,
                 f"median of {rounds} rounds, {figures['plugins']} plug-ins found", "scan")

    # -- output -----------------------------------------------------------------------------------
    def table(self):
        head = ("row", "ratio median (min-max)", "goal", "meets", "figures (medians)", "re-run")
        widths = [max(len(str(r[i])) for r in [head] + self.rows) for i in range(len(head))]
        line = lambda r: "  ".join(str(v).ljust(w) for v, w in zip(r, widths)).rstrip()
        return "\n".join([line(head), line(tuple("-" * w for w in widths))] + [line(r) for r in self.rows])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--rows", default=",".join(GROUPS))
    parser.add_argument("--pairs", type=int, default=7)
    parser.add_argument("--devserver", help="another development server executable than the build's")
    args = parser.parse_args()
    chosen = [name for name in args.rows.split(",") if name]
    unknown = [name for name in chosen if name not in GROUPS]
    if unknown or args.pairs < 1:
        parser.error(f"unknown rows {unknown}; choose from {', '.join(GROUPS)}")

    temp = tempfile.mkdtemp(prefix="brevaton-bench-")
    bench = Bench(os.path.abspath(args.build), args.pairs, temp, args.devserver)
    started = time.monotonic()
    try:
        for name in GROUPS:
            if name not in chosen:
                continue
            print(f"bench: {name} ...", file=sys.stderr, flush=True)
            {**{group: (lambda g=group: bench.install_size(g)) for group in INSTALL_SIZES}, "floor": bench.floor,
             "install-1gb-1core": bench.install_one_core, "install-1gb-2cores": lambda: bench.install_on_cores(2),
             "install-1gb-4cores": lambda: bench.install_on_cores(4), **{group: (lambda g=group: bench.install_many_files(g)) for group in MANY_FILES},
             "flush": bench.flush, "bridge": bench.bridge, "events": bench.events, "go-back": bench.go_back,
             "keep": bench.keep, "update-all": bench.update_all, "update-changed": bench.update_changed,
             "sha256": bench.sha256, "archive": bench.archive,
             "startup": bench.startup, "idle": bench.idle, "scan": bench.scan}[name]()
            if name in INSTALL_SIZES and name == [g for g in INSTALL_SIZES if g in chosen][-1]:
                bench.install_file_memory()
    except BenchError as error:
        print(f"bench: {error}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(temp, ignore_errors=True)

    print(f"\n{args.pairs} alternated pairs per row after one warm-up of each side, "
          f"{time.monotonic() - started:.0f} s in all, {len(os.sched_getaffinity(0))} of {os.cpu_count()} cores usable "
          f"(shared with other work)\n")
    print(bench.table())
    return 0


if __name__ == "__main__":
    sys.exit(main())
