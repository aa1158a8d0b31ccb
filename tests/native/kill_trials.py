#!/usr/bin/env python3
"""Kill trials: the built app installs a large package through --install-file and is killed with
SIGKILL at a random moment; the next start (a file install of a small package) must find a whole
bundle, the old one or the new one, and leave nothing in staging. With --remove the app removes
the installed plug-in (--remove PLUGIN) instead, and each bundle must be whole or gone.

Not part of `make test`: it takes minutes and mounts a tmpfs for --other-volume (run as root).

    python3 tests/native/kill_trials.py [--trials 50] [--other-volume] [--slow-renames MS] [--remove] [--batch N [--rebuild]] [--go-back N] [--app PATH]

--other-volume makes the VST3 folder a link to a tmpfs, so that the new bundle is copied there;
--slow-renames runs the app under strace, delaying each of its renames, so that the kills also
land between the renames of a swap.

--batch N runs update all instead: an installAll (install_bench, the road the page's `install`
takes) of N plug-ins from the development server, their old versions installed, killed at a random
moment of its placing; the next start must find every plug-in at exactly one version, both of its
bundles whole and of the same version. Run it with --slow-renames so that the kills land between a
plug-in's renames (the tools are built first: `cmake --build build --target install_bench devserver`).
With --rebuild each update is made from the kept package of its old version (the two versions share
their resources, only the binaries and version records differ), and the kills land anywhere in the
whole run, most of them while the packages are being made.

--go-back N goes back instead: N plug-ins at their new versions, the packages of both versions kept
by earlier installs, go back to the old ones from the kept packages alone (installAll through
install_bench, no server), killed at a random moment of its placing; the next start must find every
plug-in at exactly one version, as for --batch, and both versions still kept.

Prints one line per trial and the two counts at the end; exits 1 when any trial failed.
"""

import argparse
import hashlib
import os
import random
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))
from devserver import DEMO_EMAIL, DEMO_PASSWORD, DevServer  # noqa: E402

DEFAULT_APP = os.path.join(ROOT, "build/manager/BrevatonAccess_artefacts/Release/BrevatonAccess")
DEFAULT_TOOLS = os.path.join(ROOT, "build/tools")
PLUGIN, NAME = "tarvo-verb", "Tarvo Verb"
SMALL_PLUGIN, SMALL_NAME = "yoln-rack", "Yoln Rack"
BUNDLES = [NAME + ".component", NAME + ".vst3"]
# Update all's plug-ins, in the page's order (the small plug-in of the next start is not one).
BATCH = [("brevaton-master", "Brevaton Master"), ("brevaton-dyneq", "Brevaton DynEQ"), ("brevaton-strip", "Brevaton Strip"),
         ("brevaton-comp", "Brevaton Comp"), ("tarvo-vocal", "Tarvo Vocal"), ("tarvo-comp", "Tarvo Comp"),
         ("tarvo-verb", "Tarvo Verb"), ("tarvo-delay", "Tarvo Delay")]


def add(z, name, data=b"", mode=0o644, kind="file"):
    info = zipfile.ZipInfo(name)
    info.create_system = 3
    if kind == "folder":
        info.external_attr = (0o40755 << 16) | 0x10
    elif kind == "link":
        info.external_attr = 0o120777 << 16
    else:
        info.external_attr = (0o100000 | mode) << 16
    z.writestr(info, data)


def make_package(path, name, version, megabytes, files, shared=False):
    """Both bundles of a plug-in: an executable, many resource files, a version link; the
    resources the same in every version when `shared`."""
    rng = random.Random(version)
    resources = random.Random(name) if shared else rng
    per_file = max(1, megabytes * 1024 * 1024 // (2 * (files + 1)))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for bundle in (name + ".component", name + ".vst3"):
            add(z, bundle + "/", kind="folder")
            add(z, bundle + "/Contents/", kind="folder")
            add(z, bundle + "/Contents/Info.plist", ("<plist><string>%s</string></plist>" % version).encode())
            add(z, bundle + "/Contents/MacOS/", kind="folder")
            add(z, bundle + "/Contents/MacOS/binary", rng.randbytes(per_file), 0o755)
            add(z, bundle + "/Contents/Resources/", kind="folder")
            for i in range(files):
                add(z, bundle + "/Contents/Resources/part-%02d.bin" % i, resources.randbytes(per_file))
            add(z, bundle + "/Contents/Versions/A/", kind="folder")
            add(z, bundle + "/Contents/Versions/A/data", version.encode())
            add(z, bundle + "/Contents/Versions/Current", b"A", kind="link")


def snapshot(folder):
    """Kind, permission bits and content (or link target) of every entry, by lstat; None when
    nothing is there."""
    if not os.path.lexists(folder):
        return None
    entries = {}
    for base, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(base, name)
            info = os.lstat(path)
            relative = os.path.relpath(path, folder)
            if stat.S_ISLNK(info.st_mode):
                entries[relative] = ("link", os.readlink(path))
            elif stat.S_ISDIR(info.st_mode):
                entries[relative] = ("folder", info.st_mode & 0o7777)
            else:
                digest = hashlib.blake2b()
                with open(path, "rb") as f:
                    for block in iter(lambda: f.read(1 << 20), b""):
                        digest.update(block)
                entries[relative] = ("file", info.st_mode & 0o7777, digest.hexdigest())
    return entries


def which_version(found, known):
    """The version whose tree `found` is, of {version: tree}; else "missing" or "broken"."""
    for version, tree in known.items():
        if found == tree:
            return version
    return "missing" if found is None else "broken"


def folders_of(work):
    """The trial's home folder and, under it, the app's support folder and the plug-in folders."""
    home = os.path.join(work, "home")
    return home, os.path.join(home, "Library/Application Support/Brevaton Audio"), os.path.join(home, "Library/Audio/Plug-Ins")


class Trials:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.home, self.support, self.plugins = folders_of(work)
        self.volume = os.path.join(work, "volume") if args.other_volume else None

    def env(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["HOME"] = self.home
        return env

    def start(self, package, plugin, slowed=False):
        return self.launch([self.args.app, "--install-file", package, plugin], slowed)

    def launch(self, command, slowed):
        if slowed and self.args.slow_renames:
            calls = "rename,renameat,renameat2"
            command = ["strace", "-qq", "-o", "/dev/null", "-e", "trace=" + calls,
                       "-e", "inject=%s:delay_enter=%d" % (calls, self.args.slow_renames * 1000)] + command
        return subprocess.Popen(command, env=self.env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    @staticmethod
    def kill(process):
        """SIGKILL to the app itself; under strace, to its one child."""
        pid = process.pid
        try:
            with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                children = f.read().split()
            if children and os.path.basename(os.readlink("/proc/%d/exe" % pid)) == "strace":
                pid = int(children[0])
        except OSError:
            pass
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()

    def install(self, package, plugin, slowed=False):
        out = self.start(package, plugin, slowed).communicate(timeout=600)[0].decode().strip()
        # The code comes first on the line, before the sentence for people.
        if out.split(":")[0] != "ok":
            raise SystemExit("install of %s answered %r" % (package, out))

    def empty_home(self):
        """A new home and, with --other-volume, the VST3 folder a link to the other file system."""
        shutil.rmtree(self.home, ignore_errors=True)
        os.makedirs(self.plugins)
        if self.volume:
            for entry in os.listdir(self.volume):
                shutil.rmtree(os.path.join(self.volume, entry))
            os.makedirs(os.path.join(self.volume, "VST3"))
            os.symlink(os.path.join(self.volume, "VST3"), os.path.join(self.plugins, "VST3"))

    def mount_volume(self, megabytes):
        if self.volume:
            os.makedirs(self.volume)
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dm" % megabytes, "tmpfs", self.volume], check=True)

    def reset(self):
        """A home with the old version installed."""
        self.empty_home()
        self.install(self.old, PLUGIN)

    def target(self, bundle):
        return os.path.join(self.plugins, "Components" if bundle.endswith(".component") else "VST3", bundle)

    def left_in_staging(self):
        """Anything in staging but an empty trash folder."""
        staging = os.path.join(self.support, "staging")
        if not os.path.isdir(staging):
            return []
        left = []
        for entry in os.listdir(staging):
            path = os.path.join(staging, entry)
            if entry == "trash" and os.path.isdir(path) and not os.listdir(path):
                continue
            left.append(entry)
        return left

    def set_aside(self):
        """The copies a swap keeps: in the trash and beside the bundles."""
        trash = os.path.join(self.support, "staging", "trash")
        return (os.listdir(trash) if os.path.isdir(trash) else []) + self.left_beside()

    def left_beside(self):
        """Our hidden copies beside the bundles in the plug-in folders."""
        left = []
        for folder in ("Components", "VST3"):
            path = os.path.join(self.plugins, folder)
            if os.path.isdir(path):
                left += [folder + "/" + e for e in os.listdir(path) if e.startswith(".")]
        return left

    def prepare(self):
        packages = os.path.join(self.work, "packages")
        os.makedirs(packages)
        self.old = os.path.join(packages, "old.zip")
        self.new = os.path.join(packages, "new.zip")
        self.small = os.path.join(packages, "small.zip")
        make_package(self.old, NAME, "1.0.0", self.args.megabytes, self.args.files)
        make_package(self.new, NAME, "2.0.0", self.args.megabytes, self.args.files)
        make_package(self.small, SMALL_NAME, "1.0.0", 1, 2)

        self.mount_volume(4 * self.args.megabytes + 64)

        # The two known trees, and how long a whole install takes.
        self.known, durations = {}, []
        for version, package in (("new", self.new), ("old", self.old)):
            self.reset()
            began = time.monotonic()
            self.install(package, PLUGIN, slowed=True)
            durations.append(time.monotonic() - began)
            self.known[version] = {b: snapshot(self.target(b)) for b in BUNDLES}
        self.duration = min(durations)
        for version in self.known:
            for bundle in BUNDLES:
                assert self.known[version][bundle], "no %s bundle after a whole install" % version

    def state_of(self, bundle):
        return which_version(snapshot(self.target(bundle)), {v: trees[bundle] for v, trees in self.known.items()})

    def conditions(self):
        return "%s%s" % (", VST3 folder on another volume" if self.volume else "",
                         ", each rename delayed %d ms" % self.args.slow_renames if self.args.slow_renames else "")

    def run(self):
        return self.run_removals() if self.args.remove else self.run_installs()

    def remove(self, slowed=False):
        return self.launch([self.args.app, "--remove", PLUGIN], slowed)

    def run_removals(self):
        """The old version installed, then removed and killed at a random moment of the removal."""
        self.prepare()
        durations = []
        for _ in range(3):
            self.reset()
            began = time.monotonic()
            out = self.remove(slowed=True).communicate(timeout=600)[0].decode().strip()
            durations.append(time.monotonic() - began)
            if out.split(":")[0] != "ok" or any(self.state_of(b) != "missing" for b in BUNDLES):
                raise SystemExit("a whole removal answered %r" % out)
        duration = min(durations)
        print("package %.0f MB, whole removal %.3f s%s%s" % (os.path.getsize(self.old) / 1e6, duration,
              ", VST3 folder on another volume" if self.volume else "",
              ", each rename delayed %d ms" % self.args.slow_renames if self.args.slow_renames else ""))
        rng = random.Random(self.args.seed)
        good = cut = 0
        counts = {}
        for trial in range(1, self.args.trials + 1):
            self.reset()
            delay = rng.uniform(0, duration)
            app = self.remove(slowed=True)
            time.sleep(delay)
            finished = app.poll() is not None
            self.kill(app)
            before = [self.state_of(b) for b in BUNDLES]
            # Killed while deleting: the bundle is under its doomed name, part of it gone.
            doomed = bool(self.left_beside())
            cut += doomed

            self.install(self.small, SMALL_PLUGIN)  # the next start

            states = [self.state_of(b) for b in BUNDLES]
            staging, beside = self.left_in_staging(), self.left_beside()
            ok = all(s in ("old", "missing") for s in before + states) and before == states and not staging and not beside
            good += ok
            key = " + ".join(states)
            counts[key] = counts.get(key, 0) + 1
            print("trial %2d: killed after %.3f s%s%s: %s, after the next start %s, staging %s, beside %s%s"
                  % (trial, delay, " (had ended)" if finished else "", " mid-delete" if doomed else "", " + ".join(before),
                     " + ".join("%s %s" % (b.rsplit(".", 1)[1], s) for b, s in zip(BUNDLES, states)),
                     staging or "clean", beside or "nothing", "" if ok else "  FAILED"))
            sys.stdout.flush()

        print("%d trials: %d left every bundle whole or gone and nothing behind (%s; %d killed mid-delete)"
              % (self.args.trials, good, ", ".join("%s: %d" % kv for kv in sorted(counts.items())), cut))
        return good == self.args.trials

    def run_installs(self):
        self.prepare()
        print("package %.0f MB, whole install %.2f s%s" % (os.path.getsize(self.new) / 1e6, self.duration, self.conditions()))
        rng = random.Random(self.args.seed)
        whole = clean = cut = 0
        for trial in range(1, self.args.trials + 1):
            self.reset()
            delay = rng.uniform(0, self.duration)
            app = self.start(self.new, PLUGIN, slowed=True)
            time.sleep(delay)
            finished = app.poll() == 0
            self.kill(app)
            before = [self.state_of(b) for b in BUNDLES]
            mid_swap = bool(self.set_aside()) or "missing" in before
            cut += mid_swap

            self.install(self.small, SMALL_PLUGIN)  # the next start

            states = [self.state_of(b) for b in BUNDLES]
            staging, beside = self.left_in_staging(), self.left_beside()
            whole += all(s in ("old", "new") for s in states)
            clean += not staging and not beside
            print("trial %2d: killed after %.3f s%s%s: %s, staging %s, beside %s"
                  % (trial, delay, " (had ended)" if finished else "",
                     " mid-swap (%s)" % " + ".join(before) if mid_swap else "",
                     " + ".join("%s %s" % (b.rsplit(".", 1)[1], s) for b, s in zip(BUNDLES, states)),
                     staging or "clean", beside or "nothing"))
            sys.stdout.flush()

        print("%d trials: %d left a whole bundle, %d left anything in staging or beside the bundles after the next start"
              " (%d were killed mid-swap: a bundle missing or a copy set aside)"
              % (self.args.trials, whole, self.args.trials - clean, cut))
        return whole == self.args.trials and clean == self.args.trials

    def close(self):
        if self.volume and os.path.ismount(self.volume):
            subprocess.run(["umount", "-l", self.volume])


class BatchTrials(Trials):
    """Update all of several plug-ins, killed while it places them."""

    what = "update all"

    def __init__(self, args, work, server):
        super().__init__(args, work)
        self.server = server
        self.token = server.call("POST", "/v1/auth/login", {"email": DEMO_EMAIL, "password": DEMO_PASSWORD})["token"]
        self.batch = BATCH[:args.batch]
        self.trash = os.path.join(self.support, "staging", "trash")

    def update_all(self, slowed):
        command = [os.path.join(self.args.tools, "install_bench"), "install", self.server.origin, self.token, self.work,
                   ",".join(plugin for plugin, _ in self.batch)] + (["previous=" + self.kept] if self.args.rebuild else [])
        return self.launch(command, slowed)

    def reset(self):
        self.empty_home()
        for plugin, _ in self.batch:
            self.install(self.packages[plugin]["old"], plugin)

    def trees(self):
        return {name: [snapshot(self.target(name + suffix)) for suffix in (".component", ".vst3")] for _, name in self.batch}

    def placing_began(self, app):
        """Waits for the first plug-in's placing: the trash is made as it begins. A rebuild is
        killed anywhere in its run, from its start."""
        while not self.args.rebuild and app.poll() is None and not os.path.isdir(self.trash):
            time.sleep(0.002)
        return time.monotonic()

    def prepare(self, packages_of):
        self.packages = packages_of
        self.kept = os.path.join(self.work, "kept")
        os.makedirs(self.kept, exist_ok=True)
        for plugin, _ in self.batch:
            shutil.copy(packages_of[plugin]["old"], os.path.join(self.kept, plugin + ".zip"))
        self.mount_volume(4 * len(self.batch) * self.args.megabytes + 64)
        self.known, durations = {}, []
        if self.args.rebuild:
            # A line slow enough that the kills land while the packages are made.
            self.server.throttle(bytes_per_second=20 * 1000 * 1000)
        for version in ("new", "old"):
            self.reset()
            if version == "new":
                since = self.server.last()
                app = self.update_all(slowed=True)
                began = self.placing_began(app)
                if app.wait() != 0:
                    raise SystemExit("update all failed: %r" % app.stdout.read())
                durations.append(time.monotonic() - began)
                self.ranges_only(since)
            self.known[version] = self.trees()
        self.duration = min(durations)

    def ranges_only(self, since):
        """A rebuild asks only for ranges; anything whole means it gave way to a download."""
        downloads = [r for r in self.server.requests(since) if r["path"].startswith("/v1/download/")]
        whole = [r["path"] for r in downloads if not r.get("range")]
        if self.args.rebuild and (whole or not downloads):
            raise SystemExit("the packages were not made from the kept ones: %d downloads, whole %r" % (len(downloads), whole))

    def lost(self):
        """What a trial lost beside the plug-ins: nothing here."""
        return ""

    def version_of(self, name, index, tree):
        return which_version(tree, {v: trees[name][index] for v, trees in self.known.items()})

    def run(self):
        print("%s of %d plug-ins%s, %s %.2f s%s" % (self.what, len(self.batch), " made from the kept packages" if self.args.rebuild else "",
                                                 "in all" if self.args.rebuild else "placing", self.duration, self.conditions()))
        rng = random.Random(self.args.seed)
        whole = clean = cut = 0
        for trial in range(1, self.args.trials + 1):
            self.reset()
            delay = rng.uniform(0, self.duration)
            app = self.update_all(slowed=True)
            self.placing_began(app)
            time.sleep(delay)
            finished = app.poll() is not None
            self.kill(app)
            cut += bool(self.set_aside())

            self.install(self.small, SMALL_PLUGIN)  # the next start

            states = {name: [self.version_of(name, i, tree) for i, tree in enumerate(trees)]
                      for name, trees in self.trees().items()}
            mixed = {name: s for name, s in states.items() if s[0] != s[1] or s[0] not in ("old", "new")}
            staging, beside = self.left_in_staging(), self.left_beside()
            lost = self.lost()
            whole += not mixed and not lost
            clean += not staging and not beside
            print("trial %2d: killed %.3f s into %s%s: %s, staging %s, beside %s%s"
                  % (trial, delay, "the run" if self.args.rebuild else "placing", " (had ended)" if finished else "",
                     ("MIXED " + ", ".join("%s %s" % (n, "+".join(s)) for n, s in mixed.items())) if mixed
                     else "every plug-in at one version (%s)" % " ".join(s[0] for s in states.values()),
                     staging or "clean", beside or "nothing", ", LOST " + lost if lost else ""))
            sys.stdout.flush()

        print("%d trials: %d left every plug-in at one version, %d left anything in staging or beside the bundles after"
              " the next start (%d were killed with copies set aside)" % (self.args.trials, whole, self.args.trials - clean, cut))
        return whole == self.args.trials and clean == self.args.trials


class GoBackTrials(BatchTrials):
    """Going back to the kept old versions of several plug-ins, killed while it places them."""

    what = "going back"

    def __init__(self, args, work, servers):
        Trials.__init__(self, args, work)
        self.servers = servers
        self.batch = BATCH[:args.go_back]
        self.trash = os.path.join(self.support, "staging", "trash")
        self.cache = os.path.join(self.support, "packages")

    def command(self, origin, version, *extra):
        token = "kept" if not origin else self.servers[version][1]
        return [os.path.join(self.args.tools, "install_bench"), "install", origin or "http://127.0.0.1:9", token, self.work,
                ",".join("%s@%s" % (plugin, version) for plugin, _ in self.batch), *extra]

    def update_all(self, slowed):
        return self.launch(self.command(None, "1.0.0", "kept"), slowed)

    def finish(self, command):
        out = subprocess.run(command, env=self.env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.decode()
        if out.strip() != "ok":
            raise SystemExit("%s answered %r" % (" ".join(command), out))

    def reset(self):
        """Every plug-in at its new version, from its kept package; the kept packages stay."""
        shutil.rmtree(os.path.join(self.support, "staging"), ignore_errors=True)
        for folder in ("Components", "VST3"):
            shutil.rmtree(os.path.join(self.plugins, folder), ignore_errors=True)
        self.finish(self.command(None, "2.0.0", "kept"))

    def prepare(self, packages_of):
        self.mount_volume(4 * len(self.batch) * self.args.megabytes + 64)
        self.empty_home()
        for version in ("1.0.0", "2.0.0"):
            self.finish(self.command(self.servers[version][0].origin, version))
        self.kept_before = sorted(os.listdir(self.cache))
        if len(self.kept_before) != 4 * len(self.batch):
            raise SystemExit("the packages of both versions were not kept: %r" % self.kept_before)
        self.known, durations = {}, []
        self.reset()
        self.known["new"] = self.trees()
        app = self.update_all(slowed=True)
        began = self.placing_began(app)
        if app.wait() != 0:
            raise SystemExit("going back failed: %r" % app.stdout.read())
        durations.append(time.monotonic() - began)
        self.known["old"] = self.trees()
        self.duration = min(durations)

    def lost(self):
        now = sorted(os.listdir(self.cache)) if os.path.isdir(self.cache) else []
        return "" if now == self.kept_before else "kept packages %r" % now


def trial_packages(args, work, count):
    """The old and new package of each of the first `count` plug-ins, and the small one of the next start."""
    packages = os.path.join(work, "packages")
    os.makedirs(packages)
    packages_of = {}
    for plugin, name in BATCH[:count]:
        packages_of[plugin] = {}
        for version, number in (("old", "1.0.0"), ("new", "2.0.0")):
            path = os.path.join(packages, "%s-%s.zip" % (plugin, version))
            make_package(path, name, number, args.megabytes, args.files, shared=args.rebuild)
            packages_of[plugin][version] = path
    small = os.path.join(packages, "small.zip")
    make_package(small, SMALL_NAME, "1.0.0", 1, 2)
    return packages_of, small


def served(packages_of, version):
    return [arg for plugin in packages_of for arg in ("--package", "%s=%s" % (plugin, packages_of[plugin][version]))]


def prepared_run(trials, packages_of, small):
    trials.small = small
    try:
        trials.prepare(packages_of)
        return trials.run()
    finally:
        trials.close()


def go_back_trials(args, work):
    packages_of, small = trial_packages(args, work, args.go_back)
    devserver = os.path.join(args.tools, "devserver", "devserver")
    with DevServer(devserver, served(packages_of, "old")) as old, DevServer(devserver, served(packages_of, "new")) as new:
        login = lambda server: server.call("POST", "/v1/auth/login", {"email": DEMO_EMAIL, "password": DEMO_PASSWORD})["token"]
        return prepared_run(GoBackTrials(args, work, {"1.0.0": (old, login(old)), "2.0.0": (new, login(new))}),
                            packages_of, small)


def batch_trials(args, work):
    packages_of, small = trial_packages(args, work, args.batch)
    with DevServer(os.path.join(args.tools, "devserver", "devserver"), served(packages_of, "new")) as server:
        return prepared_run(BatchTrials(args, work, server), packages_of, small)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", default=DEFAULT_APP)
    parser.add_argument("--trials", type=int, default=50)
    parser.add_argument("--megabytes", type=int, default=200, help="size of the large package")
    parser.add_argument("--files", type=int, default=25, help="resource files per bundle")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--other-volume", action="store_true", help="the VST3 folder a link to a tmpfs")
    parser.add_argument("--slow-renames", type=int, default=0, metavar="MS", help="delay each rename of the app")
    parser.add_argument("--remove", action="store_true", help="kill the removal of the installed plug-in instead")
    parser.add_argument("--batch", type=int, default=0, metavar="N", help="update all of N plug-ins (2 to 8)")
    parser.add_argument("--rebuild", action="store_true", help="with --batch: each update made from the kept old package")
    parser.add_argument("--go-back", type=int, default=0, metavar="N", help="go back to the kept versions of N plug-ins (1 to 8)")
    parser.add_argument("--tools", default=DEFAULT_TOOLS, help="where install_bench and devserver/ are built")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="brevaton-kill-")
    trials = Trials(args, work)
    try:
        ok = go_back_trials(args, work) if args.go_back else batch_trials(args, work) if args.batch else trials.run()
    finally:
        trials.close()
        shutil.rmtree(work, ignore_errors=True)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
