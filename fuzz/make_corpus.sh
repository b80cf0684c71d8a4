#!/usr/bin/env bash
# Remakes the seed corpora in fuzz/corpus/ from the project's own fixtures and small
# files written by real tools (GNU tar, netpbm, ImageMagick, sox) and by the packer.
#   fuzz/make_corpus.sh PACK   PACK: a built brindlewick-pack
# The corpora are kept in the repository; run this only to renew them.
set -euo pipefail
cd "$(dirname "$0")/.."
pack=${1:?usage: fuzz/make_corpus.sh PATH/TO/brindlewick-pack}
out=fuzz/corpus
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sep=$'\n@@@@\n'
rm -rf "$out"
mkdir -p "$out"/{archive,netpbm,obj,wav,curve,font,script,natives,picture,vorbis}

# ---- images: netpbm and ImageMagick, binary and plain, 8 and 16 bit ----
img=$out/netpbm
pgmramp -lr 6 4 >"$img/ramp_p5.pgm"
pgmramp -lr 6 4 | pnmtoplainpnm >"$img/ramp_p2.pgm"
ppmmake rgb:ff/80/00 5 3 >"$img/orange_p6.ppm"
ppmmake rgb:10/20/30 3 2 | pnmtoplainpnm >"$img/plain_p3.ppm"
pgmramp -lr 4 3 | pamdepth 65535 >"$img/deep_p5.pgm"
ppmmake rgb:ff/80/00 3 2 | pamdepth 65535 >"$img/deep_p6.ppm"
convert -size 5x4 gradient:red-blue -depth 8 "ppm:$img/magick_p6.ppm"
convert -size 4x3 gradient: -depth 16 "pgm:$img/magick16_p5.pgm"
convert -size 3x3 gradient:green-white -depth 8 -compress none "ppm:$img/magick_p3.ppm"
printf 'P6\n# a comment line\n\n2 1\n255\n\001\002\003\004\005\006' >"$img/comments.ppm"
cp tests/mesh/data/textures/steel.ppm "$img/steel.ppm"

# ---- the packed archive: GNU tar images and packed files of both levels ----
mkdir -p "$tmp/demo/sub"
printf 'var t = Image.load("a.ppm");\nprint(t);\n' >"$tmp/demo/main.js"
cp "$img/orange_p6.ppm" "$tmp/demo/a.ppm"
printf 'var curve = [["linear", 0, 1, 0, 1]];\n' >"$tmp/demo/sub/c.crv"
arc=$out/archive
(cd "$tmp/demo" && tar --format=ustar -cf - main.js a.ppm sub/c.crv) >"$arc/ustar.tar"
(cd "$tmp/demo" && tar --format=gnu -cf - main.js sub) >"$arc/gnu.tar"
"$pack" --level 1 -o "$arc/level1.6p" "$tmp/demo" >/dev/null 2>&1
"$pack" --level 2 -o "$arc/level2.6p" "$tmp/demo" >/dev/null 2>&1
# The codec part of the target: two bytes of output room, then a bare stream.
for level in 1 2; do
  size=$(stat -c %s "$arc/level$level.6p")
  { printf '\001\000'; head -c $((size - 12)) "$arc/level$level.6p"; } >"$arc/stream$level.bin"
done

# ---- WAV: sox in every encoding it writes, both containers ----
w=$out/wav
synth=(synth 0.004 sine 440)
sox -n -r 8000 -c 1 -b 16 "$w/s16.wav" "${synth[@]}"
sox -n -r 8000 -c 2 -b 8 "$w/u8_stereo.wav" "${synth[@]}"
sox -n -r 8000 -c 1 -b 24 "$w/s24_ext.wav" "${synth[@]}"
sox -n -r 8000 -c 1 -b 32 "$w/s32_ext.wav" "${synth[@]}"
sox -n -r 8000 -c 1 -e floating-point -b 32 "$w/f32.wav" "${synth[@]}"
sox -n -r 8000 -c 1 -e floating-point -b 64 "$w/f64.wav" "${synth[@]}"
sox -n -r 8000 -c 1 -e a-law "$w/alaw.wav" "${synth[@]}"
sox -n -r 8000 -c 1 -e u-law "$w/ulaw.wav" "${synth[@]}"
sox -n -r 8000 -c 3 -b 16 "$w/s16_3ch_ext.wav" "${synth[@]}"
sox -n -r 8000 -c 1 -b 16 -t w64 "$w/s16.w64" "${synth[@]}"

# ---- OBJ/MTL with textures: the mesh fixtures, then a demo model ----
o=$out/obj
tex() { sed -e 's#map_Kd .*planks.ppm#map_Kd t.ppm#' -e 's#map_[A-Za-z]* .*steel.ppm#map_Ks n.pgm#' "$1"; }
{ sed 's#^mtllib .*#mtllib m.mtl#' tests/mesh/data/crate.obj; printf '%s' "$sep"; tex tests/mesh/data/crate.mtl
  printf '%s' "$sep"; cat tests/mesh/data/textures/planks.ppm; printf '%s' "$sep"; pgmramp -lr 4 4; } >"$o/crate.bin"
{ printf 'mtllib m.mtl\no quad\nv -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n'
  printf 'vn 0 0 1\nusemtl a\nf 1/1/1 2/2/1 3/3/1 4/4/1\nusemtl b\nf -4 -3 -2\nf 1//1 3//1 4//1\n'
  printf '%s' "$sep"
  printf 'newmtl a\nKa 0.1 0.1 0.1\nKd 1 0.5 0.25\nKs 0.5 0.5 0.5\nKt 0.2 0.2 0.2\nNs 30\nNi 1.5\nillum 7\n'
  printf 'map_Kd t.ppm\nmap_Ka t.ppm\nmap_Ks n.pgm\nmap_Kt n.pgm\nnorm n.pgm\nbump n.pgm\n'
  printf 'newmtl b\nKd 0 1 0\nillum 2\n'
  printf '%s' "$sep"; cat "$img/orange_p6.ppm"; printf '%s' "$sep"; cat "$img/ramp_p5.pgm"; } >"$o/quad.bin"
if [ -f build/demo-data/cube.obj ]; then
  { sed 's#^mtllib .*#mtllib m.mtl#' build/demo-data/cube.obj; printf '%s' "$sep"; cat build/demo-data/cube.mtl; } >"$o/cube.bin"
fi

# ---- curves ----
c=$out/curve
i=0
for f in build/demo-data/*.crv; do
  [ -f "$f" ] || continue
  cp "$f" "$c/$(basename "$f")"
done
printf 'var curve = [["hold", 0, 1, 2], ["linear", 1, 2, 2, 4], ["quadratic", 2, 3, 4, 0, 1], ["cubic", 3, 5, 0, 1, 2, 3]];\n' >"$c/kinds.crv"
printf 'var curve = [];\n' >"$c/empty.crv"
printf 'var curve = [["cubic", 0, 1e30, -1e30, 0, 1, 2], ["nope", 1, 2]];\n' >"$c/odd.crv"

# ---- fonts: description, colour sheet, alpha sheet ----
fo=$out/font
{ printf 'var font = {width: 3, height: 2, color: "c.ppm", alpha: "a.pgm", chars: "Ag0 .,!?"};'
  printf '%s' "$sep"; ppmmake rgb:ff/ff/00 3 16; printf '%s' "$sep"; pgmramp -tb 3 16; } >"$fo/small.bin"
{ printf 'var font = {width: 4, height: 4, color: "c.ppm", alpha: "a.pgm", chars: "xyzW"};'
  printf '%s' "$sep"; convert -size 4x16 gradient:red-blue -depth 8 ppm:-; printf '%s' "$sep"
  convert -size 4x16 gradient: -depth 8 pgm:-; } >"$fo/magick.bin"
if [ -f build/demo-data/font.txt ]; then cp build/demo-data/font.txt "$fo/demo_description.txt"; fi

# ---- scripts: the project's own demos and examples ----
s=$out/script
cp examples/hello/data/main.js "$s/hello.js"
cp tests/win/demo/main.js "$s/win_demo.js"
cp tests/win/keys/main.js "$s/win_keys.js"
[ -f demo/main.js ] && head -c 16000 demo/main.js >"$s/sample_demo.js"
cat >"$s/library.js" <<'JS'
var a = [1, 2.5, "x", [3], {k: 4}];
var o = {name: "n", f: function(x) { return x * 2; }};
var s = "hello".substring(1, 3) + String.fromCharCode(65) + "abc".charAt(1) + "a,b".split(",").length;
var j = JSON.stringify(o); var p = eval("1 + 2"); var i = Integer.parseInt("42") + Integer.valueOf("7");
var m = Math.abs(-1) + Math.round(2.5) + Math.min(1, 2) + Math.max(1, 2) + Math.sqrt(9) + Math.sin(0) + Math.rand();
for (var k = 0; k < 10; k++) { if (k % 3 == 0) continue; a.push(k); }
while (a.length() > 3) a.remove(a[0]);
var c = a.contains(3); var l = a.indexOf(4); var t = a.join("-");
function fib(n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); }
var f = fib(10); var q = Object.dump; trace();
JS

# Each line alone too, so one unknown name does not stop the rest.
n=0
while IFS= read -r line; do
  n=$((n + 1))
  printf '%s\n' "$line" >"$s/line$n.js"
done <"$s/library.js"

# ---- natives: the target turns bytes into calls; seed with a few byte strings ----
n=$out/natives
printf '\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f' >"$n/first.bin"
printf '\x07\x00\x08\x08\x08\x01\x08\x26\x24\x02\x00\x20\x27\x05\x01\x21\x22\x23\x04\x02' >"$n/images.bin"
printf '\x1a\x00\x23\x01\x1f\x00\x01\x1d\x01\x20\x20\x21\x0f\x02\x27\x00\x02\x19\x21\x1c\x00\x25\x27\x26\x27\x04' >"$n/scene.bin"
head -c 256 /dev/zero | tr '\0' '\377' >"$n/high.bin"
# ---- pictures: every kind of each format the decoders take, a few pixels large ----
p=$out/picture
ppmpat -gingham2 -color=rgb:ff/00/00,rgb:00/40/ff 6 4 >"$tmp/rgb.ppm"
pgmramp -lr 6 4 >"$tmp/grey.pgm"
pgmramp -tb 6 4 >"$tmp/alpha.pgm"
convert -size 8x8 gradient:red-blue "$tmp/smooth.ppm"
pnmtopng "$tmp/rgb.ppm" >"$p/rgb.png"
pnmtopng -alpha="$tmp/alpha.pgm" "$tmp/grey.pgm" >"$p/grey_alpha.png"
pnmtopng -alpha="$tmp/alpha.pgm" "$tmp/rgb.ppm" >"$p/rgba.png"
pamdepth 65535 "$tmp/rgb.ppm" | pnmtopng >"$p/deep.png"
convert "$tmp/rgb.ppm" png8:"$p/palette.png"
convert "$tmp/rgb.ppm" -interlace PNG png24:"$p/interlaced.png"
convert "$tmp/smooth.ppm" -quality 80 "$p/baseline.jpg"
convert "$tmp/smooth.ppm" -quality 80 -interlace JPEG "$p/progressive.jpg"
convert "$tmp/grey.pgm" "$p/grey.jpg"
convert "$tmp/rgb.ppm" "$p/rgb.bmp"
ppmtobmp "$tmp/rgb.ppm" >"$p/palette.bmp"
convert "$tmp/rgb.ppm" "$tmp/alpha.pgm" -alpha off -compose CopyOpacity -composite "$p/rgba.bmp"
convert "$tmp/rgb.ppm" "$p/rgb.tga"
convert "$tmp/rgb.ppm" -compress RLE "$p/rle.tga"
pamtotga -cmap "$tmp/rgb.ppm" >"$p/cmap.tga"
convert "$tmp/rgb.ppm" "$p/rgb.gif"
convert "$tmp/rgb.ppm" "$tmp/alpha.pgm" -alpha off -compose CopyOpacity -composite "$p/transparent.gif"

# ---- Ogg Vorbis: oggenc at a few rates and channel counts, a moment long ----
v=$out/vorbis
sox -n -r 8000 -c 1 -b 16 "$tmp/m8.wav" synth 0.05 sine 440
sox -n -r 44100 -c 2 -b 16 "$tmp/s44.wav" synth 0.02 sine 440 sine 660
sox -n -r 22050 -c 6 -b 16 "$tmp/c6.wav" synth 0.02 sine 440
oggenc -Q -q 0 -o "$v/mono_8000.ogg" "$tmp/m8.wav"
oggenc -Q -q 0 -o "$v/stereo_44100.ogg" "$tmp/s44.wav"
oggenc -Q -q 0 -o "$v/six_22050.ogg" "$tmp/c6.wav"

echo "corpus made in $out"
