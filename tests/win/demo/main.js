// The Windows player's end-to-end demo: prints, opens a window, shows frames, reads
// the clock, plays a sound (silently when there is no audio device) and ends itself.
// The last frame stays on screen during the closing pause: its left half orange,
// its right half blue, 50 x 30 pixels (a width whose rows are not 4-byte multiples).
// The blue half is a PNG picture and the sound played an Ogg Vorbis file, so both
// decoders run in the Windows build.
print("hello from the Windows player\n");
Time.start();
var frame = Image.create(50, 30, 3);
var right = Image.load("blue.png");
print("picture handle " + right + "\n");
var snd = Sound.load("tone.wav");
print("sound handle " + snd + "\n");
var ogg = Sound.load("tone.ogg");
print("ogg sound handle " + ogg + "\n");
Sound.play_vol(ogg, 1.0);
Window.create(50, 30, 0);
var shown = 0;
var clock_ok = 1;
var last = 0.0;
while (Window.run()) {
  Image.color(frame, 20 + shown * 20, 40, 10);
  Image.copy_pos(frame, right, 25, 0);
  shown = Window.blit(frame);
  var t = Time.get();
  if (t < last) clock_ok = 0;
  last = t;
  if (shown == 10) Window.exit();
}
print("frames shown " + shown + "\n");
print("clock runs forward " + clock_ok + "\n");
// Time to look at the window, while the sound device hands back and refills its
// buffers many times over.
Window.sleep(3000);
// A second window: its class is registered already, which the player reports, and
// the new window starts with no quit requested.
Window.create(50, 30, 0);
print("second window runs " + Window.run() + "\n");
print("done\n");
