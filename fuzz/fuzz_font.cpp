// Font.load through the Image natives: the description runs in a temporary
// interpreter, then its colour and alpha sheets are loaded. The input holds the
// description, then the sheets "c.ppm" and "a.pgm"; a font that loads is drawn.
#include <cstdint>
#include <map>
#include <string>

#include "data/datastore.h"
#include "fuzz/fuzz_util.h"
#include "image/image.h"
#include "js/tinyjs.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  bw::set_step_limit(5000);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 18)) return -1;
  static const char* const kNames[] = {"f.fnt", "c.ppm", "a.pgm"};
  auto parts = bw::fuzz::split_files(data, size, 3);
  // Here the pictures reach the Netpbm reader only.
  if (!bw::fuzz::only_netpbm(parts, 1)) return -1;
  std::map<std::string, bw::Bytes> files;
  for (std::size_t i = 0; i < parts.size(); ++i) files[kNames[i]] = std::move(parts[i]);
  bw::DataStore store;
  store.open_entries(std::move(files));

  bw::ImageModule images;
  images.store = &store;
  {
    bw::CTinyJS js;
    bw::register_image_natives(js, images);
    try {
      js.execute(
          "var f = Font.load(\"f.fnt\");\n"
          "var img = Image.create(64, 32, 3);\n"
          "Image.text(img, f, 3, 4, \"Ag 09 .,!?\");\n"
          "Image.text(img, f, -20, -9, \"xyz\");\n"
          "Image.text(img, f, 60, 30, \"W\");\n");
    } catch (const bw::CScriptException&) {
      // a script error is an ordinary outcome of arbitrary input
    }
  }
  images.release();
  return 0;
}
