#!/usr/bin/env python3
"""The class viewer page's figures in headless Chromium against a real class (the browser test's
set-up: media server, viewer's web server over TLS, a teacher's engine with the test pattern):

- join to first frame: from the page starting its join (WebSocket to the media server, session,
  room, subscription) to the first frame the video element shows, over --joins fresh page loads;
- capture to shown: the test pattern's capture stamp read back from each shown frame (drawn into
  a canvas in the frame callback) against the display time of that frame, over --seconds.

  bench/bench_browser.py --teacher build/default/tests/browser/browserteacher [--joins 10] [--seconds 20]
      [--size 1280x720x30] [--lab DELAY+JITTER] [--loss PERCENT]

--lab runs the browser in a second network namespace, joined to the servers' through a vde hub
with that delay each way on its link (wirefilter, milliseconds); --loss drops that share of the
packets each way on the browser's side (nftables). Both namespaces are the run's own.
"""
import argparse
import json
import os
import shutil
import sys
import tempfile
import time

# Nothing written into the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "browser"))

from classroom import Classroom, Lab, run_in_namespace, set_up_network  # noqa: E402
from processes import stop_on_sigterm  # noqa: E402


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p * len(ordered)))] if ordered else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--teacher", required=True)
    parser.add_argument("--joins", type=int, default=10)
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--size", default="1280x720x30")
    parser.add_argument("--lab", help="delay+jitter in ms on the browser's link, e.g. 40+10")
    parser.add_argument("--loss", type=int, default=0)
    args = parser.parse_args()
    args.teacher = os.path.abspath(args.teacher)
    status = run_in_namespace([os.path.abspath(__file__), *sys.argv[1:]])
    if status is not None:
        return status
    stop_on_sigterm()
    set_up_network()
    width, height, fps = (int(v) for v in args.size.split("x"))
    lab = None
    lab_folder = tempfile.mkdtemp(prefix="lectern-browser-lab-")
    try:
        if args.lab or args.loss:
            lab = Lab(lab_folder, delay=args.lab or "0", loss=args.loss)
        classroom = Classroom(args.teacher, size=(width, height, fps), lab=lab)
    except BaseException:
        if lab:
            lab.close()
        shutil.rmtree(lab_folder, ignore_errors=True)
        raise
    try:
        browser = classroom.browser
        joins, subscribes = [], []
        for _ in range(args.joins):
            page = browser.new_page(1024, 720, ["en"])
            page.goto(classroom.url())
            page.wait_for("lecternViewer.joinToFirstFrameMs.length > 0", 20, "the first frame")
            joins += json.loads(page.evaluate("JSON.stringify(lecternViewer.joinToFirstFrameMs)"))
            subscribes += json.loads(page.evaluate("JSON.stringify(lecternViewer.subscribeToFirstFrameMs)"))
            page.close()

        page = browser.new_page(1024, 720, ["en"])
        page.goto(classroom.url())
        page.wait_for("lecternViewer.state === 'playing'", 20, "playing")
        time.sleep(1.0)
        start = page.evaluate("performance.now()")
        shown_before = page.evaluate("lecternViewer.framesShown")
        time.sleep(args.seconds)
        shown_frames = page.evaluate("lecternViewer.framesShown") - shown_before
        result = json.loads(page.evaluate(
            f"JSON.stringify({{shown: lecternViewer.latencies.filter(s => s.at >= {start}).map(s => s.ms), "
            f"received: lecternViewer.receiveLatencies.filter(s => s.at >= {start}).map(s => s.ms), "
            f"stats: lecternViewer.stats}})"))
        shown, received, stats = result["shown"], result["received"], result["stats"]
        label = f"browser {width}x{height}x{fps}" + (f" delay {args.lab} ms" if args.lab else "") \
            + (f" loss {args.loss}%" if args.loss else "")
        if lab:
            print(f"{label} round trip on the lab's link: {lab.round_trip_ms():.1f} ms (ping)")
        print(f"{label} join to first frame: p50 {percentile(joins, 0.5):.0f} ms, max {max(joins):.0f} ms "
              f"over {len(joins)} joins (subscription to first frame p50 {percentile(subscribes, 0.5):.0f} ms)")
        print(f"{label} capture to shown: p50 {percentile(shown, 0.5):.1f} ms, p95 {percentile(shown, 0.95):.1f} ms "
              f"over {len(shown)} frames in {args.seconds:.0f} s ({shown_frames / args.seconds:.1f} frames/s shown, "
              f"{len(shown) / args.seconds:.1f} with a readable stamp)")
        print(f"{label} capture to received: p50 {percentile(received, 0.5):.1f} ms, "
              f"p95 {percentile(received, 0.95):.1f} ms")
        print(f"{label} receiver: {json.dumps(stats)}")
    except BaseException:
        classroom.close(failed=True)
        raise
    else:
        classroom.close()
    finally:
        if lab:
            lab.close()
        shutil.rmtree(lab_folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
