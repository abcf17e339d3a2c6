"""A small driver of headless Chromium over its DevTools protocol (one WebSocket, flat sessions).

Chromium is Debian's; it runs with a fresh profile folder and no network services of its own.
"""
import base64
import json
import os
import shutil
import subprocess
import tempfile
import time

import websocket

from processes import start_process, stop_process

FLAGS = [
    "--headless=new",
    "--disable-gpu",
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-default-apps",
    "--disable-extensions",
    "--mute-audio",
    "--autoplay-policy=no-user-gesture-required",
    "--disable-features=WebRtcHideLocalIpsWithMdns,Translate,MediaRouter,OptimizationHints",
    "--password-store=basic",
    "--use-mock-keychain",
]


class CdpError(RuntimeError):
    pass


def chromium_binary():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    raise CdpError("chromium is missing; run tools/install-deps.sh")


class Browser:
    """One Chromium process and the DevTools connection to it."""

    def __init__(self, extra_flags=(), log_path=None):
        self.profile = tempfile.mkdtemp(prefix="lectern-chromium-")
        flags = FLAGS + [f"--user-data-dir={self.profile}", "--remote-debugging-port=0",
                         "--remote-debugging-address=127.0.0.1"]
        # Chromium's sandbox refuses to start as root; as anyone else it stays on.
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        flags += list(extra_flags)
        self.log = open(log_path, "wb") if log_path else subprocess.DEVNULL
        self.process = start_process([chromium_binary(), *flags, "about:blank"], stdout=self.log,
                                     stderr=subprocess.STDOUT)
        self._next_id = 0
        self._events = []
        try:
            self.ws = websocket.create_connection(self._endpoint(), suppress_origin=True, timeout=30)
        except Exception:
            self.close()
            raise

    def _endpoint(self, timeout=30.0):
        marker = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise CdpError(f"chromium exited with {self.process.returncode} before it listened")
            try:
                with open(marker) as f:
                    lines = f.read().split()
                if len(lines) >= 2:
                    return f"ws://127.0.0.1:{lines[0]}{lines[1]}"
            except FileNotFoundError:
                pass
            time.sleep(0.05)
        raise CdpError("chromium did not open its DevTools port")

    def send(self, method, params=None, session=None, timeout=30.0):
        self._next_id += 1
        message = {"id": self._next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self.ws.send(json.dumps(message))
        deadline = time.monotonic() + timeout
        while True:
            reply = self._receive(deadline)
            if reply.get("id") == self._next_id:
                if "error" in reply:
                    raise CdpError(f"{method}: {reply['error'].get('message')}")
                return reply.get("result", {})
            if "method" in reply:
                self._events.append(reply)

    def _receive(self, deadline):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise CdpError("no answer from chromium in time")
        self.ws.settimeout(remaining)
        try:
            return json.loads(self.ws.recv())
        except websocket.WebSocketTimeoutException as error:
            raise CdpError("no answer from chromium in time") from error

    def drop_events(self, session, method):
        self._events = [e for e in self._events if not (e.get("sessionId") == session and e["method"] == method)]

    def wait_event(self, session, method, timeout):
        deadline = time.monotonic() + timeout
        while True:
            for i, event in enumerate(self._events):
                if event.get("sessionId") == session and event["method"] == method:
                    del self._events[i]
                    return event.get("params", {})
            reply = self._receive(deadline)
            if "method" in reply:
                self._events.append(reply)

    def new_page(self, width=1280, height=800, languages=None):
        target = self.send("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
        return Page(self, target, session, width, height, languages)

    def close(self):
        try:
            if getattr(self, "ws", None):
                self.ws.close()
        finally:
            stop_process(self.process)
            if self.log is not subprocess.DEVNULL:
                self.log.close()
            shutil.rmtree(self.profile, ignore_errors=True)


class Page:
    """One tab, with its viewport and languages set before anything loads."""

    def __init__(self, browser, target, session, width, height, languages):
        self.browser = browser
        self.target = target
        self.session = session
        self.send("Page.enable")
        self.send("Runtime.enable")
        self.resize(width, height)
        if languages:
            version = self.browser.send("Browser.getVersion")
            self.send("Emulation.setUserAgentOverride",
                      {"userAgent": version["userAgent"], "acceptLanguage": ",".join(languages)})
            self.send("Emulation.setLocaleOverride", {"locale": languages[0]})

    def send(self, method, params=None, timeout=30.0):
        return self.browser.send(method, params, session=self.session, timeout=timeout)

    def resize(self, width, height):
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})

    def goto(self, url, timeout=30.0):
        """Loads url and returns once its load event has fired."""
        self.browser.drop_events(self.session, "Page.loadEventFired")
        result = self.send("Page.navigate", {"url": url})
        if result.get("errorText"):
            raise CdpError(f"navigation to {url} failed: {result['errorText']}")
        self.browser.wait_event(self.session, "Page.loadEventFired", timeout)

    def evaluate(self, expression, timeout=30.0):
        result = self.send("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True}, timeout=timeout)
        if "exceptionDetails" in result:
            details = result["exceptionDetails"]
            text = details.get("exception", {}).get("description") or details.get("text")
            raise CdpError(f"{expression}: {text}")
        return result["result"].get("value")

    def wait_for(self, expression, timeout, what=None):
        """Polls a JavaScript expression until it is truthy; returns its value."""
        deadline = time.monotonic() + timeout
        value = None
        while time.monotonic() < deadline:
            try:
                value = self.evaluate(expression)
            except CdpError as error:
                value = error
            else:
                if value:
                    return value
            time.sleep(0.1)
        raise CdpError(f"{what or expression} not within {timeout} s (last value {value!r})")

    def press_tab(self, shift=False):
        for kind in ("keyDown", "keyUp"):
            self.send("Input.dispatchKeyEvent", {"type": kind, "key": "Tab", "code": "Tab",
                                                 "windowsVirtualKeyCode": 9, "modifiers": 8 if shift else 0})

    def press_key(self, key):
        code, text = {"Enter": (13, "\r")}[key]
        self.send("Input.dispatchKeyEvent", {"type": "keyDown", "key": key, "code": key,
                                             "windowsVirtualKeyCode": code, "text": text})
        self.send("Input.dispatchKeyEvent", {"type": "keyUp", "key": key, "code": key,
                                             "windowsVirtualKeyCode": code})

    def close(self):
        self.browser.send("Target.closeTarget", {"targetId": self.target})

    def screenshot(self, path, clip=None):
        params = {"format": "png"}
        if clip:
            params["clip"] = dict(clip, scale=1)
        data = self.send("Page.captureScreenshot", params)["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))
        return path
