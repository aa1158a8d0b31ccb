"""The built app in a real window: one instance, sized to the display, showing its page, and gone
without a trace when its window is closed."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "harness"))
from desktop import Desktop, wait_until  # noqa: E402

APP = os.environ["BREVATON_APP"]
SHOTS = os.environ.get("BREVATON_SHOTS", "/tmp")
TITLE = "Brevaton Access"


class ShellTest(unittest.TestCase):
    def open_app(self, desktop):
        app = desktop.start([APP])
        windows = wait_until(lambda: desktop.windows(TITLE), timeout=30)
        self.assertEqual(len(windows), 1, "exactly one window")
        return app, windows[0]

    def close_app(self, desktop, app, window):
        desktop.close(window)
        self.assertEqual(app.wait(timeout=15), 0)
        self.assertEqual(wait_until(lambda: not desktop.marked_processes(exclude_helpers=True), timeout=10), True,
                         "no process of the app is left behind")

    def test_window_on_a_large_display(self):
        with Desktop(1440, 900) as desktop:
            app, window = self.open_app(desktop)
            area = desktop.settled_geometry(window)
            self.assertEqual((area["width"], area["height"]), (1280, 762))
            self.assertLessEqual(abs(area["x"] + area["width"] / 2 - 720), 2, "centred")

            shot = os.path.join(SHOTS, "shell-1440x900.png")
            wait_until(lambda: desktop.colours(desktop.screenshot(shot, window)) > 8, timeout=20)
            self.assertGreater(desktop.colours(shot), 8, "the page is drawn, not just the background")

            second = desktop.start([APP])
            self.assertEqual(second.wait(timeout=20), 0)
            self.assertEqual(desktop.windows(TITLE), [window], "a second start opens no window")
            self.assertIsNone(app.poll())

            self.close_app(desktop, app, window)

    def test_window_is_scaled_on_a_small_display(self):
        with Desktop(1024, 768) as desktop:
            app, window = self.open_app(desktop)
            area = desktop.settled_geometry(window)
            self.assertEqual((area["width"], area["height"]), (1000, 595))
            self.close_app(desktop, app, window)

    def test_argument_that_only_begins_with_a_job_flag_runs_the_window(self):
        with Desktop(1440, 900) as desktop:
            app = desktop.start([APP, "--install-filex"])
            windows = wait_until(lambda: desktop.windows(TITLE), timeout=30)
            self.assertEqual(len(windows), 1)
            self.close_app(desktop, app, windows[0])


if __name__ == "__main__":
    unittest.main()
