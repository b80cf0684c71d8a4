// The Windows player's end-to-end demo: prints, opens a window, shows frames, reads
// the clock, plays a sound (silently when there is no audio device) and ends itself.
print("hello from the Windows player");
Time.start();
var img = Image.create(64, 36, 3);
var snd = Sound.load("tone.wav");
print("sound handle " + snd);
Sound.play_vol(snd, 1.0);
Window.create(64, 36, 0);
var shown = 0;
var clock_ok = 1;
var last = 0.0;
while (Window.run()) {
  Image.color(img, shown * 20, 128, 255 - shown * 20);
  shown = Window.blit(img);
  var t = Time.get();
  if (t < last) clock_ok = 0;
  last = t;
  if (shown == 10) Window.exit();
}
print("frames shown " + shown);
print("clock runs forward " + clock_ok);
Window.sleep(10);
print("done");
