#!/usr/bin/env python3
"""The class viewer page in headless Chromium against a real class: the media server, a teacher's
engine publishing the test pattern at 720p30, and the page served over TLS by the viewer's web
server. The page must play the teacher's moving picture with the stamp's latency, fit a phone's
width with its controls reachable by keyboard, refuse a wrong pin or token in the reader's
language, and say that the stream ended when the teacher stops, then play again when the teacher
is back.

  tst_browser.py --teacher build/default/tests/browser/browserteacher [--shots DIR]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

# Nothing written into the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from classroom import ROOM, ROOT, Classroom, run_in_namespace, set_up_network  # noqa: E402
from processes import stop_on_sigterm  # noqa: E402

ARGS = None

REFUSED = {
    "en": "Refused: the room, the pin or the token is not right",
    "zh": "无法进入房间：房间号、密码或令牌不正确",
}
ENDED = {
    "en": "The stream ended; waiting for the teacher to start again...",
    "zh": "直播已结束，等待讲师重新开始...",
}
PLAYING_STATE = "lecternViewer.state === 'playing'"


def viewer_value(page, expression):
    return page.evaluate(f"JSON.stringify({expression})")


def viewer_json(page, expression):
    return json.loads(viewer_value(page, expression))


def box_rect(page):
    return viewer_json(page, "(() => { const b = document.getElementById('box').getBoundingClientRect(); "
                             "const v = document.getElementById('video').getBoundingClientRect(); "
                             "return {x: b.x, y: b.y, w: b.width, h: b.height, "
                             "vx: v.x, vy: v.y, vw: v.width, vh: v.height}; })()")


def tab_order(page, count):
    order = []
    page.evaluate("document.activeElement && document.activeElement.blur()")
    for _ in range(count):
        page.press_tab()
        order.append(page.evaluate("document.activeElement ? document.activeElement.id : ''"))
    return order


def unnamed_controls(page):
    """Buttons and text fields the accessibility tree gives no name."""
    page.send("Accessibility.enable")
    nodes = page.send("Accessibility.getFullAXTree")["nodes"]
    missing = []
    for node in nodes:
        role = node.get("role", {}).get("value")
        if node.get("ignored") or role not in ("button", "textbox"):
            continue
        if not str(node.get("name", {}).get("value", "")).strip():
            missing.append(role)
    return missing


def read_text(path):
    with open(path, errors="replace") as f:
        return f.read()


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p * len(ordered)))]


class ViewerTest(unittest.TestCase):
    classroom = None

    @classmethod
    def setUpClass(cls):
        cls.classroom = Classroom(ARGS.teacher)
        cls.shots = ARGS.shots or os.path.join(cls.classroom.folder, "shots")
        os.makedirs(cls.shots, exist_ok=True)
        # One viewer that stays through the whole class, as a student's tab would.
        cls.student = cls.classroom.browser.new_page(1024, 720, ["en-GB", "en"])
        cls.student.goto(cls.classroom.student_link(1))
        cls.student.wait_for(PLAYING_STATE, 20, "the first viewer playing")

    def shot(self, page, name, clip=None):
        return page.screenshot(os.path.join(self.shots, name), clip)

    def shot_bytes(self, page, name, clip):
        with open(self.shot(page, name, clip), "rb") as f:
            return f.read()

    def test_1_plays_the_moving_picture_in_the_teachers_aspect(self):
        page = self.student
        size = viewer_json(page, "[video.videoWidth, video.videoHeight, !video.paused]")
        self.assertEqual(size, [1280, 720, True])
        frames = page.evaluate("lecternViewer.framesShown")
        time.sleep(1.0)
        self.assertGreater(page.evaluate("lecternViewer.framesShown") - frames, 10, "frames shown in a second")

        rect = box_rect(page)
        self.assertAlmostEqual(rect["w"] / rect["h"], 1280 / 720, delta=0.02, msg=rect)
        self.assertEqual((rect["vx"], rect["vy"], rect["vw"], rect["vh"]),
                         (rect["x"], rect["y"], rect["w"], rect["h"]), "the picture fills its box")

        # The test pattern's square crosses the lower third of the picture every two seconds.
        band = {"x": rect["x"], "y": rect["y"] + rect["h"] * 0.6, "width": rect["w"], "height": rect["h"] * 0.2}
        # Equal pixels make equal files: Chromium's PNG encoder is deterministic.
        first = self.shot_bytes(page, "moving-1.png", band)
        time.sleep(0.4)
        second = self.shot_bytes(page, "moving-2.png", band)
        self.assertNotEqual(first, second, "the moving area changed")

    def test_2_reports_capture_to_shown_latency_and_stats(self):
        page = self.student
        page.wait_for("lecternViewer.latencies.length >= 60", 10, "60 stamped frames")
        time.sleep(2.0)
        since = page.evaluate("performance.now()") - 2000
        samples = [s["ms"] for s in viewer_json(page, "lecternViewer.latencies") if s["at"] >= since]
        self.assertGreater(len(samples), 30, "stamped frames over 2 s")
        p50, p95 = percentile(samples, 0.5), percentile(samples, 0.95)
        print(f"browser: capture-to-shown p50 {p50:.1f} ms, p95 {p95:.1f} ms over {len(samples)} frames; "
              f"join to first frame {viewer_json(page, 'lecternViewer.joinToFirstFrameMs')} ms", file=sys.stderr)
        self.assertLess(p50, 500)
        self.assertRegex(page.evaluate("document.getElementById('latency').textContent"),
                         r"^Capture to shown: p50 \d+ ms, p95 \d+ ms")

        page.wait_for("lecternViewer.stats && lecternViewer.stats.bitrate > 0", 5, "a stats sample")
        stats = viewer_json(page, "lecternViewer.stats")
        self.assertEqual((stats["width"], stats["height"]), (1280, 720))
        self.assertGreater(stats["fps"], 10)
        self.assertIsNotNone(stats["rttMs"])
        self.assertRegex(page.evaluate("document.getElementById('stats').textContent"),
                         r"^1280×720 · \d+ fps · [\d.]+ [kM]bit/s · round trip \d+ ms · \d+ packets lost$")
        self.shot(page, "playing.png")

    def test_3_fits_a_phone_in_chinese_with_named_controls_in_keyboard_order(self):
        page = self.classroom.browser.new_page(360, 740, ["zh-CN", "zh"])
        try:
            page.goto(self.classroom.url())
            page.wait_for(PLAYING_STATE, 15, "the phone-sized viewer playing")
            layout = viewer_json(page, "({scroll: document.scrollingElement.scrollWidth, "
                                       "font: parseFloat(getComputedStyle(document.getElementById('status')).fontSize), "
                                       "lang: document.documentElement.lang, "
                                       "status: document.getElementById('status').textContent, "
                                       "button: document.getElementById('fullscreen').textContent})")
            self.assertLessEqual(layout["scroll"], 360, "no sideways scrolling at 360 px")
            self.assertGreaterEqual(layout["font"], 14)
            self.assertEqual((layout["lang"], layout["status"], layout["button"]), ("zh-CN", "正在播放直播画面", "全屏"))
            rect = box_rect(page)
            self.assertLessEqual(rect["x"] + rect["w"], 360)
            self.assertAlmostEqual(rect["w"] / rect["h"], 1280 / 720, delta=0.02)
            self.assertEqual(tab_order(page, 1), ["fullscreen"])
            self.assertEqual(unnamed_controls(page), [])
            self.shot(page, "phone-zh.png")
        finally:
            page.close()

    def test_4_refuses_a_wrong_pin_token_or_room_in_the_readers_language(self):
        cases = [
            ("wrong pin", ["en-US"], {"pin": "not-the-pin"}, "en"),
            ("wrong pin, Chinese reader", ["zh-CN", "zh"], {"pin": "not-the-pin"}, "zh"),
            ("unknown token", ["en-US"], {"token": "not-a-token"}, "en"),
            ("no such room", ["en-US"], {"room": str(ROOM + 1)}, "en"),
        ]
        for name, languages, address, lang in cases:
            with self.subTest(name):
                page = self.classroom.browser.new_page(1024, 720, languages)
                try:
                    page.goto(self.classroom.url(**address))
                    page.wait_for("lecternViewer.state === 'refused'", 10, "the refusal")
                    self.assertEqual(page.evaluate("document.getElementById('status').textContent"), REFUSED[lang])
                    self.assertEqual(page.evaluate("lecternViewer.framesShown"), 0)
                    if name == "wrong pin":
                        self.shot(page, "refused.png")
                finally:
                    page.close()

    def test_5_a_refused_reader_joins_with_the_right_pin_typed_in(self):
        page = self.classroom.browser.new_page(1024, 720, ["en-US"])
        try:
            page.goto(self.classroom.url(pin="not-the-pin"))
            page.wait_for("lecternViewer.state === 'refused'", 10, "the refusal")
            self.assertEqual(tab_order(page, 3), ["pin", "join", "fullscreen"])
            self.assertEqual(unnamed_controls(page), [])
            page.evaluate("document.getElementById('pin').focus()")
            page.send("Input.insertText", {"text": self.classroom.room["pin"]})
            page.press_key("Enter")
            page.wait_for(PLAYING_STATE, 15, "playing after the right pin")
            self.assertTrue(page.evaluate("document.getElementById('pinForm').hidden"))
        finally:
            page.close()

    def test_6_says_the_stream_ended_and_plays_again_when_the_teacher_is_back(self):
        page = self.student
        subscriptions = len(viewer_json(page, "lecternViewer.subscribeToFirstFrameMs"))
        self.classroom.teacher.stop()
        page.wait_for("lecternViewer.state === 'ended'", 10, "the stream ended")
        self.assertEqual(page.evaluate("document.getElementById('status').textContent"), ENDED["en"])
        self.assertFalse(page.evaluate("!!video.srcObject"), "no picture left standing")
        self.shot(page, "ended.png")

        # The teacher comes back with a 4:3 camera: the box takes the new aspect.
        self.classroom.teacher.start(size=(960, 720, 30))
        back = page.evaluate("performance.now()")
        page.wait_for(PLAYING_STATE, 20, "playing again")
        page.wait_for(f"lecternViewer.latencies.some(s => s.at > {back})", 5, "stamped frames after the return")
        self.assertEqual(len(viewer_json(page, "lecternViewer.subscribeToFirstFrameMs")), subscriptions + 1)
        self.assertEqual(viewer_json(page, "[video.videoWidth, video.videoHeight]"), [960, 720])
        rect = box_rect(page)
        self.assertAlmostEqual(rect["w"] / rect["h"], 4 / 3, delta=0.02, msg=rect)
        self.assertEqual((rect["vx"], rect["vy"], rect["vw"], rect["vh"]),
                         (rect["x"], rect["y"], rect["w"], rect["h"]), "the picture fills its box")
        self.shot(page, "back-4x3.png")
        print(f"browser: back to the first frame {viewer_json(page, 'lecternViewer.subscribeToFirstFrameMs')[-1]} ms "
              "after the new subscription", file=sys.stderr)


    def test_7_plays_again_after_the_teachers_engine_is_killed_and_restarted(self):
        page = self.student
        page.wait_for(PLAYING_STATE, 10, "playing before the kill")
        subscriptions = len(viewer_json(page, "lecternViewer.subscribeToFirstFrameMs"))
        before = page.evaluate("performance.now()")
        # A killed engine's connection to the media server closes with it: the room hears at once.
        self.classroom.teacher.stop(crash=True)
        self.classroom.teacher.start(size=(1280, 720, 30))
        back = page.evaluate("performance.now()")
        page.wait_for(f"lecternViewer.subscribeToFirstFrameMs.length > {subscriptions}", 20,
                      "a new subscription's first frame")
        page.wait_for(PLAYING_STATE, 5, "playing again")
        page.wait_for(f"lecternViewer.latencies.some(s => s.at > {back})", 5, "stamped frames after the restart")
        self.assertEqual(viewer_json(page, "[video.videoWidth, video.videoHeight]"), [1280, 720])
        states = [h["state"] for h in viewer_json(page, "lecternViewer.history") if h["at"] >= before]
        self.assertEqual(states[-1], "playing")
        self.assertIn("ended", states)

    def test_8_no_pin_or_token_in_the_viewer_servers_logs(self):
        folder = os.path.join(self.classroom.folder, "viewer")
        logs = "".join(read_text(os.path.join(folder, name))
                       for name in ("access.log", "error.log") if os.path.exists(os.path.join(folder, name)))
        self.assertIn('"GET /viewer.js" 200', logs, "the access log is written")
        for key in ("pin", "student_token_1", "teacher_token"):
            self.assertNotIn(self.classroom.room[key], logs, key)


class ViewerServerConfigTest(unittest.TestCase):
    """deploy/viewer/run.sh's written configuration: TLS wherever the listen address is beyond
    loopback, a certificate for that address, and the hash of its key that Chromium is given."""

    def test_tls_beyond_loopback(self):
        cases = [
            ("127.0.0.1:8090", [], False),
            ("[::1]:8090", [], False),
            ("127.0.0.1:8090", ["--tls"], True),
            ("192.0.2.10:8443", [], True),
            ("0.0.0.0:8443", [], True),
            ("192.0.2.10:8443", ["--name", "class.example", "--name", "192.0.2.11"], True),
        ]
        for listen, flags, tls in cases:
            with self.subTest(listen=listen, flags=flags):
                folder = tempfile.mkdtemp(prefix="lectern-viewer-conf-")
                try:
                    subprocess.run(["bash", os.path.join(ROOT, "deploy/viewer/run.sh"), "--listen", listen,
                                    "--dir", folder, "--write-only", *flags], check=True, capture_output=True)
                    conf = read_text(os.path.join(folder, "nginx.conf"))
                    self.assertEqual(f"listen {listen} ssl;" in conf, tls, conf)
                    self.assertEqual(f"listen {listen};" in conf, not tls)
                    self.assertIn("log_format viewer '$remote_addr [$time_local] \"$request_method $uri\"", conf)
                    check = subprocess.run(["/usr/sbin/nginx", "-t", "-q", "-p", folder, "-e", os.path.join(folder, "e.log"),
                                            "-c", os.path.join(folder, "nginx.conf")], capture_output=True, text=True)
                    self.assertEqual(check.returncode, 0, check.stderr)
                    if not tls:
                        self.assertFalse(os.path.exists(os.path.join(folder, "cert.pem")))
                        continue
                    cert = os.path.join(folder, "cert.pem")
                    text = subprocess.run(["openssl", "x509", "-in", cert, "-noout", "-ext", "subjectAltName"],
                                          check=True, capture_output=True, text=True).stdout
                    host = listen.rsplit(":", 1)[0].strip("[]")
                    self.assertIn(host, text)
                    for name in flags[1::2]:
                        self.assertIn(name, text)
                    key = subprocess.run(f"openssl x509 -in {cert} -pubkey -noout | openssl pkey -pubin -outform der "
                                         "| openssl dgst -sha256 -binary | base64", shell=True, check=True,
                                         capture_output=True, text=True).stdout.strip()
                    self.assertEqual(read_text(os.path.join(folder, "spki.txt")).strip(), key)
                    self.assertEqual(os.stat(os.path.join(folder, "key.pem")).st_mode & 0o077, 0)
                finally:
                    shutil.rmtree(folder, ignore_errors=True)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--teacher", required=True, help="the browserteacher program")
    parser.add_argument("--shots", help="folder for the screenshots (default: inside the run's folder)")
    ARGS, rest = parser.parse_known_args()
    ARGS.teacher = os.path.abspath(ARGS.teacher)
    if ARGS.shots:
        ARGS.shots = os.path.abspath(ARGS.shots)
    status = run_in_namespace([os.path.abspath(__file__), *sys.argv[1:]])
    if status is not None:
        return status
    stop_on_sigterm()
    set_up_network()
    result = None
    try:
        result = unittest.main(module=__name__, argv=[sys.argv[0], "-v", *rest], exit=False).result
    finally:
        # Every process of the class stops here, also after a failure; the logs stay then.
        if ViewerTest.classroom:
            ViewerTest.classroom.close(failed=not (result and result.wasSuccessful()))
    print(f"{max(0, result.testsRun - len(result.failures) - len(result.errors))} passed, "
          f"{len(result.failures) + len(result.errors)} failed")
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
