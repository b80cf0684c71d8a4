"""A small WebDriver client for the web player's checks and bench: headless
Chromium through chromedriver's HTTP interface, the standard library only, and a
local server for a web demo folder (scripts/serve_web.py)."""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SERVE = os.path.join(HERE, "..", "..", "scripts", "serve_web.py")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """scripts/serve_web.py on a free port, with or without the isolation headers."""

    def __init__(self, folder, isolation=True):
        args = [sys.executable, SERVE, folder, "0"] + ([] if isolation else ["--no-isolation"])
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        self.url = self.proc.stdout.readline().strip()
        if not self.url.startswith("http://"):
            raise RuntimeError("the web server did not start")

    def close(self):
        self.proc.terminate()
        self.proc.wait()


class Browser:
    """One headless Chromium session; `args` are extra Chromium switches."""

    def __init__(self, args=()):
        chromedriver = shutil.which("chromedriver") or "/usr/bin/chromedriver"
        chromium = shutil.which("chromium") or "/usr/bin/chromium"
        self.port = free_port()
        self.profile = tempfile.mkdtemp(prefix="bw-chromium-")
        self.driver = subprocess.Popen([chromedriver, f"--port={self.port}"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        base = f"http://127.0.0.1:{self.port}"
        for _ in range(200):
            try:
                urllib.request.urlopen(base + "/status", timeout=1).read()
                break
            except OSError:
                time.sleep(0.05)
        switches = ["--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                    "--autoplay-policy=no-user-gesture-required", "--window-size=1280,720",
                    f"--user-data-dir={self.profile}"] + list(args)
        caps = {"capabilities": {"alwaysMatch": {
            "browserName": "chrome",
            "goog:chromeOptions": {"binary": chromium, "args": switches},
            "goog:loggingPrefs": {"browser": "ALL"},
            "timeouts": {"script": 600000, "pageLoad": 60000}}}}
        self.session = self._call("POST", base + "/session", caps)["sessionId"]
        self.base = f"{base}/session/{self.session}"

    def _call(self, method, url, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(url, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=900) as r:
                return json.loads(r.read())["value"]
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"webdriver {method} {url}: {e.read().decode(errors='replace')}")

    def open(self, url):
        self._call("POST", self.base + "/url", {"url": url})

    def run(self, script, *args):
        return self._call("POST", self.base + "/execute/sync", {"script": script, "args": list(args)})

    def wait_for(self, expression, timeout=600):
        """Polls a JavaScript expression until it is truthy; returns its value."""
        end = time.monotonic() + timeout
        while True:
            value = self.run("return " + expression)
            if value:
                return value
            if time.monotonic() > end:
                raise RuntimeError(f"timed out waiting for {expression}")
            time.sleep(0.1)

    def click(self, selector):
        """A real mouse click on the element, which counts as a user gesture."""
        found = self._call("POST", self.base + "/element", {"using": "css selector", "value": selector})
        element = next(iter(found.values()))
        self._call("POST", f"{self.base}/element/{element}/click", {})

    def press(self, key):
        """A real key press and release; `key` is a character or a WebDriver key code
        such as "\\ue00c" (Escape)."""
        self._call("POST", self.base + "/actions", {"actions": [{
            "type": "key", "id": "keyboard",
            "actions": [{"type": "keyDown", "value": key}, {"type": "keyUp", "value": key}]}]})

    def console(self):
        """The browser console's lines since the last call."""
        return [e["message"] for e in self._call("POST", self.base + "/se/log", {"type": "browser"})]

    def screenshot(self, path):
        import base64
        with open(path, "wb") as f:
            f.write(base64.b64decode(self._call("GET", self.base + "/screenshot")))

    def close(self):
        try:
            self._call("DELETE", self.base)
        except Exception:
            pass
        self.driver.terminate()
        self.driver.wait()
        shutil.rmtree(self.profile, ignore_errors=True)
