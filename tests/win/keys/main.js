// Full screen: a yellow 40 x 20 frame, letterboxed, until the viewer ends it with
// Escape; four Right-arrow presses before that move the demo clock two seconds
// ahead. Gives up by itself after 30 s.
Window.create(40, 20, 1);
var img = Image.create(40, 20, 3);
Image.color(img, 255, 255, 0);
Time.start();
var t = 0.0;
while (Window.run()) {
  Window.blit(img);
  t = Time.get();
  if (t > 30) {
    print("no key came\n");
    Window.exit();
  }
  Window.sleep(5);
}
print("ended by the viewer\n");
// Read again: the arrows and Escape may all arrive in the last Window.run().
t = Time.get();
if (t >= 2.0) print("the clock moved ahead\n");
