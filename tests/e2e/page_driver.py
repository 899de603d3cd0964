#!/usr/bin/env python3
"""Drives one page in a real headless Chromium through its DevTools protocol (over
--remote-debugging-pipe, so nothing but python3 and chromium is needed): opens the page
once, never reloads it, and runs the steps in order.

  page_driver.py [--netns NS] [--size WxH] URL STEP...
  --until JS SECONDS   wait until the expression is true in the page; prints
                       "until: <seconds waited> <epoch seconds>"; on timeout prints the
                       page's text and exits 1
  --wait-file FILE SECONDS   wait until FILE exists (a sign from the test)
  --mark FILE          create FILE (a sign to the test)
  --shot FILE          a PNG screenshot of the viewport
  --text FILE          the page's visible text
Chromium runs in network namespace NS when given (ip netns exec), with a profile of its
own that is removed at the end.
"""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time


def chromium_command(netns, profile):
    binary = shutil.which("chromium") or shutil.which("chromium-browser")
    if not binary:
        sys.exit("page_driver: chromium is not on PATH (scripts/setup installs it)")
    command = [binary, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update",
               "--disable-sync", "--disable-extensions", "--mute-audio",
               "--user-data-dir=" + profile, "--remote-debugging-pipe", "about:blank"]
    if os.geteuid() == 0:
        command.insert(1, "--no-sandbox")  # Chromium's sandbox refuses to run as root
    return (["ip", "netns", "exec", netns] if netns else []) + command


class DevTools:
    """Commands over the pipe: JSON messages ended by a NUL byte, fd 3 in, fd 4 out."""

    def __init__(self, command):
        to_chrome_r, self._to_chrome = os.pipe()
        self._from_chrome, from_chrome_w = os.pipe()
        def pipes():
            os.dup2(to_chrome_r, 3)
            os.dup2(from_chrome_w, 4)
        self._process = subprocess.Popen(command, preexec_fn=pipes, pass_fds=(3, 4),
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_chrome_r)
        os.close(from_chrome_w)
        self._buffer = b""
        self._next_id = 0
        self.session = None

    def call(self, method, params=None, timeout=30):
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params or {}}
        if self.session and not method.startswith("Target."):
            message["sessionId"] = self.session
        os.write(self._to_chrome, json.dumps(message).encode() + b"\0")
        deadline = time.time() + timeout
        while True:
            answer = self._read(deadline)
            if answer.get("id") == self._next_id:
                if "error" in answer:
                    raise RuntimeError(method + ": " + json.dumps(answer["error"]))
                return answer.get("result", {})

    def _read(self, deadline):
        while b"\0" not in self._buffer:
            if time.time() > deadline:
                raise TimeoutError("no answer from chromium")
            chunk = os.read(self._from_chrome, 1 << 16)
            if not chunk:
                raise RuntimeError("chromium ended")
            self._buffer += chunk
        message, self._buffer = self._buffer.split(b"\0", 1)
        return json.loads(message)

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True})
        return result.get("result", {}).get("value")

    def close(self):
        try:
            self.call("Browser.close", timeout=5)
        except Exception:
            pass
        try:
            self._process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()


def open_page(devtools, url, width, height):
    target = devtools.call("Target.createTarget", {"url": "about:blank"})["targetId"]
    devtools.session = devtools.call(
        "Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
    devtools.call("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
    devtools.call("Page.enable")
    devtools.call("Page.navigate", {"url": url})


def run_steps(devtools, steps):
    i = 0
    while i < len(steps):
        step = steps[i]
        if step == "--until":
            expression, seconds = steps[i + 1], float(steps[i + 2])
            started = time.time()
            while not devtools.evaluate("Boolean(" + expression + ")"):
                if time.time() - started > seconds:
                    print("page_driver: not within %s s: %s" % (steps[i + 2], expression))
                    print(devtools.evaluate("document.body ? document.body.innerText : ''"))
                    return 1
                time.sleep(0.2)
            print("until: %.1f %.3f" % (time.time() - started, time.time()), flush=True)
            i += 3
        elif step == "--wait-file":
            deadline = time.time() + float(steps[i + 2])
            while not os.path.exists(steps[i + 1]):
                if time.time() > deadline:
                    print("page_driver: no sign " + steps[i + 1])
                    return 1
                time.sleep(0.1)
            i += 3
        elif step == "--mark":
            open(steps[i + 1], "w").close()
            i += 2
        elif step == "--shot":
            png = devtools.call("Page.captureScreenshot", {"format": "png"})["data"]
            with open(steps[i + 1], "wb") as out:
                out.write(base64.b64decode(png))
            i += 2
        elif step == "--text":
            with open(steps[i + 1], "w") as out:
                out.write(devtools.evaluate("document.body.innerText") or "")
            i += 2
        else:
            sys.exit("page_driver: unknown step " + step)
    return 0


def main(argv):
    netns, width, height = None, 1280, 800
    while argv and argv[0] in ("--netns", "--size"):
        if argv[0] == "--netns":
            netns = argv[1]
        else:
            width, height = (int(n) for n in argv[1].split("x"))
        argv = argv[2:]
    if not argv:
        sys.exit(__doc__)
    url, steps = argv[0], argv[1:]
    profile = tempfile.mkdtemp(prefix="vantrel-page-")
    devtools = DevTools(chromium_command(netns, profile))
    try:
        open_page(devtools, url, width, height)
        return run_steps(devtools, steps)
    finally:
        devtools.close()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
