#!/usr/bin/env python3
"""Writes the starter kit's assets into data/, the same bytes on every run.

The font and the music come from the sample demo's asset generator (build it first:
cmake --build build --target brindlewick-demo-assets); the model and the curves are
written here. Usage: examples/starter/make_assets.py [BUILD_DIR]   (default: build)
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(HERE, "data")
RATE = 22050
LOOP_SECONDS = 2  # one bar of the sample demo's opening piece
FADE_FRAMES = 220  # 10 ms at each end, so the loop joins without a click

# A unit cube, two materials, no "vn" lines: every corner gets its face's normal.
CUBE_OBJ = """# the starter kit's cube: corners without normals take their face's normal
mtllib cube.mtl
v -1 -1 -1
v 1 -1 -1
v 1 1 -1
v -1 1 -1
v -1 -1 1
v 1 -1 1
v 1 1 1
v -1 1 1
usemtl warm
f 5 6 7 8
f 2 1 4 3
f 1 5 8 4
f 6 2 3 7
usemtl cool
f 8 7 3 4
f 1 2 6 5
"""

CUBE_MTL = """# lit (illum 2): ambient always shows, diffuse and highlight follow the light
newmtl warm
Ka 0.10 0.04 0.02
Kd 0.90 0.45 0.15
Ks 0.30 0.30 0.30
Ns 20
illum 2

newmtl cool
Ka 0.02 0.04 0.10
Kd 0.20 0.50 0.90
Ks 0.30 0.30 0.30
Ns 20
illum 2
"""

PARTS_CRV = """// the part number over demo time: 0 from 0 to 4 s, 1 from 4 to 8 s
var curve = [
  ["hold", 0, 4, 0],
  ["hold", 4, 8, 1]
];
"""

SPIN_CRV = """// the cube's turn about y (radians): eases in, runs, eases out
var curve = [
  ["cubic", 0, 4, 0.0, 0.0, 1.0, 3.0],
  ["linear", 4, 6, 3.0, 6.0],
  ["quadratic", 6, 8, 6.0, 8.0, 8.0]
];
"""


def write(name, data):
    mode = "wb" if isinstance(data, bytes) else "w"
    with open(os.path.join(DATA, name), mode) as f:
        f.write(data)


def music_loop(wav):
    """The first LOOP_SECONDS of a 16-bit stereo WAV file, faded at both ends."""
    samples = struct.unpack("<%dh" % ((len(wav) - 44) // 2), wav[44:])
    frames = RATE * LOOP_SECONDS
    out = []
    for i in range(frames):
        gain = min(1.0, i / FADE_FRAMES, (frames - 1 - i) / FADE_FRAMES)
        for c in range(2):
            out.append(int(round(samples[2 * i + c] * gain)))
    body = struct.pack("<%dh" % len(out), *out)
    head = struct.pack("<4sI4s4sIHHIIHH4sI", b"RIFF", 36 + len(body), b"WAVE", b"fmt ", 16, 1, 2, RATE,
                       RATE * 4, 4, 16, b"data", len(body))
    return head + body


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "build")
    generator = os.path.join(build, "tools", "demo_assets", "brindlewick-demo-assets")
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([generator, tmp], check=True)
        for name in ("font.txt", "font_color.ppm", "font_alpha.pgm"):
            shutil.copyfile(os.path.join(tmp, name), os.path.join(DATA, name))
        with open(os.path.join(tmp, "music_intro.wav"), "rb") as f:
            write("loop.wav", music_loop(f.read()))
    write("cube.obj", CUBE_OBJ)
    write("cube.mtl", CUBE_MTL)
    write("parts.crv", PARTS_CRV)
    write("spin.crv", SPIN_CRV)


if __name__ == "__main__":
    main()
