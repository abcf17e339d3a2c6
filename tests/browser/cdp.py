"""A small driver of headless Chromium over its DevTools protocol (one WebSocket, flat sessions).

Chromium is Debian's; it runs with a fresh profile folder and no network services of its own.
"""
import base64
import json
import os
import select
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


class _WebSocketLink:
    def __init__(self, url):
        self.ws = websocket.create_connection(url, suppress_origin=True, timeout=30)

    def send(self, text):
        self.ws.send(text)

    def receive(self, timeout):
        self.ws.settimeout(timeout)
        try:
            return self.ws.recv()
        except websocket.WebSocketTimeoutException:
            return None

    def close(self):
        self.ws.close()


class _PipeLink:
    """Chromium's --remote-debugging-pipe: commands on its descriptor 3, answers on 4, each
    message ended by a NUL byte."""

    def __init__(self):
        self.commands_read, self.commands = os.pipe()
        self.answers, self.answers_write = os.pipe()
        self.buffer = b""

    def child_fds(self):
        return {3: self.commands_read, 4: self.answers_write}

    def started(self):
        os.close(self.commands_read)
        os.close(self.answers_write)

    def send(self, text):
        data = text.encode() + b"\0"
        while data:
            data = data[os.write(self.commands, data):]

    def receive(self, timeout):
        deadline = time.monotonic() + timeout
        while b"\0" not in self.buffer:
            ready, _, _ = select.select([self.answers], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                return None
            chunk = os.read(self.answers, 1 << 20)
            if not chunk:
                raise CdpError("chromium closed its DevTools pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return message.decode()

    def close(self):
        for fd in (self.commands, self.answers):
            os.close(fd)


class Browser:
    """One Chromium process and the DevTools connection to it: a WebSocket on its loopback port,
    or, with pipe=True, a pipe pair (for a browser in another network namespace, whose loopback
    the driver cannot reach)."""

    def __init__(self, extra_flags=(), log_path=None, prefix=(), pipe=False):
        """prefix runs Chromium through another command (nsenter into a network namespace, say)."""
        self.profile = tempfile.mkdtemp(prefix="lectern-chromium-")
        self.link = None
        pipe_link = _PipeLink() if pipe else None
        flags = FLAGS + [f"--user-data-dir={self.profile}"]
        flags += ["--remote-debugging-pipe"] if pipe else ["--remote-debugging-port=0",
                                                          "--remote-debugging-address=127.0.0.1"]
        # Chromium's sandbox refuses to start as root; as anyone else it stays on.
        if os.geteuid() == 0:
            flags.append("--no-sandbox")
        flags += list(extra_flags)
        self.log = open(log_path, "wb") if log_path else subprocess.DEVNULL
        self.process = start_process([*prefix, chromium_binary(), *flags, "about:blank"], stdout=self.log,
                                     stderr=subprocess.STDOUT,
                                     child_fds=pipe_link.child_fds() if pipe_link else None)
        self._next_id = 0
        self._events = []
        try:
            if pipe_link:
                pipe_link.started()
                self.link = pipe_link
            else:
                self.link = _WebSocketLink(self._endpoint())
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
        self.link.send(json.dumps(message))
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
        text = self.link.receive(remaining) if remaining > 0 else None
        if text is None:
            raise CdpError("no answer from chromium in time")
        return json.loads(text)

    def drop_events(self, session, method):
        self._events = [e for e in self._events if not (e.get("sessionId") == session and e["method"] == method)]

    def wait_event(self, session, method, timeout, match=lambda params: True):
        deadline = time.monotonic() + timeout
        while True:
            for i, event in enumerate(self._events):
                if event.get("sessionId") == session and event["method"] == method \
                        and match(event.get("params", {})):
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
            if self.link:
                self.link.close()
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
        self.send("Page.setLifecycleEventsEnabled", {"enabled": True})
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
        """Loads url and returns once its document (not the one before it) has loaded."""
        result = self.send("Page.navigate", {"url": url})
        if result.get("errorText"):
            raise CdpError(f"navigation to {url} failed: {result['errorText']}")
        loader = result.get("loaderId")
        self.browser.wait_event(self.session, "Page.lifecycleEvent", timeout,
                                lambda params: params.get("name") == "load" and params.get("loaderId") == loader)
        self.browser.drop_events(self.session, "Page.lifecycleEvent")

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
