// A starter demo: a window, a frame loop on the demo clock, two parts from a curve,
// text in a bitmap font, a ray-traced object and a music loop. It ends by itself
// after eight seconds. Play it with
//     build/app/brindlewick examples/starter/
// then copy the folder and change it part by part.
var W = 320;
var H = 180;
var LENGTH = 8.0;  // seconds

Window.create(W, H, 0);
var frame = Image.create(W, H, 3);

// Load everything before the loop: every file is read whole.
var font = Font.load("font.txt");
var parts = Curve.load("parts.crv");
var spin = Curve.load("spin.crv");
var cube = Object.load("cube");
var music = Sound.load("loop.wav");

// Geometry must lie inside the box given here; whatever lies outside is dropped.
var scene = Scene.create_empty([-3, -3, -3], [3, 3, 3], 0.5);
Scene.mark(scene);

Sound.play_vol(music, 1.0);
Time.start();
while (Window.run()) {
  var t = Time.get();
  if (t >= LENGTH) Window.exit();

  // Which part plays, and for how long it has played.
  var part = int(Curve.get_value(parts, t));
  var part_time = t - Curve.get_pt_start(parts, t);

  // The background: a colour that brightens through each part.
  var glow = int(part_time * 15.0);
  if (part == 0) Image.color(frame, 10, 10 + glow, 40 + glow);
  if (part == 1) Image.color(frame, 40 + glow, 10, 30);

  // The cube, posed afresh every frame, then traced over the background (render
  // with o = 0 keeps the pixels its rays find black).
  Scene.restore(scene);
  Object.reset(cube);
  Object.transform(cube, [0, 0, 0], [0.4, Curve.get_value(spin, t), 0.2 * part], 1.0);
  Scene.merge(scene, cube);
  Scene.camera(scene, [0, 1.5, 5], [0, 0, 0], [0, 1, 0], 1.2, 0.0);
  Scene.light(scene, [2, 3, 4], [1.2, 1.1, 1.0], 12.0, 0, 0.0);
  render(t, frame, scene, 0);

  if (part == 0) Image.text(frame, font, 16, 12, "starter");
  if (part == 1) Image.text(frame, font, 16, 12, "part two");
  Window.blit(frame);
}
