// The Image and Font natives: thin wrappers that read their arguments the common
// way, look the handles up (an invalid one: nothing happens) and call the operation.
#include "data/datastore.h"
#include "image/font.h"
#include "image/image.h"
#include "image/netpbm.h"
#include "script/binding.h"
#include "script/datafile.h"

namespace bw {

namespace {

ImageModule& module_of(void* userdata) { return *static_cast<ImageModule*>(userdata); }

void image_create(CScriptVar* scope, void* userdata) {
  const int w = arg_int(scope, "w");
  const int h = arg_int(scope, "h");
  const int c = arg_int(scope, "c");
  return_int(scope, module_of(userdata).create_image(w, h, c));
}

void image_color_native(CScriptVar* scope, void* userdata) {
  const int img = arg_int(scope, "img");
  const int r = arg_int(scope, "r");
  const int g = arg_int(scope, "g");
  const int b = arg_int(scope, "b");
  with_images(
      module_of(userdata), [&](Image& t) { image_color(t, r, g, b); }, img);
}

void image_fade_color_native(CScriptVar* scope, void* userdata) {
  const int img = arg_int(scope, "img");
  const int r = arg_int(scope, "r");
  const int g = arg_int(scope, "g");
  const int b = arg_int(scope, "b");
  const float a = arg_float(scope, "a");
  with_images(
      module_of(userdata), [&](Image& t) { image_fade_color(t, r, g, b, a); }, img);
}

void image_load_native(CScriptVar* scope, void* userdata) {
  ImageModule& mod = module_of(userdata);
  const std::string name = arg_string(scope, "name");
  std::string why;
  const int handle = mod.store ? load_image(mod, *mod.store, name, &why) : -1;
  if (handle < 0 && !why.empty()) complain(scope, why);
  return_int(scope, handle);
}

void image_copy_native(CScriptVar* scope, void* userdata) {
  const int tgt = arg_int(scope, "tgt");
  const int src = arg_int(scope, "src");
  with_images(
      module_of(userdata), [](Image& t, Image& s) { image_copy(t, s); }, tgt, src);
}

void image_copy_pos_native(CScriptVar* scope, void* userdata) {
  const int tgt = arg_int(scope, "tgt");
  const int src = arg_int(scope, "src");
  const int x = arg_int(scope, "x");
  const int y = arg_int(scope, "y");
  with_images(
      module_of(userdata), [&](Image& t, Image& s) { image_copy_pos(t, s, x, y); }, tgt, src);
}

void image_add_pos_native(CScriptVar* scope, void* userdata) {
  const int tgt = arg_int(scope, "tgt");
  const int src = arg_int(scope, "src");
  const int x = arg_int(scope, "x");
  const int y = arg_int(scope, "y");
  with_images(
      module_of(userdata), [&](Image& t, Image& s) { image_add_pos(t, s, x, y); }, tgt, src);
}

void image_blend_native(CScriptVar* scope, void* userdata) {
  const int tgt = arg_int(scope, "tgt");
  const int src1 = arg_int(scope, "src1");
  const int src2 = arg_int(scope, "src2");
  const int alpha = arg_int(scope, "alpha");
  with_images(
      module_of(userdata),
      [](Image& t, Image& s1, Image& s2, Image& a) { image_blend(t, s1, s2, a); }, tgt, src1, src2,
      alpha);
}

void image_blend_pos_native(CScriptVar* scope, void* userdata) {
  const int tgt = arg_int(scope, "tgt");
  const int src1 = arg_int(scope, "src1");
  const int src2 = arg_int(scope, "src2");
  const int alpha = arg_int(scope, "alpha");
  const int x = arg_int(scope, "x");
  const int y = arg_int(scope, "y");
  with_images(
      module_of(userdata),
      [&](Image& t, Image& s1, Image& s2, Image& a) { image_blend_pos(t, s1, s2, a, x, y); }, tgt,
      src1, src2, alpha);
}

void image_maskfade_native(CScriptVar* scope, void* userdata) {
  const int tgt = arg_int(scope, "tgt");
  const int src1 = arg_int(scope, "src1");
  const int src2 = arg_int(scope, "src2");
  const int mask = arg_int(scope, "mask");
  const float pos = arg_float(scope, "pos");
  with_images(
      module_of(userdata),
      [&](Image& t, Image& s1, Image& s2, Image& m) { image_maskfade(t, s1, s2, m, pos); }, tgt,
      src1, src2, mask);
}

void image_text_native(CScriptVar* scope, void* userdata) {
  const int img = arg_int(scope, "img");
  const int fnt = arg_int(scope, "fnt");
  const int x = arg_int(scope, "x");
  const int y = arg_int(scope, "y");
  const std::string str = arg_string(scope, "str");
  image_text(module_of(userdata), img, fnt, x, y, str);
}

// Reads the description's "font" object into the plain record the font builder takes.
FontDescription read_font_description(CScriptVar* value) {
  FontDescription d;
  d.is_object = value && value->isObject();
  if (!d.is_object) return d;
  d.has_width = member_value(value, "width") != nullptr;
  d.has_height = member_value(value, "height") != nullptr;
  d.has_color = member_value(value, "color") != nullptr;
  d.has_alpha = member_value(value, "alpha") != nullptr;
  d.has_chars = member_value(value, "chars") != nullptr;
  d.width = member_int(value, "width");
  d.height = member_int(value, "height");
  d.color = member_string(value, "color");
  d.alpha = member_string(value, "alpha");
  d.chars = member_string(value, "chars");
  return d;
}

void font_load_native(CScriptVar* scope, void* userdata) {
  ImageModule& mod = module_of(userdata);
  const std::string name = arg_string(scope, "name");
  int handle = 0;
  std::string why;
  if (mod.store) {
    run_data_file(
        *mod.store, name, "font",
        [&](CScriptVar* value) {
          handle = load_font(mod, read_font_description(value), *mod.store, &why);
        },
        &why);
  }
  if (handle == 0 && !why.empty()) complain(scope, why);
  // Loaded, but text needs a colour sheet and a greymap for coverage: said, since
  // Image.text with such a font draws nothing.
  const Font* font = handle != 0 ? mod.font(handle) : nullptr;
  if (font) {
    const Image* color = mod.image(font->color_image);
    const Image* alpha = mod.image(font->alpha_image);
    if (color && color->channels != 3)
      complain(scope,
               "its colour sheet is a greymap, not a colour pixmap: Image.text draws "
               "nothing with this font");
    if (alpha && alpha->channels != 1)
      complain(scope,
               "its alpha sheet is a colour pixmap, not a greymap: Image.text draws "
               "nothing with this font");
  }
  return_int(scope, handle);
}

constexpr NativeEntry kImageNatives[] = {
    {"function Image.create(w, h, c)", image_create},
    {"function Image.color(img, r, g, b)", image_color_native},
    {"function Image.fade_color(img, r, g, b, a)", image_fade_color_native},
    {"function Image.load(name)", image_load_native},
    {"function Image.copy(tgt, src)", image_copy_native},
    {"function Image.copy_pos(tgt, src, x, y)", image_copy_pos_native},
    {"function Image.add_pos(tgt, src, x, y)", image_add_pos_native},
    {"function Image.blend(tgt, src1, src2, alpha)", image_blend_native},
    {"function Image.blend_pos(tgt, src1, src2, alpha, x, y)", image_blend_pos_native},
    {"function Image.maskfade(tgt, src1, src2, mask, pos)", image_maskfade_native},
    {"function Image.text(img,fnt,x,y,str)", image_text_native},
    {"function Font.load(name)", font_load_native},
};

}  // namespace

NativeTable image_native_table() { return kImageNatives; }

void register_image_natives(CTinyJS& js, ImageModule& mod) { js.addNatives(kImageNatives, &mod); }

}  // namespace bw
