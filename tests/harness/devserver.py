"""The development account server on a free loopback port, with its control interface, for tests
that drive the app against it. Stopped on exit; its output is drained so it never blocks."""

import json
import os
import re
import subprocess
import threading
import urllib.error
import urllib.request

_DEMO_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "devserver", "demo-account.json")
with open(_DEMO_FILE, encoding="utf-8") as _demo:
    _DEMO = json.load(_demo)
DEMO_EMAIL, DEMO_PASSWORD = _DEMO["email"], _DEMO["password"]


class DevServer:
    def __init__(self, executable, extra=()):
        self.executable = executable
        self.extra = list(extra)
        self.process = None
        self.origin = None
        self.output = []

    def __enter__(self):
        self.process = subprocess.Popen([self.executable, "--port", "0", "--control"] + self.extra,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True)
        first = self.process.stdout.readline()
        match = re.match(r"listening on (http://127\.0\.0\.1:\d+)", first)
        if not match:
            self.stop()
            raise RuntimeError(f"the development server did not start: {first!r}")
        self.origin = match.group(1)
        threading.Thread(target=self._drain, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def _drain(self):
        for line in self.process.stdout:
            self.output.append(line.rstrip("\n"))

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    # -- control interface (requests without an Origin header) ----------------------------------
    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.origin + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"} if data else {})
        try:
            with urllib.request.urlopen(request, timeout=10) as response:
                return json.loads(response.read() or b"null")
        except urllib.error.HTTPError as error:
            raise AssertionError(f"{method} {path} answered {error.code}: {error.read()!r}") from None

    def set_version(self, plugin, version):
        return self.call("POST", "/control/version", {"plugin": plugin, "version": version})

    def fault(self, plugin, fault, count=1):
        return self.call("POST", "/control/fault", {"plugin": plugin, "fault": fault, "count": count})

    def package_size(self, plugin, size, binaries=0):
        return self.call("POST", "/control/package-size", {"plugin": plugin, "bytes": size, "binaryBytes": binaries})

    def throttle(self, bytes_per_second=0, per_connection=0):
        return self.call("POST", "/control/throttle", {"bytesPerSecond": bytes_per_second,
                                                       "bytesPerConnection": per_connection})

    def requests(self, since=0):
        return self.call("GET", f"/control/requests?since={since}")["requests"]

    def last(self):
        return self.call("GET", "/control/requests?since=0")["last"]


def serve_to_an_accessible_desktop(test, server):
    """A development server and a private desktop whose toolkits are on the accessibility bus,
    both ended with `test`; answers the desktop. The harness keeps toolkits off the bus by
    default, so only tests about being on it take this."""
    from desktop import Desktop

    test.server = DevServer(server).__enter__()
    test.addCleanup(test.server.stop)
    desktop = Desktop(1440, 900, keyring=True).__enter__()
    test.addCleanup(desktop.__exit__, None, None, None)
    desktop.env.pop("NO_AT_BRIDGE", None)
    return desktop
