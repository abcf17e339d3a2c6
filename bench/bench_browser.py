#!/usr/bin/env python3
"""The class viewer page's figures in headless Chromium against a real class (the browser test's
set-up: media server, viewer's web server over TLS, a teacher's engine with the test pattern):

- join to first frame: from the page starting its join (WebSocket to the media server, session,
  room, subscription) to the first frame the video element shows, over --joins fresh page loads;
- capture to shown: the test pattern's capture stamp read back from each shown frame (drawn into
  a canvas in the frame callback) against the display time of that frame, over --seconds.

  bench/bench_browser.py --teacher build/default/tests/browser/browserteacher [--joins 10] [--seconds 20]
      [--size 1280x720x30] [--loss PERCENT]

--loss drops that share of the media packets in each direction (nftables, inside the run's own
network namespace).
"""
import argparse
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "browser"))

from classroom import Classroom, run_in_namespace, set_up_network  # noqa: E402


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p * len(ordered)))] if ordered else float("nan")


def add_loss(percent):
    # The page and the media server meet on the namespace's own addresses, through lo.
    rules = f"""
table inet lectern_bench_loss {{
    chain input {{ type filter hook input priority 0; iifname "lo" udp dport 20000-20199 numgen random mod 100 < {percent} drop; iifname "lo" udp sport 20000-20199 numgen random mod 100 < {percent} drop; }}
}}
"""
    subprocess.run(["nft", "-f", "-"], input=rules.encode(), check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--teacher", required=True)
    parser.add_argument("--joins", type=int, default=10)
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--size", default="1280x720x30")
    parser.add_argument("--loss", type=int, default=0)
    args = parser.parse_args()
    args.teacher = os.path.abspath(args.teacher)
    status = run_in_namespace([os.path.abspath(__file__), *sys.argv[1:]])
    if status is not None:
        return status
    set_up_network()
    if args.loss:
        add_loss(args.loss)
    width, height, fps = (int(v) for v in args.size.split("x"))

    classroom = Classroom(args.teacher, size=(width, height, fps))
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
        time.sleep(args.seconds)
        result = json.loads(page.evaluate(
            f"JSON.stringify({{shown: lecternViewer.latencies.filter(s => s.at >= {start}).map(s => s.ms), "
            f"received: lecternViewer.receiveLatencies.filter(s => s.at >= {start}).map(s => s.ms), "
            f"stats: lecternViewer.stats}})"))
        shown, received, stats = result["shown"], result["received"], result["stats"]
        label = f"browser {width}x{height}x{fps}" + (f" loss {args.loss}%" if args.loss else "")
        print(f"{label} join to first frame: p50 {percentile(joins, 0.5):.0f} ms, max {max(joins):.0f} ms "
              f"over {len(joins)} joins (subscription to first frame p50 {percentile(subscribes, 0.5):.0f} ms)")
        print(f"{label} capture to shown: p50 {percentile(shown, 0.5):.1f} ms, p95 {percentile(shown, 0.95):.1f} ms "
              f"over {len(shown)} frames in {args.seconds:.0f} s ({len(shown) / args.seconds:.1f} stamped frames/s)")
        print(f"{label} capture to received: p50 {percentile(received, 0.5):.1f} ms, "
              f"p95 {percentile(received, 0.95):.1f} ms")
        print(f"{label} receiver: {json.dumps(stats)}")
    finally:
        classroom.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
