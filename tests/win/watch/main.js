// Watched with --start 5: says where the demo clock started and shows a teal 20 x 10
// frame until a change to the folder reloads it or the viewer ends it. The test
// makes the second run by putting "second" for "first" here. Gives up by itself
// after 60 s.
Window.create(20, 10, 0);
var img = Image.create(20, 10, 3);
Image.color(img, 0, 128, 128);
Time.start();
print("first run starts at " + int(Time.get()) + "\n");
var t = 0.0;
while (Window.run()) {
  Window.blit(img);
  t = Time.get();
  if (t > 60) {
    print("no change came\n");
    Window.exit();
  }
  Window.sleep(5);
}
