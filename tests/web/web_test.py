#!/usr/bin/env python3
"""The web player in headless Chromium against the native tools, byte for byte.

    web_test.py CHECK SOURCE_DIR BUILD_DIR

CHECK is one of:
  isolated  the packed sample demo on a cross-origin isolated page (render workers):
            the first frames of every part equal brindlewick-capture's at the same
            virtual times, and the first seconds of mixed sound equal capture --audio
  single    the same page served without the isolation headers: the player says in
            the console that it runs single-threaded, and renders the same frames
  error     a script error: the page's console shows the player's stdout lines
  page      the page in normal mode: frames reach the canvas by themselves (sound
            allowed to start) and Escape ends the demo; the click-to-start overlay
            appears only where sound must wait for a gesture; a screenshot is left in
            BUILD_DIR/web-page.png
  keys      the Windows players' keys demo (tests/win/keys): four presses of the Right
            arrow move the demo clock two seconds ahead, F takes the page to full
            screen, and Escape ends the demo

Exits 77 (skipped) when the web player (scripts/build-web.sh) or Chromium is missing.
"""
import base64
import os
import re
import shutil
import subprocess
import sys
import tempfile
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import Browser, Server  # noqa: E402

FPS = 30
FRAMES_PER_PART = 2
AUDIO_FRAMES = 60  # two seconds at FPS


def skip(why):
    print(f"SKIPPED: {why}")
    sys.exit(77)


def fail(why):
    print(f"FAILED: {why}")
    sys.exit(1)


def part_starts(build):
    text = open(os.path.join(build, "demo-data", "parts.crv")).read()
    return [float(m) for m in re.findall(r'\["hold",\s*([0-9.]+)', text)]


def make_site(source, build, folder, out):
    r = subprocess.run([os.path.join(build, "tools", "brindlewick-pack"), "--web",
                        "--web-player", os.path.join(source, "build-web", "player"),
                        "-o", out, folder], capture_output=True, text=True)
    if r.returncode != 0:
        fail("brindlewick-pack --web: " + r.stderr)


def capture(build, site, start, frames, work, audio=None):
    """capture's frames (blue, green, red rows, as the player holds them) and, with
    `audio`, its sound as little-endian 16-bit samples."""
    out = os.path.join(work, f"cap-{start}")
    args = [os.path.join(build, "tools", "brindlewick-capture"), "--fps", str(FPS),
            "--start", str(start), "--max-frames", str(frames), "--frames", out,
            "--format", "ppm"]
    if audio:
        args += ["--audio", audio]
    r = subprocess.run(args + [site + "/"], capture_output=True)
    if r.returncode != 0:
        fail("brindlewick-capture: " + r.stderr.decode(errors="replace"))
    result = []
    for n in range(1, frames + 1):
        data = open(os.path.join(out, f"frame_{n:06d}.ppm"), "rb").read()
        m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
        rgb = bytearray(data[m.end():])
        rgb[0::3], rgb[2::3] = rgb[2::3], rgb[0::3]
        result.append((int(m.group(1)), int(m.group(2)), bytes(rgb)))
    sound = None
    if audio:
        with wave.open(audio) as w:
            sound = w.readframes(w.getnframes())
    return result, sound


def web_run(browser, url, start, frames):
    browser.open(f"{url}index.html?test=fps:{FPS},frames:{frames},start:{start}")
    r = browser.wait_for("window.brindlewickTest && brindlewickTest.result().done && "
                         "brindlewickTest.result()")
    if r["code"] != 0:
        fail(f"the web player ended with {r['code']}: " + "\n".join(r["stderr"]))
    return r


def compare_frames(label, want, got):
    if len(got["frames"]) != len(want):
        fail(f"{label}: the page kept {len(got['frames'])} frames, capture wrote {len(want)}")
    for i, ((w, h, bgr), f) in enumerate(zip(want, got["frames"]), start=1):
        mine = base64.b64decode(f["bgr"])
        if (f["width"], f["height"]) != (w, h):
            fail(f"{label} frame {i}: {f['width']} x {f['height']}, capture {w} x {h}")
        if mine != bgr:
            at = next(k for k in range(min(len(mine), len(bgr))) if mine[k] != bgr[k])
            fail(f"{label} frame {i}: differs from capture first at byte {at} "
                 f"(pixel {at // 3 % w}, {at // 3 // w})")


def check_frames(browser, url, build, site, work, starts, audio_too):
    for start in starts:
        count = AUDIO_FRAMES if audio_too and start == starts[0] else FRAMES_PER_PART
        wav = os.path.join(work, "capture.wav") if count == AUDIO_FRAMES else None
        want, sound = capture(build, site, start, count, work, wav)
        got = web_run(browser, url, start, count)
        compare_frames(f"part at {start} s", want, got)
        if wav:
            mine = base64.b64decode(got["audio"] or "")
            if len(mine) != len(sound) or mine != sound:
                fail(f"the mixed sound differs from capture --audio ({len(mine)} bytes, capture "
                     f"{len(sound)})")
            print(f"sound: {len(sound) // 4} frames equal to capture --audio")
        print(f"part at {start:g} s: {count} frames equal to capture")
    return got


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    check, source, build = sys.argv[1:]
    player = os.path.join(source, "build-web", "player")
    if not os.path.isfile(os.path.join(player, "brindlewick-single.wasm")):
        skip(f"no web player in {player}; build it with scripts/build-web.sh")
    if not shutil.which("chromedriver") or not (shutil.which("chromium") or os.path.exists("/usr/bin/chromium")):
        skip("chromium and chromedriver are needed (scripts/setup.sh installs them)")

    work = tempfile.mkdtemp(prefix="bw-web-test-")
    browser = server = None
    try:
        site = os.path.join(work, "site")
        if check == "error":
            demo = os.path.join(work, "broken")
            os.makedirs(demo)
            with open(os.path.join(demo, "main.js"), "w") as f:
                f.write('var answer = 42;\nprint("before the error\\n");\nnot_defined_anywhere(1);\n')
            make_site(source, build, demo, site)
            # The page reads data.tar.6p; the native player reads the same archive.
            native = subprocess.run([os.path.join(build, "app", "brindlewick"), site + "/"],
                                    capture_output=True, text=True)
            server = Server(site)
            browser = Browser()
            got = web_run_any(browser, server.url)
            want = native.stdout.split("\n")
            if want and want[-1] == "":
                want.pop()
            if got["stdout"] != want:
                fail("stdout in the page:\n" + "\n".join(got["stdout"]) + "\nnative:\n" +
                     "\n".join(want))
            console = "\n".join(browser.console())
            for line in want:
                if line and line not in console.replace('\\"', '"'):
                    fail(f"the console lacks the line {line!r}:\n{console}")
            print(f"{len(want)} lines of stdout in the console, as the native player prints them")
            return 0

        if check == "keys":
            make_site(source, build, os.path.join(source, "tests", "win", "keys"), site)
            server = Server(site)
            browser = Browser()
            browser.open(server.url + "index.html")
            browser.wait_for("window.brindlewickTest && brindlewickTest.stats().frames >= 5", 120)
            for _ in range(4):
                browser.press("\ue014")  # the Right arrow
            browser.press("f")
            if not browser.wait_for("!!document.fullscreenElement", 20):
                fail("F did not take the page to full screen")
            browser.press("\ue00c")  # Escape
            got = browser.wait_for("brindlewickTest.result().done && brindlewickTest.result()", 60)
            want = ["ended by the viewer", "the clock moved ahead"]
            if got["code"] != 0 or got["stdout"] != want:
                fail(f"the keys demo ended with {got['code']} and printed {got['stdout']!r}; "
                     f"wanted 0 and {want!r}")
            print("the Right arrow moved the clock ahead, F went full screen, Escape ended the demo")
            return 0

        make_site(source, build, os.path.join(build, "demo-data"), site)
        starts = part_starts(build)
        if check == "isolated":
            server = Server(site)
            browser = Browser()
            got = check_frames(browser, server.url, build, site, work, starts, True)
            if not got["threads"]:
                fail("the isolated page did not use the threaded player")
        elif check == "single":
            server = Server(site, isolation=False)
            browser = Browser()
            got = check_frames(browser, server.url, build, site, work,
                               [starts[0], starts[len(starts) // 2]], False)
            if got["threads"]:
                fail("a page without the isolation headers used the threaded player")
            console = "\n".join(browser.console())
            if "single-threaded" not in console:
                fail("the console does not say the player runs single-threaded:\n" + console)
        elif check == "page":
            server = Server(site)
            browser = Browser()
            browser.open(server.url + "index.html")
            browser.wait_for("window.brindlewickTest && brindlewickTest.stats().frames >= 20", 120)
            if browser.run("return !document.getElementById('start').hidden"):
                fail("the click-to-start overlay shows although sound may start")
            browser.screenshot(os.path.join(build, "web-page.png"))
            # Escape ends the demo as in the window: the script's loop ends, the player exits 0.
            browser.press("\ue00c")
            if browser.wait_for("brindlewickTest.result().done && [brindlewickTest.result().code]",
                                60) != [0]:
                fail("Escape did not end the demo normally")
            browser.close()
            # Without the autoplay permission the sound waits for a click.
            browser = Browser(["--autoplay-policy=document-user-activation-required"])
            browser.open(server.url + "index.html")
            browser.wait_for("!document.getElementById('start').hidden", 60)
            if browser.run("return brindlewickTest.stats().frames") != 0:
                fail("the demo started before the click that lets its sound play")
            browser.click("#start")  # a real click: the gesture that lets sound start
            browser.wait_for("brindlewickTest.stats().frames >= 5", 120)
            print("frames on the canvas, Escape ends the demo; the overlay only where sound "
                  "waits for a gesture")
        else:
            print(__doc__)
            return 2
        return 0
    finally:
        if browser:
            browser.close()
        if server:
            server.close()
        shutil.rmtree(work, ignore_errors=True)


def web_run_any(browser, url):
    browser.open(url + "index.html")
    return browser.wait_for("window.brindlewickTest && brindlewickTest.result().done && "
                            "brindlewickTest.result()", 120)


if __name__ == "__main__":
    sys.exit(main())
