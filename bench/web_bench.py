#!/usr/bin/env python3
"""Frame rate of the sample demo's parts in headless Chromium beside the native
player, in one run: each part plays FRAMES frames from its start on a virtual clock
at FPS frames per second, natively through brindlewick-capture and in the page's
test mode, with render workers (an isolated page) and without (the single-threaded
fallback). A part's rate is FRAMES - 1 over the time from its first frame to its
last: natively the times the capture tool wrote the frame files (small binary PPMs),
in the page the times it kept them (loading and teardown are left out on both sides).
On a machine that other work keeps busy every rate is the best of REPEAT runs.

    web_bench.py SOURCE_DIR BUILD_DIR [FRAMES] [FPS] [REPEAT]     defaults: 45 30 3
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
from browser import Browser, Server  # noqa: E402


def native(build, site, start, frames, fps, work):
    out = os.path.join(work, "frames")
    shutil.rmtree(out, ignore_errors=True)
    subprocess.run([os.path.join(build, "tools", "brindlewick-capture"), "--fps", str(fps),
                    "--start", str(start), "--max-frames", str(frames), "--frames", out,
                    "--format", "ppm", site + "/"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    first = os.stat(os.path.join(out, "frame_000001.ppm")).st_mtime_ns
    last = os.stat(os.path.join(out, f"frame_{frames:06d}.ppm")).st_mtime_ns
    return (frames - 1) / ((last - first) / 1e9)


def web(browser, url, start, frames, fps):
    browser.open(f"{url}index.html?test=fps:{fps},frames:{frames},start:{start}")
    times = browser.wait_for("window.brindlewickTest && brindlewickTest.result().done && "
                             "brindlewickTest.result().frameTimes", 1200)
    return (frames - 1) / ((times[-1] - times[0]) / 1000.0)


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    source, build = sys.argv[1], sys.argv[2]
    frames = int(sys.argv[3]) if len(sys.argv) > 3 else 45
    fps = int(sys.argv[4]) if len(sys.argv) > 4 else 30
    repeat = int(sys.argv[5]) if len(sys.argv) > 5 else 3
    player = os.path.join(source, "build-web", "player")
    work = tempfile.mkdtemp(prefix="bw-web-bench-")
    try:
        site = os.path.join(work, "site")
        subprocess.run([os.path.join(build, "tools", "brindlewick-pack"), "--web", "--web-player",
                        player, "-o", site, os.path.join(build, "demo-data")], check=True,
                       stderr=subprocess.DEVNULL)
        text = open(os.path.join(build, "demo-data", "parts.crv")).read()
        starts = [float(m) for m in re.findall(r'\["hold",\s*([0-9.]+)', text)]
        names = [m for m in re.findall(r'name: "([^"]*)"', open(os.path.join(build, "demo-data", "main.js")).read())]
        results = {}
        for isolation in (True, False):
            server = Server(site, isolation)
            browser = Browser()
            try:
                for s in starts:
                    results.setdefault(s, {})["web-threads" if isolation else "web-single"] = \
                        max(web(browser, server.url, s, frames, fps) for _ in range(repeat))
            finally:
                browser.close()
                server.close()
        for s in starts:
            results[s]["native"] = max(native(build, site, s, frames, fps, work)
                                       for _ in range(repeat))
        print(f"sample demo, {frames} frames per part at {fps} virtual frames per second, "
              f"{os.cpu_count()} cores, best of {repeat}")
        print(f"{'part':<50} {'native':>8} {'web thr':>8} {'web 1':>8} {'thr/nat':>8}")
        for i, s in enumerate(starts):
            r = results[s]
            name = names[i] if i < len(names) else f"part at {s:g} s"
            print(f"{name[:50]:<50} {r['native']:8.1f} {r['web-threads']:8.1f} {r['web-single']:8.1f} "
                  f"{r['web-threads'] / r['native']:8.2f}")
        print("(frames per second of wall time; web thr: cross-origin isolated page with render "
              "workers, web 1: the single-threaded fallback)")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
