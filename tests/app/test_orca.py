"""The built app under the real screen reader of this desktop (Orca, started privately on the
test's own desktop and buses): what it speaks, read from its log, for each thing the page has to
tell a person who cannot see it. Every step's speech goes to screenshots/orca-heard.txt."""

import os
import re
import json
import shutil
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "harness"))
from desktop import process_tree, wait_until  # noqa: E402
from devserver import DEMO_EMAIL, DEMO_PASSWORD, serve_to_an_accessible_desktop  # noqa: E402

APP = os.environ["BREVATON_APP"]
SERVER = os.environ["BREVATON_DEVSERVER"]
SHOTS = os.environ.get("BREVATON_SHOTS", "/tmp")
SYSTEM_PYTHON = "/usr/bin/python3"
PROBE = os.path.join(HERE, "atspi_probe.py")
ORCA = os.path.join(HERE, "orca_private.py")
MB = 1000 * 1000
NEW_PASSWORD = "Outra-Senha-Longa-2027"
# One utterance a line: the text, then an optional voice and the voice's settings.
SPOKEN = re.compile(r"SPEECH OUTPUT: '(.*?)'(?: voice=\w+)? ?\{'")


class OrcaTest(unittest.TestCase):
    def setUp(self):
        self.desktop = serve_to_an_accessible_desktop(self, SERVER)
        home = self.desktop.home
        self.orca_log = os.path.join(home, "orca.log")
        prefs = os.path.join(home, "orca-prefs")
        os.makedirs(prefs)
        # Its settings in memory and in the test's home: no other Orca's are read or written.
        orca_env = {"GSETTINGS_BACKEND": "memory", "XDG_CONFIG_HOME": os.path.join(home, ".config"),
                    "XDG_DATA_HOME": os.path.join(home, ".local", "share")}
        self.orca = self.desktop.start([SYSTEM_PYTHON, ORCA, self.orca_log, prefs], orca_env,
                                       log=os.path.join(SHOTS, "orca-stderr.log"))
        self.addCleanup(self.stop_orca)
        self.assertTrue(wait_until(lambda: "Starting ATSPI registry" in self.log_text(), timeout=30),
                        "Orca started: " + self.log_text()[-2000:])
        self.record = []
        self.passed = False

    def stop_orca(self):
        if self.orca.poll() is None:
            self.orca.terminate()
            try:
                self.orca.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.orca.kill()
                self.orca.wait()

    # -- what Orca said -------------------------------------------------------------------------
    def log_text(self):
        try:
            with open(self.orca_log, errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def spoken(self):
        return [m.group(1) for m in map(SPOKEN.search, self.log_text().splitlines()) if m]

    def hear(self, step, expected, act, timeout=15, unwanted=()):
        """Does `act`, then waits until Orca has spoken every text of `expected` (each a part of one
        utterance); records what it said meanwhile, and any of `unwanted` it said."""
        since = len(self.spoken())
        act()
        heard = lambda: self.spoken()[since:]
        missing = lambda: [e for e in expected if not any(e in u for u in heard())]
        wait_until(lambda: not missing(), timeout=timeout)
        time.sleep(0.3)
        wrong = [u for u in heard() if any(w in u for w in unwanted)]
        self.record.append({"step": step, "missing": missing(), "wrong": wrong, "heard": heard()})
        return heard()

    def write_state(self):
        """A failed run's window and every thread's stack of the app's processes (the web view's and
        WebKit's among them), for a window that went blank or stopped taking input."""
        self.desktop.screenshot(os.path.join(SHOTS, "orca-failed.png"))
        if not shutil.which("gdb") or not hasattr(self, "app"):
            return
        with open(os.path.join(SHOTS, "orca-stacks.txt"), "w") as f:
            for pid in process_tree(self.app.pid):
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                        command = cmdline.read().replace(b"\0", b" ").decode(errors="replace")
                    f.write(f"== {pid} {command}\n")
                    done = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt 30"],
                                          capture_output=True, text=True, timeout=60)
                    f.write(done.stdout)
                except (OSError, subprocess.TimeoutExpired) as e:
                    f.write(f"   {e}\n")

    # -- acting ---------------------------------------------------------------------------------
    def press(self, name):
        """The keyboard to the control of that name, as Tab would bring it there, then Return."""
        self.focus(name)
        self.desktop.key("Return")

    def focus(self, name):
        def focused():
            done = subprocess.run([SYSTEM_PYTHON, PROBE, "focus", str(self.app.pid), name], env=self.desktop.env,
                                  capture_output=True, text=True, timeout=30)
            return done.stdout.strip() == "focused"
        self.assertTrue(wait_until(focused, timeout=20, step=0.3), f"no control named {name}")
        time.sleep(0.5)

    def type_into(self, name, text):
        """Types into the field of that name, and waits until the field holds it all: keys still on
        their way would land in the next field."""
        self.focus(name)
        self.desktop.type(text)

        def filled():
            done = subprocess.run([SYSTEM_PYTHON, PROBE, "controls", str(self.app.pid)], env=self.desktop.env,
                                  capture_output=True, text=True, timeout=30)
            fields = [c for c in json.loads(done.stdout or "[]") if c["name"] == name and "text" in c]
            return any(len(c["text"]) == len(text) for c in fields)
        self.assertTrue(wait_until(filled, timeout=20, step=0.3), f"{name} never held what was typed")

    def keys(self, text, *keys):
        if text:
            self.desktop.type(text)
        if keys:
            self.desktop.key(*keys)

    def write_record(self):
        if not self.passed:
            self.write_state()
        shutil.copyfile(self.orca_log, os.path.join(SHOTS, "orca-debug.log"))
        with open(os.path.join(SHOTS, "orca-heard.txt"), "w") as f:
            for entry in self.record:
                f.write(f"== {entry['step']}" + (f"   MISSING {entry['missing']}" if entry["missing"] else "")
                        + (f"   UNWANTED {entry['wrong']}" if entry["wrong"] else "") + "\n")
                f.writelines(f"   {u}\n" for u in entry["heard"])

    def test_sign_in_screens_installs_failures_cancels_and_passwords_are_spoken(self):
        self.server.package_size("tarvo-verb", 80 * MB)
        self.server.fault("tarvo-delay", "not_found")
        env = {"BREVATON_API_ORIGIN": self.server.origin, "LANG": "pt_BR.UTF-8", "LANGUAGE": "pt_BR"}
        self.addCleanup(self.write_record)
        self.app = self.desktop.start([APP], env, log=os.path.join(SHOTS, "orca-app.log"))
        # The field that has the keyboard, and nothing of the web view's own holder ("grayed").
        self.hear("start", ["E-mail entry"], lambda: None, timeout=40, unwanted=["grayed"])
        self.focus("E-mail")

        # Orca often keeps quiet on the password field the answer rewrites; the message reaches it
        # as the window's announcement.
        self.hear("wrong password", ["E-mail ou senha incorretos."],
                  lambda: (self.keys(DEMO_EMAIL, "Tab"), self.keys("not the password", "Return")))
        self.hear("sign-in", ["landmark Meus plugins", "Nenhum plugin instalado.", f"Você entrou como {DEMO_EMAIL}."],
                  lambda: (self.keys("", "ctrl+a"), self.keys(DEMO_PASSWORD, "Return")), timeout=30)
        self.hear("screen change", ["landmark Conta", DEMO_EMAIL], lambda: self.press("Conta"))
        self.hear("screen change back", ["landmark Meus plugins"], lambda: self.press("Meus plugins"))
        # Each row's button is heard with the row's status: its state, versions or size.
        self.hear("install's end", ["Abrir manual Tarvo Comp", "Instalado, "],
                  lambda: self.press("Instalar Tarvo Comp"), timeout=40)
        self.hear("failure", ["Tentar de novo a instalação de Tarvo Delay",
                              "Tarvo Delay: o download não está disponível agora."],
                  lambda: self.press("Instalar Tarvo Delay"), timeout=40)

        self.server.throttle(2 * MB)
        self.hear("install started", ["Cancelar a instalação de Tarvo Verb", "Baixando "],
                  lambda: self.press("Instalar Tarvo Verb"))
        self.hear("cancel", ["Instalar Tarvo Verb", "Download de 80,0 MB", "Instalação cancelada. Nada foi alterado."],
                  lambda: self.press("Cancelar a instalação de Tarvo Verb"), timeout=30)
        # Paused, the row is heard with what it kept; its Cancel discards that.
        self.hear("install started again", ["Cancelar a instalação de Tarvo Verb"], lambda: self.press("Instalar Tarvo Verb"))
        self.hear("pause", ["Retomar Tarvo Verb", "Pausado em ", "Download pausado. Retomar continua de onde parou."],
                  lambda: self.press("Pausar a instalação de Tarvo Verb"), timeout=30)
        self.hear("paused download discarded", ["Instalar Tarvo Verb", "Instalação cancelada. Nada foi alterado."],
                  lambda: self.press("Cancelar o download pausado de Tarvo Verb"), timeout=30)
        self.server.throttle(0)

        self.press("Conta")
        self.press("Trocar a senha")
        time.sleep(0.5)
        self.hear("changed password", ["Senha alterada."],
                  lambda: (self.type_into("Senha atual", DEMO_PASSWORD), self.type_into("Nova senha", NEW_PASSWORD),
                           self.type_into("Repita a senha", NEW_PASSWORD), self.keys("", "Return")))

        missed = [(e["step"], e["missing"], e["wrong"]) for e in self.record if e["missing"] or e["wrong"]]
        self.passed = not missed
        self.assertEqual(missed, [], "what Orca did not say; all it said is in orca-heard.txt")


if __name__ == "__main__":
    unittest.main()
