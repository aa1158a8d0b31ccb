"""The built app in a real window: one instance, sized to the display, showing its page, and gone
without a trace when its window is closed."""

import collections
import os
import re
import resource
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
from desktop import Desktop, wait_until  # noqa: E402
import layout as L  # noqa: E402

APP = os.environ["BREVATON_APP"]
SHOTS = os.environ.get("BREVATON_SHOTS", "/tmp")
TITLE = os.environ["BREVATON_APP_NAME"]


class ShellTest(unittest.TestCase):
    def open_app(self, desktop):
        app = desktop.start([APP])
        windows = wait_until(lambda: desktop.windows(TITLE), timeout=30)
        self.assertEqual(len(windows), 1, "exactly one window")
        return app, windows[0]

    def assert_content_size(self, desktop, window, size):
        # The window may be mapped before it takes its final size; wait for it, then make sure it stays.
        wait_until(lambda: (desktop.geometry(window)["width"], desktop.geometry(window)["height"]) == size, timeout=20)
        area = desktop.settled_geometry(window)
        self.assertEqual((area["width"], area["height"]), size)
        return area

    def close_app(self, desktop, app, window):
        desktop.close(window)
        self.assertEqual(app.wait(timeout=30), 0)
        self.assertEqual(wait_until(lambda: not desktop.marked_processes(exclude_helpers=True), timeout=10), True,
                         "no process of the app is left behind")

    def test_window_on_a_large_display(self):
        with Desktop(1440, 900) as desktop:
            watch = desktop.watch_top_level()
            app, window = self.open_app(desktop)
            area = self.assert_content_size(desktop, window, (1280, 762))
            self.assertLessEqual(abs(area["x"] + area["width"] / 2 - 720), 2, "centred")

            # Taskbars, pagers and wmctrl read the title from the EWMH property alone.
            name = desktop.run(["xprop", "-id", str(window), "_NET_WM_NAME"]).stdout
            self.assertEqual(name.strip(), f'_NET_WM_NAME(UTF8_STRING) = "{TITLE}"')
            table = desktop.run(["wmctrl", "-l"]).stdout
            with open(os.path.join(SHOTS, "shell-wmctrl.txt"), "w") as f:
                f.write(name + table)
            listed = [line.split(None, 3) for line in table.splitlines()]
            self.assertIn([window, TITLE], [[int(f[0], 16), f[3]] for f in listed if len(f) == 4])

            shot = os.path.join(SHOTS, "shell-1440x900.png")
            wait_until(lambda: desktop.colours(desktop.screenshot(shot, window)) > 8, timeout=20)
            self.assertGreater(desktop.colours(shot), 8, "the page is drawn, not just the background")

            # From its first map on, the one window (its frame, as the window manager shows it) has
            # one size and is centred: no small or empty window shows first.
            shown = watch.stop()
            self.assertEqual(len(shown), 1, f"one window is ever mapped: {shown}")
            geometries = next(iter(shown.values()))
            self.assertEqual({(g[2], g[3]) for g in geometries}, {(geometries[-1][2], geometries[-1][3])},
                             f"one size from the first map on: {geometries}")
            first = geometries[0]
            self.assertGreaterEqual(first[2], 1280, f"the first frame holds the whole content: {first}")
            self.assertLessEqual(abs(first[0] + first[2] / 2 - 720), 2, f"centred from the first frame: {first}")

            # Typing reaches the page's focused field (the e-mail field) without a click first.
            field = self.typed_pixels(desktop, window, "shell-typed.png")
            empty = field()
            desktop.type("demo@brevaton.audio")
            self.assertTrue(wait_until(lambda: field() > empty + 300, timeout=10), "the typed text shows")

            # Another window on top; a second start must bring ours back to the front.
            other = desktop.start(["xmessage", "-name", "cover", "-geometry", "1400x860+0+0", "cover"])
            cover = wait_until(lambda: desktop.windows("cover"), timeout=10)[0]
            desktop.run(["xdotool", "windowactivate", "--sync", str(cover)])
            self.assertEqual(desktop.active_window(), cover)

            second = desktop.start([APP])
            self.assertEqual(second.wait(timeout=20), 0)
            self.assertEqual(desktop.windows(TITLE), [window], "a second start opens no window")
            self.assertEqual(wait_until(lambda: desktop.active_window() == window, timeout=10), True,
                             "the first window comes to the front")
            self.assertIsNone(app.poll())
            other.kill()

            # Raised again, the window hands the keyboard back to the page.
            before = field()
            desktop.type(".br")
            self.assertTrue(wait_until(lambda: field() > before + 60, timeout=10), "typing reaches the page again")

            self.close_app(desktop, app, window)

    def test_close_at_once_after_the_window_appears(self):
        with Desktop(1440, 900) as desktop:
            app, window = self.open_app(desktop)
            self.close_app(desktop, app, window)

    def close_within(self, desktop, app, window, seconds):
        desktop.close(window)
        asked = time.monotonic()
        try:
            status = app.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.fail("the app still runs 30 s after its window was closed")
        took = time.monotonic() - asked
        print(f"closed in {took:.2f} s", file=sys.stderr)
        self.assertEqual(status, 0)
        self.assertLess(took, 5, "the app ends within moments of its close")

    def test_close_while_the_keyring_asks_to_be_created(self):
        # A keyring without its default collection: storing the session (here the token an
        # earlier version left in a file, carried over at the start) asks the person to create one.
        with Desktop(1440, 900, keyring="prompting") as desktop:
            support = os.path.join(desktop.home, "Library", "Application Support", "Brevaton Audio")
            os.makedirs(support)
            with open(os.path.join(support, "session"), "w") as f:
                f.write("token-of-an-earlier-version\n")
            app, window = self.open_app(desktop)
            prompt = lambda: [p for p in desktop.marked_processes() if self.command(p) == "gcr-prompter"]
            self.assertTrue(wait_until(prompt, timeout=20), "the keyring's prompt is up")
            self.close_within(desktop, app, window, 5)

    def test_a_session_bus_that_never_answers(self):
        with Desktop(1440, 900, session_bus="silent") as desktop:
            log = os.path.join(desktop.home, "app.log")
            app = desktop.start([APP], log=log)
            windows = wait_until(lambda: desktop.windows(TITLE), timeout=20)
            self.assertEqual(len(windows), 1, "the window comes without the bus")
            shot = os.path.join(SHOTS, "shell-silent-bus.png")
            self.assertTrue(wait_until(lambda: desktop.colours(desktop.screenshot(shot, windows[0])) > 8, timeout=20),
                            "the page is drawn")
            self.close_within(desktop, app, windows[0], 5)
            with open(log) as f:
                self.assertIn("did not answer within", f.read())

    @staticmethod
    def command(pid):
        try:
            with open(f"/proc/{pid}/comm") as f:
                return f.read().strip()
        except OSError:
            return None

    def typed_pixels(self, desktop, window, name):
        """Counts the e-mail field's pixels that are not its background: text, not the caret alone."""
        path = os.path.join(SHOTS, name)

        def count():
            picture = desktop.picture(path, window)
            x, y = L.EMAIL_FIELD_CENTRE
            box = (int(x) - 160, int(y) - 18, int(x) + 160, int(y) + 18)
            pixels = [picture.pixel(x, y) for y in range(box[1], box[3]) for x in range(box[0], box[2])]
            background = collections.Counter(pixels).most_common(1)[0][0]
            return len(pixels) - picture.count(background, *box, tolerance=12)
        return count

    def test_a_small_display_gets_a_smaller_window_at_full_scale(self):
        with Desktop(1024, 768) as desktop:
            app, window = self.open_app(desktop)
            self.assert_content_size(desktop, window, (1000, 704))
            # Typing shows in the e-mail field where the page's own size puts it, not scaled down.
            field = self.typed_pixels(desktop, window, "shell-1024x768-typed.png")
            empty = field()
            desktop.type("demo@brevaton.audio")
            self.assertTrue(wait_until(lambda: field() > empty + 300, timeout=10), "the typed text shows at full scale")
            self.close_app(desktop, app, window)

    def test_window_fits_a_display_smaller_than_the_layout_allows(self):
        with Desktop(640, 480) as desktop:
            app, window = self.open_app(desktop)
            area = self.assert_content_size(desktop, window, (616, 416))
            self.assertGreaterEqual(area["x"], 0, f"not off the left edge: {area}")
            self.assertLessEqual(area["x"] + area["width"], 640, f"not off the right edge: {area}")
            self.close_app(desktop, app, window)

    def test_window_resizes_down_to_its_smallest(self):
        with Desktop(1440, 900) as desktop:
            app, window = self.open_app(desktop)
            self.assert_content_size(desktop, window, (1280, 762))
            # The window manager is told the smallest size: 360 x 400 with the frame, and room for
            # the page's narrowest layout inside it.
            hints = desktop.run(["xprop", "-id", str(window), "WM_NORMAL_HINTS"]).stdout
            smallest = re.search(r"program specified minimum size: (\d+) by (\d+)", hints)
            self.assertTrue(smallest, hints)
            smallest = tuple(int(v) for v in smallest.groups())
            self.assertTrue(320 <= smallest[0] <= 360 and 360 <= smallest[1] <= 400, hints)
            for asked, expected in [((700, 500), (700, 500)), ((200, 150), smallest), ((1100, 800), (1100, 800))]:
                desktop.run(["xdotool", "windowsize", "--sync", str(window), *map(str, asked)], check=False)
                self.assert_content_size(desktop, window, expected)
            shot = os.path.join(SHOTS, "shell-resized.png")
            self.assertTrue(wait_until(lambda: desktop.picture(shot, window).distinct(900, 600, 1100, 800) > 8, timeout=20),
                            "the page is drawn across the grown window")
            self.close_app(desktop, app, window)

    def test_zoom_reaches_400_percent_reflowed_and_comes_back_at_the_next_start(self):
        with Desktop(1440, 900) as desktop:
            app, window = self.open_app(desktop)
            self.assert_content_size(desktop, window, (1280, 762))
            wait_until(lambda: desktop.colours(desktop.screenshot(os.path.join(SHOTS, "shell-100.png"), window)) > 8, timeout=20)
            # 100 % to 400 % in eight steps, and a ninth that changes nothing; pressed again while
            # the page has not taken the keyboard yet (the window may still be settling).
            zoom = os.path.join(desktop.home, "Library", "Application Support", "Brevaton Audio", "zoom")

            def kept():
                try:
                    with open(zoom) as f:
                        return float(f.read()) == 4
                except (OSError, ValueError):
                    return False
            for _ in range(3):
                for _ in range(9):
                    desktop.key("ctrl+equal")
                    time.sleep(0.1)
                if wait_until(kept, timeout=5):
                    break
            self.assertTrue(kept(), "the zoom of 400 % is kept in the support folder")
            self.assert_typed_at_400(desktop, window, "en")
            self.close_app(desktop, app, window)

            app = desktop.start([APP], extra_env={"LANGUAGE": "pt"})
            window = wait_until(lambda: desktop.windows(TITLE), timeout=30)[0]
            self.assert_content_size(desktop, window, (1280, 762))
            self.assert_typed_at_400(desktop, window, "pt")
            self.close_app(desktop, app, window)

    def assert_typed_at_400(self, desktop, window, lang):
        """Typing into the focused e-mail field draws glyphs four times their size, in a field that
        starts 38 CSS pixels from the window's left (the column's margin and the field's padding:
        152 pixels at 400 %; the wide layout zoomed would start them at 312). The first letter
        brings the field into view; what the others change is measured."""
        time.sleep(1)
        desktop.type("d")
        time.sleep(1)
        first = desktop.picture(os.path.join(SHOTS, f"shell-400-{lang}-sign-in.png"), window)
        desktop.type("emo@brevaton.audio")

        def changed():
            now = desktop.picture(os.path.join(SHOTS, f"shell-400-{lang}-typed.png"), window)
            # Short of the right edge, where the page's scroll bar shows as it moves.
            xs = [x for y in range(0, first.height, 2) for x in range(0, first.width - 24, 2)
                  if sum(abs(a - b) for a, b in zip(first.pixel(x, y), now.pixel(x, y))) > 90]
            return (len(xs), min(xs), max(xs)) if len(xs) > 2000 else None
        found = wait_until(changed, timeout=15)
        self.assertTrue(found, "the typed text shows large")
        self.assertTrue(152 < found[1] < 240 and found[2] < 1280 - 96 - 56, f"the text lies where the reflowed field puts it: {found}")

    def test_desktop_scale_factor_is_honoured(self):
        with Desktop(2880, 1800) as desktop:
            app = desktop.start([APP], extra_env={"GDK_SCALE": "2"})
            window = wait_until(lambda: desktop.windows(TITLE), timeout=30)[0]
            # The layout's 1280 x 762 at twice the pixels, and the page drawn across all of it.
            self.assert_content_size(desktop, window, (2560, 1524))
            shot = os.path.join(SHOTS, "shell-scale-2.png")
            self.assertTrue(wait_until(lambda: desktop.colours(desktop.screenshot(shot, window)) > 8, timeout=30))
            picture = desktop.picture(shot, window)
            self.assertGreater(picture.distinct(1600, 1200, 2540, 1500), 8, "the right-hand half is drawn too")
            self.close_app(desktop, app, window)

    def test_a_mistyped_option_opens_no_window(self):
        # A desktop is there: the usage comes all the same, and nothing of the window starts.
        with Desktop(1440, 900) as desktop:
            app = desktop.start([APP, "--install-filex"])
            out, err = app.communicate(timeout=20)
            self.assertEqual(app.returncode, 2)
            self.assertEqual(out, "")
            self.assertTrue(err.startswith('BrevatonAccess: unknown option "--install-filex"\nUsage: '), err)
            self.assertEqual(desktop.windows(TITLE), [])
            self.assertEqual(desktop.marked_processes(exclude_helpers=True), [], "nothing of the app is left running")

    def test_app_survives_the_loss_of_its_web_view_process(self):
        with Desktop(1440, 900) as desktop:
            app, window = self.open_app(desktop)
            child = wait_until(lambda: self.web_view_child(app.pid), timeout=20)
            self.assertTrue(child, "the web view runs in a child process")
            os.kill(child, signal.SIGKILL)

            cpu_before = self.cpu_seconds(app.pid)
            time.sleep(3)
            self.assertIsNone(app.poll(), "the app is still running")
            self.assertLess(self.cpu_seconds(app.pid) - cpu_before, 1.5, "the app is not spinning")
            self.close_app(desktop, app, window)

    def test_a_crash_leaves_no_core_file(self):
        # The shell's limit lifted, as `ulimit -c unlimited` does: the app holds the session token
        # in its memory, so it takes its own limit down and neither it nor its web view dumps.
        def unlimited():
            resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))

        with Desktop(1440, 900) as desktop, tempfile.TemporaryDirectory() as cwd:
            app = subprocess.Popen([APP], env=desktop.env, cwd=cwd, preexec_fn=unlimited, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_until(lambda: desktop.windows(TITLE), timeout=30)
            child = wait_until(lambda: self.web_view_child(app.pid), timeout=20)
            self.assertEqual(self.core_limit(app.pid), ["0", "0"])
            self.assertEqual(self.core_limit(child), ["0", "0"], "the web view's process inherits the limit")

            os.kill(app.pid, signal.SIGSEGV)
            self.assertEqual(app.wait(timeout=30), -signal.SIGSEGV)
            time.sleep(0.5)
            self.assertEqual(os.listdir(cwd), [], "no core file")

    @staticmethod
    def core_limit(pid):
        with open(f"/proc/{pid}/limits") as f:
            return next(line for line in f if line.startswith("Max core file size")).split()[4:6]

    @staticmethod
    def web_view_child(pid):
        for entry in os.listdir("/proc"):
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    argv = f.read().split(b"\0")
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError):
                continue
            if parent == pid and b"--juce-gtkwebkitfork-child" in argv:
                return int(entry)
        return None

    @staticmethod
    def cpu_seconds(pid):
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


if __name__ == "__main__":
    unittest.main()
