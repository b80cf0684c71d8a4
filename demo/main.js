// brindlewick sample demo: "stained light".
//
// Six parts, ninety seconds. The part sequence comes from the curve parts.crv; each part
// draws into `frame` on its own clock (seconds since the part began), and the first
// moments of a part wipe in over the last frame of the one before through a mask.
// Every asset was made by tools/demo_assets from sources in the repository.

var W = 640;
var H = 360;
var END = 90.0;

Window.create(W, H, 0);

// Pictures.
var frame = Image.create(W, H, 3);    // what a part draws
var out = Image.create(W, H, 3);      // what is shown during a wipe
var snap = Image.create(W, H, 3);     // the previous part's last frame
var keep = Image.create(W, H, 3);     // scratch for whole-frame fades
var fader = Image.create(W, H, 3);    // a uniform grey that controls Image.blend
var sky = Image.load("sky.png");
var plasma = Image.load("plasma.ppm");
var logo = Image.load("logo.ppm");
var logo_alpha = Image.load("logo_alpha.pgm");
var spark = Image.load("spark.ppm");
var streak = Image.load("streak.ppm");
var flare = Image.load("flare.pgm");
var masks = [Image.load("mask_radial.pgm"), Image.load("mask_radial.pgm"), Image.load("mask_diagonal.pgm"),
             Image.load("mask_blinds.pgm"), Image.load("mask_clouds.pgm"), Image.load("mask_radial.pgm")];
var font = Font.load("font.txt");

// Curves.
var parts = Curve.load("parts.crv");
var hall_angle = Curve.load("hall_angle.crv");
var hall_radius = Curve.load("hall_radius.crv");
var hall_height = Curve.load("hall_height.crv");
var glass_angle = Curve.load("glass_angle.crv");
var glass_light = Curve.load("glass_light.crv");
var glass_zoom = Curve.load("glass_zoom.crv");
var fish_lens = Curve.load("fish_lens.crv");
var fish_x = Curve.load("fish_x.crv");
var fish_y = Curve.load("fish_y.crv");
var fish_z = Curve.load("fish_z.crv");
var wobble_amp = Curve.load("wobble.crv");

// Music: one piece per mood, switched with the mixer's cross-fade.
var music_intro = Sound.load("music_intro.ogg");
var music_drive = Sound.load("music_drive.ogg");
var music_glass = Sound.load("music_glass.ogg");
var music_finale = Sound.load("music_finale.ogg");

// Models and scenes. Each scene holds a static set, marked once; every frame restores
// the mark and merges the moving objects posed for that frame.
var hall = Object.load("hall");
var torus = Object.load("torus");
var orb = Object.load("orb");
var glassroom = Object.load("glassroom");
var cube = Object.load("cube");
var garden = Object.load("garden");
var crystal = Object.load("crystal");
var title3d = Object.create_text(font, "brindlewick");
var sub3d = Object.create_text(font, "ray traced");

var hall_scene = Scene.create_empty([-12.5, -0.5, -12.5], [12.5, 8, 12.5], 1.0);
Scene.merge(hall_scene, hall);
Scene.mark(hall_scene);
var glass_scene = Scene.create_empty([-12.5, -0.5, -12.5], [12.5, 8.5, 12.5], 1.0);
Scene.merge(glass_scene, glassroom);
Scene.mark(glass_scene);
var garden_scene = Scene.create_empty([-20.5, -0.5, -20.5], [20.5, 8, 20.5], 1.5);
Scene.merge(garden_scene, garden);
Scene.mark(garden_scene);
var text_scene = Scene.create_empty([-9, -5, -4], [9, 5, 4], 0.8);
Scene.mark(text_scene);

// The parts, named for the log; `music` is the piece each one plays.
var part_list = [
  {name: "opening: logo over the dusk sky", info: part_info, music: music_intro},
  {name: "hall of mirrors: copper torus, chrome orb, glow and flare", info: part_info, music: music_drive},
  {name: "stained light: tinted panes under a spot light", info: part_info, music: music_glass},
  {name: "wobble: text meshes over plasma", info: part_info, music: music_glass},
  {name: "fisheye flight through the garden", info: part_info, music: music_finale},
  {name: "finale: credits", info: part_info, music: music_finale}
];

// Helpers ------------------------------------------------------------------------------

function clamp01(v) {
  if (v < 0.0) return 0.0;
  if (v > 1.0) return 1.0;
  return v;
}

function smooth(v) {
  var s = clamp01(v);
  return s * s * (3.0 - 2.0 * s);
}

// Fades the whole frame towards black by `a` (0 keeps it, 1 is black).
function darken(a) {
  if (a > 0.0) Image.fade_color(frame, 0, 0, 0, clamp01(a));
}

// Lays the logo at (x, y), faded in by `a`: placed blend through the logo's coverage,
// then a whole-frame blend between the frame before and after under a uniform grey.
function draw_logo(x, y, a) {
  if (a <= 0.0) return;
  Image.copy(keep, frame);
  Image.blend_pos(frame, frame, logo, logo_alpha, x, y);
  if (a < 1.0) {
    var g = int(a * 255.0);
    Image.color(fader, g, g, g);
    Image.blend(frame, keep, frame, fader);
  }
}

// A caption that slides in from the left at the foot of the frame and leaves again.
function caption(str, lt) {
  var x = 24;
  if (lt < 1.0) x = 24 - int((1.0 - smooth(lt)) * 600.0);
  if (lt > 6.0) x = 24 - int(smooth(lt - 6.0) * 600.0);
  if (lt < 7.5) Image.text(frame, font, x, H - 48, str);
}

// Saturating sparks on a circle that turns with the time.
function sparks(cx, cy, radius, count, time) {
  var i = 0;
  for (i = 0; i < count; i++) {
    var a = time * 0.8 + i * 6.2832 / count;
    var r = radius + 12.0 * Math.sin(time * 3.0 + i);
    Image.add_pos(frame, spark, int(cx + Math.cos(a) * r) - 32, int(cy + Math.sin(a) * r * 0.55) - 32);
  }
}

function vlen(x, y, z) {
  return Math.sqrt(x * x + y * y + z * z);
}

// Parts --------------------------------------------------------------------------------

function part_opening(lt) {
  Image.copy(frame, sky);
  // A streak of light sweeps up the sky, added with saturation.
  Image.add_pos(frame, streak, 0, int(H - lt * 70.0));
  var drop = smooth((lt - 1.0) / 3.0);
  draw_logo(40, int(drop * 150.0) - 100, clamp01((lt - 1.0) / 2.0));
  if (lt > 3.5) {
    var line = "brindlewick presents";
    var n = int((lt - 3.5) * 12.0);
    if (n > 0) Image.text(frame, font, 80, 250, line.substring(0, Math.min(n, line.length)));
  }
  if (lt > 6.0) sparks(320, 180, 260.0, 8, lt);
  darken(1.0 - lt / 1.5);
}

function part_hall(lt) {
  Scene.restore(hall_scene);
  Object.reset(torus);
  Object.transform(torus, [0, 2.6 + 0.3 * Math.sin(lt * 1.3), 0], [lt * 0.9, lt * 0.5, 0.35], 1.0);
  Scene.merge(hall_scene, torus);
  var oa = lt * 1.4;
  Object.reset(orb);
  Object.transform(orb, [Math.cos(oa) * 4.0, 0.8 + Math.abs(Math.sin(lt * 2.6)) * 1.6, Math.sin(oa) * 4.0], [0, lt, 0], 1.0);
  Scene.merge(hall_scene, orb);

  var a = Curve.get_value(hall_angle, lt);
  var r = Curve.get_value(hall_radius, lt);
  Scene.camera(hall_scene, [Math.sin(a) * r, Curve.get_value(hall_height, lt), Math.cos(a) * r], [0, 2.0, 0], [0, 1, 0], 1.0, 0.0);
  var la = lt * 0.7 + 1.0;
  Scene.light(hall_scene, [Math.cos(la) * 3.0, 5.2, Math.sin(la) * 3.0 + 1.0], [3.0, 2.65, 2.2], 20.0, flare, 0.9);
  Scene.spot(hall_scene, [0, 0, 0], 0.0);
  render(lt, frame, hall_scene, 1);
  caption("hall of mirrors", lt - 0.5);
  darken(1.0 - lt * 2.0);
}

function part_glass(lt) {
  Scene.restore(glass_scene);
  Object.reset(cube);
  Object.transform(cube, [Math.sin(lt * 0.6) * 2.5, 2.4 + 0.3 * Math.sin(lt * 1.7), 1.6], [lt * 0.7, lt * 0.45, lt * 0.3], 1.0);
  Scene.merge(glass_scene, cube);

  var a = Curve.get_value(glass_angle, lt);
  Scene.camera(glass_scene, [Math.sin(a) * 11.0, 3.4, Math.cos(a) * 11.0 + 1.0], [0, 1.8, -1.5], [0, 1, 0],
               Curve.get_value(glass_zoom, lt), 0.0);
  // A spot above and in front of the panes, aimed at the wall behind them.
  var lx = Curve.get_value(glass_light, lt);
  var ly = 7.5;
  var lz = 6.0;
  var dx = lx * 0.2 - lx;
  var dy = 0.5 - ly;
  var dz = -4.0 - lz;
  var dl = vlen(dx, dy, dz);
  Scene.light(glass_scene, [lx, ly, lz], [3.2, 3.0, 2.7], 30.0, flare, 0.7);
  Scene.spot(glass_scene, [dx / dl, dy / dl, dz / dl], 0.82);
  render(lt, frame, glass_scene, 1);
  caption("stained light", lt - 0.5);
}

function part_wobble(lt) {
  // The plasma scrolls sideways: two placed copies side by side.
  var ox = int(lt * 40.0) % W;
  Image.copy_pos(frame, plasma, 0 - ox, 0);
  Image.copy_pos(frame, plasma, W - ox, 0);
  Image.fade_color(frame, 0, 0, 0, 0.35);

  var amp = Curve.get_value(wobble_amp, lt);
  Scene.restore(text_scene);
  // Transforms compose: first centre the text on the origin, then turn and place it.
  Object.reset(title3d);
  Object.transform(title3d, [-5.5, 0, 0], [0, 0, 0], 1.0);
  Object.transform(title3d, [0, 1.3, 0], [0, 0.25 * Math.sin(lt * 0.7), 0], 1.3);
  Object.wobble(title3d, lt * 3.0, [0.9, 0.9, 0.9], [amp * 0.4, amp, amp * 0.6]);
  Scene.merge(text_scene, title3d);
  Object.reset(sub3d);
  Object.transform(sub3d, [-5.0, 0, 0], [0, 0, 0], 1.0);
  Object.transform(sub3d, [0, -1.6, 0], [0.2 * Math.sin(lt * 1.1), 0, 0], 0.9);
  Object.wobble(sub3d, lt * 4.0 + 1.0, [1.3, 1.3, 1.3], [0, amp * 0.6, amp]);
  Scene.merge(text_scene, sub3d);

  // Seen from -z, the text's +x runs to the right of the picture.
  Scene.camera(text_scene, [0, 0, -11.0], [0, 0, 0], [0, 1, 0], 1.05, 0.0);
  // The text is unlit, and a glow would cover the plasma: no light at all here.
  Scene.light(text_scene, [0, 0, 0], [0, 0, 0], 0.0, 0, 0.0);
  Scene.spot(text_scene, [0, 0, 0], 0.0);
  // Pixels that stay black let the plasma show through.
  render(lt, frame, text_scene, 0);
  sparks(320, 170, 250.0, 6, lt * 1.5);

  // A scroller along the foot of the frame.
  var msg = "   greetings to everyone who still writes demos on the cpu   *   all pixels ray traced live   *   all sounds made by a tiny synthesizer   ";
  Image.text(frame, font, W - int(lt * 150.0), H - 40, msg);
  darken(smooth(1.0 - lt / 0.5));
}

function part_fisheye(lt) {
  Scene.restore(garden_scene);
  Object.reset(crystal);
  Object.transform(crystal, [0, 2.4, 0], [0, lt * 0.8, 0.15 * Math.sin(lt)], 1.0);
  Scene.merge(garden_scene, crystal);
  var i = 0;
  for (i = 0; i < 3; i++) {
    var a = lt * 0.6 + i * 2.094;
    Object.reset(orb);
    Object.transform(orb, [Math.cos(a) * 3.2, 0.8 + Math.abs(Math.sin(lt * 2.2 + i)) * 2.0, Math.sin(a) * 3.2], [0, 0, 0], 0.8);
    Scene.merge(garden_scene, orb);
  }
  var ex = Curve.get_value(fish_x, lt);
  var ey = Curve.get_value(fish_y, lt);
  var ez = Curve.get_value(fish_z, lt);
  // Look a little ahead along the path, towards the crystal in the middle.
  var tx = Curve.get_value(fish_x, lt + 1.0) * 0.6;
  var tz = 0.0;
  var m = Curve.get_value(fish_lens, lt);
  Scene.camera(garden_scene, [ex, ey, ez], [tx, 1.6, tz], [0, 1, 0], 1.0 - 0.3 * m, m);
  // A pool of light: the far columns fade into the dark, and cost no shadow rays there.
  Scene.light(garden_scene, [Math.sin(lt * 0.5) * 4.0, 7.5, Math.cos(lt * 0.5) * 4.0], [3.8, 3.3, 2.8], 19.0, flare, 1.4);
  Scene.spot(garden_scene, [0, 0, 0], 0.0);
  render(lt, frame, garden_scene, 1);
  caption("fisheye flight", lt - 0.5);
}

function part_finale(lt) {
  Image.copy(frame, sky);
  sparks(320, 150, 200.0 + 40.0 * Math.sin(lt), 10, lt);
  draw_logo(40, 60, clamp01(lt / 1.5));
  var lines = ["code, pixels and sound", "made on the cpu", "", "thanks for watching!"];
  var k = 0;
  for (k = 0; k < 4; k++) {
    var y = 420 + k * 40 - int(lt * 45.0);
    if (y < 180 + k * 40) y = 180 + k * 40;
    var s = lines[k];
    Image.text(frame, font, 320 - s.length * 12, y, s);
  }
  darken(smooth((lt - 11.0) / 3.0));
}

// The frame loop --------------------------------------------------------------------------

Time.start();
var current = -1;
var wipe_start = 0.0;
var music_off = 0;
var running = 1;
while (running) {
  if (Window.run() == 0) running = 0;
  var t = Time.get();
  if (t >= END) running = 0;
  if (running) {
    var p = int(Curve.get_value(parts, t));
    var lt = t - Curve.get_pt_start(parts, t);
    if (p != current) {
      if (current >= 0) Image.copy(snap, frame);
      if (current < 0 || part_list[p].music != part_list[current].music) Sound.play(part_list[p].music);
      current = p;
      wipe_start = t;
      part_list[p].info();
    }
    if (p == 0) part_opening(lt);
    if (p == 1) part_hall(lt);
    if (p == 2) part_glass(lt);
    if (p == 3) part_wobble(lt);
    if (p == 4) part_fisheye(lt);
    if (p == 5) part_finale(lt);
    if (t > END - 3.0 && music_off == 0) {
      Sound.play(0);
      music_off = 1;
    }
    var w = t - wipe_start;
    if (p > 0 && w < 1.2) {
      Image.maskfade(out, snap, frame, masks[p], w / 1.2);
      Window.blit(out);
    } else {
      Window.blit(frame);
    }
  }
}
