// The Image and Font natives: thin wrappers that read their arguments the common
// way, look the handles up (an invalid one: nothing happens) and call the operation.
// A call that the operation will ignore (a handle that is not one, images that do
// not fit together) says why on stderr first; what it does stays the same.
#include "data/datastore.h"
#include "image/font.h"
#include "image/image.h"
#include "image/netpbm.h"
#include "script/binding.h"
#include "script/datafile.h"

namespace bw {

namespace {

// The userdata each native receives is the ImageModule pointer passed to addNatives in
// register_image_natives, so the cast back is only sound for natives registered through that
// function.
ImageModule& module_of(void* userdata) { return *static_cast<ImageModule*>(userdata); }

// The last two fields are what image_text_native quotes for a font with no glyphs: the loading
// call and the value it returns on failure. Here that is -1 from Image.load and 0 from Font.load,
// matching the values image_load_part_native and font_load_native return.
constexpr HandleKind kImageKind{"image", "an", "Image.load", -1};
constexpr HandleKind kFontKind{"font", "a", "Font.load", 0};

// "image 3 (src1)": an image as the reasons name it among several.
std::string named(int handle, const char* param) {
  return "image " + std::to_string(handle) + " (" + param + ")";
}

std::string size_text(const Image& img) {
  return std::to_string(img.width) + "x" + std::to_string(img.height);
}

// The rules the operations in image.cpp and compose.cpp check before they do
// anything, phrased for the script; each "" when the images fit.
std::string shape_problem(int a, const char* pa, const Image& ia, int b, const char* pb,
                          const Image& ib) {
  // Width, height and channels must all match, or the result is a reason. Callers pass the source
  // first, e.g. "image 4 (src) is 64x64 with 1 channel but image 2 (tgt) is 64x64 with 3 channels;
  // ...".
  if (ia.width == ib.width && ia.height == ib.height && ia.channels == ib.channels) return "";
  return named(a, pa) + " is " + image_shape(ia) + " but " + named(b, pb) + " is " +
         image_shape(ib) + "; they must be the same size and channels";
}

std::string size_problem(int a, const char* pa, const Image& ia, int b, const char* pb,
                         const Image& ib) {
  // Only the two sizes are compared; the channels may differ. This suits a control image read by
  // its first byte against a target of any channel count.
  if (ia.width == ib.width && ia.height == ib.height) return "";
  return named(a, pa) + " is " + size_text(ia) + " but " + named(b, pb) + " is " + size_text(ib) +
         "; they must be the same size";
}

std::string channels_problem(int a, const char* pa, const Image& ia, int b, const char* pb,
                             const Image& ib) {
  // Only the channel counts are compared. Only the first image's count gets a singular or plural
  // noun; the second is quoted as a bare number.
  if (ia.channels == ib.channels) return "";
  return named(a, pa) + " has " + std::to_string(ia.channels) + " channel" +
         (ia.channels == 1 ? "" : "s") + " but " + named(b, pb) + " has " +
         std::to_string(ib.channels) + "; they must have the same channels";
}

// A target without a single byte: nothing can be drawn into it.
std::string empty_problem(int handle, const char* param, const Image& img) {
  // An image with no pixel bytes fails this check, such as the 0x0 image that image_create's
  // messages describe.
  if (!img.pixels.empty()) return "";
  return named(handle, param) + " is " + image_shape(img) + ": it holds no pixels to draw into";
}

// Alpha and mask images are read through the first byte of each pixel.
std::string control_problem(int handle, const char* param, const Image& img) {
  // Only an image with 0 channels fails, since its pixels have no first byte to read.
  if (img.channels >= 1) return "";
  return named(handle, param) + " has no channels to read";
}

// The image is created before the arguments are checked, so a handle is returned even when an
// argument is not a number. In that case only the first argument complaint is said, and the checks
// against the made image are skipped.
void image_create(CScriptVar* scope, void* userdata) {
  const int w = arg_int(scope, "w");
  const int h = arg_int(scope, "h");
  const int c = arg_int(scope, "c");
  const int handle = module_of(userdata).create_image(w, h, c);
  if (complain_first(scope, {number_problem(scope, "w"), number_problem(scope, "h"),
                             number_problem(scope, "c")})) {
    return_int(scope, handle);
    return;
  }
  const Image& img = *module_of(userdata).image(handle);
  const std::string made = "; image " + std::to_string(handle) + " is empty (0x0)";
  std::string why;
  // Each check compares the request with what create_image actually made. A negative size, or a
  // size differing from the request, means the image came out other than asked; the message for
  // that case describes it as 0x0.
  if (w < 0 || h < 0 || c < 0) {
    why = "a size cannot be negative" + made;
  } else if (img.width != w || img.height != h || img.channels != c) {
    // The products are widened to 64 bits so that w * h cannot wrap in int. The size that fails is
    // told apart from the allocation that fails by comparing the products with the byte limit.
    const bool too_big = std::int64_t{w} * h > kMaxImageBytes ||
                         std::int64_t{w} * h * c > kMaxImageBytes;
    why = too_big ? "an image may hold at most " + std::to_string(kMaxImageBytes) + " bytes" + made
                  : "the memory for it could not be had" + made;
  } else if (c != 1 && c != 3) {
    why = "an image has 1 channel (grey) or 3 (colour), not " + std::to_string(c);
  }
  if (!why.empty()) complain(scope, why);
  return_int(scope, handle);
}

void image_color_native(CScriptVar* scope, void* userdata) {
  ImageModule& mod = module_of(userdata);
  const int img = arg_int(scope, "img");
  const int r = arg_int(scope, "r");
  const int g = arg_int(scope, "g");
  const int b = arg_int(scope, "b");
  // said is true when complain_first reported an argument problem. Only when it is false is the
  // image's fitness checked, so a call gives at most one reason.
  const bool said = complain_first(
      scope, {image_handle_problem(scope, "img", mod), number_problem(scope, "r"),
              number_problem(scope, "g"), number_problem(scope, "b")});
  with_images(
      mod,
      [&](Image& t) {
        if (!said)
          complain_first(scope, {colour_problem(img, t, "only colour images can be filled")});
        // The operation is called even after a complaint. It decides for itself to ignore an
        // unsuitable image, so what the call does does not depend on the message.
        image_color(t, r, g, b);
      },
      img);
}

void image_fade_color_native(CScriptVar* scope, void* userdata) {
  ImageModule& mod = module_of(userdata);
  const int img = arg_int(scope, "img");
  const int r = arg_int(scope, "r");
  const int g = arg_int(scope, "g");
  const int b = arg_int(scope, "b");
  // The fade amount is read as a float, unlike the integer colour components.
  const float a = arg_float(scope, "a");
  const bool said = complain_first(
      scope, {image_handle_problem(scope, "img", mod), number_problem(scope, "r"),
              number_problem(scope, "g"), number_problem(scope, "b"), number_problem(scope, "a")});
  with_images(
      mod,
      [&](Image& t) {
        if (!said)
          complain_first(scope, {colour_problem(img, t, "only colour images can be faded")});
        image_fade_color(t, r, g, b, a);
      },
      img);
}

// Image.load and Image.load_alpha: the file's handle, or -1 with the reason said.
template <int (*Load)(ImageModule&, DataStore&, const std::string&, std::string*)>
void image_load_part_native(CScriptVar* scope, void* userdata) {
  ImageModule& mod = module_of(userdata);
  const std::string name = arg_string(scope, "name");
  std::string why;
  // Without a data store the result is -1 with an empty reason, so nothing is said. Load is
  // load_image or load_image_alpha, chosen by the table entry that instantiates this template.
  const int handle = mod.store ? Load(mod, *mod.store, name, &why) : -1;
  // A reason is said only for a failed load; a valid handle is returned silently.
  if (handle < 0 && !why.empty()) complain(scope, why);
  return_int(scope, handle);
}

void image_copy_native(CScriptVar* scope, void* userdata) {
  ImageModule& mod = module_of(userdata);
  const int tgt = arg_int(scope, "tgt");
  const int src = arg_int(scope, "src");
  const bool said = complain_first(
      scope, {image_handle_problem(scope, "tgt", mod), image_handle_problem(scope, "src", mod)});
  with_images(
      mod,
      [&](Image& t, Image& s) {
        // Copy needs equal shapes. The source is named first in the message.
        if (!said) complain_first(scope, {shape_problem(src, "src", s, tgt, "tgt", t)});
        image_copy(t, s);
      },
      tgt, src);
}

// Image.copy_pos and Image.add_pos: a source placed anywhere, even wholly off the
// target (a scroller's first frames), is fine; only the channels must agree.
template <class Op>
void placed_native(CScriptVar* scope, void* userdata, Op op) {
  ImageModule& mod = module_of(userdata);
  const int tgt = arg_int(scope, "tgt");
  const int src = arg_int(scope, "src");
  const int x = arg_int(scope, "x");
  const int y = arg_int(scope, "y");
  // Size is deliberately not checked here, only channels and a non-empty target. An offset such as
  // x = -500 for a 320-wide source is therefore not reported.
  const bool said = complain_first(
      scope, {image_handle_problem(scope, "tgt", mod), image_handle_problem(scope, "src", mod),
              number_problem(scope, "x"), number_problem(scope, "y")});
  with_images(
      mod,
      [&](Image& t, Image& s) {
        if (!said)
          complain_first(scope, {channels_problem(src, "src", s, tgt, "tgt", t),
                                 empty_problem(tgt, "tgt", t)});
        op(t, s, x, y);
      },
      tgt, src);
}

void image_copy_pos_native(CScriptVar* scope, void* userdata) {
  placed_native(scope, userdata, image_copy_pos);
}

void image_add_pos_native(CScriptVar* scope, void* userdata) {
  placed_native(scope, userdata, image_add_pos);
}

// Image.blend and Image.maskfade: four images of one size, the first three alike.
// `amount` names a number argument read after the images (none: null).
template <class Op>
void whole_mix_native(CScriptVar* scope, void* userdata, const char* control, const char* amount,
                      Op op) {
  ImageModule& mod = module_of(userdata);
  const int tgt = arg_int(scope, "tgt");
  const int src1 = arg_int(scope, "src1");
  const int src2 = arg_int(scope, "src2");
  // control is the fourth argument's name, "alpha" for blend and "mask" for maskfade. It is used
  // both to read the handle and to name the image in reasons.
  const int ctl = arg_int(scope, control);
  const bool said = complain_first(
      scope, {image_handle_problem(scope, "tgt", mod), image_handle_problem(scope, "src1", mod),
              image_handle_problem(scope, "src2", mod), image_handle_problem(scope, control, mod),
              amount ? number_problem(scope, amount) : std::string()});
  with_images(
      mod,
      [&](Image& t, Image& s1, Image& s2, Image& c) {
        // Both sources must have the target's shape. The control image need only match the
        // target's size and have at least one channel, so a greymap can steer a colour blend.
        if (!said)
          complain_first(scope, {shape_problem(src1, "src1", s1, tgt, "tgt", t),
                                 shape_problem(src2, "src2", s2, tgt, "tgt", t),
                                 size_problem(ctl, control, c, tgt, "tgt", t),
                                 empty_problem(tgt, "tgt", t), control_problem(ctl, control, c)});
        op(t, s1, s2, c);
      },
      tgt, src1, src2, ctl);
}

void image_blend_native(CScriptVar* scope, void* userdata) {
  whole_mix_native(scope, userdata, "alpha", nullptr,
                   [](Image& t, Image& s1, Image& s2, Image& a) { image_blend(t, s1, s2, a); });
}

// Unlike blend, only src1 must have the target's shape. src2 and alpha must agree with each other
// in size, and src2 with src1 in channels, so src2 and alpha may differ in size from the target.
void image_blend_pos_native(CScriptVar* scope, void* userdata) {
  ImageModule& mod = module_of(userdata);
  const int tgt = arg_int(scope, "tgt");
  const int src1 = arg_int(scope, "src1");
  const int src2 = arg_int(scope, "src2");
  const int alpha = arg_int(scope, "alpha");
  const int x = arg_int(scope, "x");
  const int y = arg_int(scope, "y");
  const bool said = complain_first(
      scope, {image_handle_problem(scope, "tgt", mod), image_handle_problem(scope, "src1", mod),
              image_handle_problem(scope, "src2", mod), image_handle_problem(scope, "alpha", mod),
              number_problem(scope, "x"), number_problem(scope, "y")});
  with_images(
      mod,
      [&](Image& t, Image& s1, Image& s2, Image& a) {
        if (!said)
          complain_first(scope, {shape_problem(src1, "src1", s1, tgt, "tgt", t),
                                 size_problem(alpha, "alpha", a, src2, "src2", s2),
                                 channels_problem(src2, "src2", s2, src1, "src1", s1),
                                 control_problem(alpha, "alpha", a), empty_problem(tgt, "tgt", t)});
        image_blend_pos(t, s1, s2, a, x, y);
      },
      tgt, src1, src2, alpha);
}

void image_maskfade_native(CScriptVar* scope, void* userdata) {
  // pos is read before the images and captured by reference. whole_mix_native checks it by its
  // name "pos" through its amount argument.
  const float pos = arg_float(scope, "pos");
  whole_mix_native(scope, userdata, "mask", "pos", [&](Image& t, Image& s1, Image& s2, Image& m) {
    image_maskfade(t, s1, s2, m, pos);
  });
}

void image_text_native(CScriptVar* scope, void* userdata) {
  ImageModule& mod = module_of(userdata);
  const int img = arg_int(scope, "img");
  const int fnt = arg_int(scope, "fnt");
  const int x = arg_int(scope, "x");
  const int y = arg_int(scope, "y");
  const std::string str = arg_string(scope, "str");
  // The image and font are dereferenced only when their handles passed. On any argument problem
  // the lookups are skipped, and only the call at the end runs.
  if (!complain_first(
          scope, {image_handle_problem(scope, "img", mod), font_handle_problem(scope, "fnt", mod),
                  number_problem(scope, "x"), number_problem(scope, "y")})) {
    const Image& target = *mod.image(img);
    const Font& font = *mod.font(fnt);
    std::string why = colour_problem(img, target, "text is drawn only on colour images");
    // A font with no width or height draws nothing, for example the handle 0 that a failed
    // Font.load returns. The message quotes that value from kFontKind.
    if (why.empty() && (font.width <= 0 || font.height <= 0))
      why = "font " + std::to_string(fnt) + " has no glyphs and draws nothing (a failed " +
            kFontKind.failed_load + " gives " + std::to_string(kFontKind.failure_value) + ")";
    // A line is drawn whole or not at all (y >= 0 and y + height < image height), so
    // lines scrolling in or out are left alone; but one that can never fit is said.
    if (why.empty() && font.height >= target.height)
      why = "the font is " + std::to_string(font.height) + " pixels high and image " +
            std::to_string(img) + " only " + std::to_string(target.height) +
            ": a line is drawn only where y >= 0 and y + " + std::to_string(font.height) + " < " +
            std::to_string(target.height);
    if (!why.empty()) complain(scope, why);
  }
  // This runs whatever was said, with the raw handles. image_text itself ignores an invalid handle
  // or an unsuitable image.
  image_text(mod, img, fnt, x, y, str);
}

// Reads the description's "font" object into the plain record the font builder takes.
FontDescription read_font_description(CScriptVar* value) {
  // A value that is not an object gives a record with is_object false and every other field at its
  // default. For an object, the has_ flags separate an absent member from a present one, and the
  // values are read either way.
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
  // 0 is the failure value kFontKind quotes. It stays 0 when there is no store or the callback
  // never sets it.
  int handle = 0;
  std::string why;
  if (mod.store) {
    // The callback receives the data file's "font" value. The reason may come from run_data_file
    // itself or from load_font, through the same why.
    run_data_file(
        *mod.store, name, "font",
        [&](CScriptVar* value) {
          handle = load_font(mod, read_font_description(value), *mod.store, &why);
        },
        &why);
  }
  // Without a store, why is empty and nothing is said; the call just returns 0.
  if (handle == 0 && !why.empty()) complain(scope, why);
  // Loaded, but text needs a colour sheet and a greymap for coverage: said, since
  // Image.text with such a font draws nothing.
  const Font* font = handle != 0 ? mod.font(handle) : nullptr;
  // A sheet handle that mod.image cannot resolve gives a null pointer and no complaint here. Only
  // a sheet found with the wrong channel count is reported.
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
  // The handle is returned even after a sheet complaint. The font stays loaded, and image_text is
  // left to ignore it.
  return_int(scope, handle);
}

// Each entry pairs the script signature with its native. The same template serves Image.load and
// Image.load_alpha, with the loader as its template argument.
constexpr NativeEntry kImageNatives[] = {
    {"function Image.create(w, h, c)", image_create},
    {"function Image.color(img, r, g, b)", image_color_native},
    {"function Image.fade_color(img, r, g, b, a)", image_fade_color_native},
    {"function Image.load(name)", image_load_part_native<load_image>},
    {"function Image.copy(tgt, src)", image_copy_native},
    {"function Image.copy_pos(tgt, src, x, y)", image_copy_pos_native},
    {"function Image.add_pos(tgt, src, x, y)", image_add_pos_native},
    {"function Image.blend(tgt, src1, src2, alpha)", image_blend_native},
    {"function Image.blend_pos(tgt, src1, src2, alpha, x, y)", image_blend_pos_native},
    {"function Image.maskfade(tgt, src1, src2, mask, pos)", image_maskfade_native},
    {"function Image.text(img,fnt,x,y,str)", image_text_native},
    {"function Font.load(name)", font_load_native},
    // Ours: registered after the family's original natives, which keep their places.
    {"function Image.load_alpha(name)", image_load_part_native<load_image_alpha>},
};

}  // namespace

// A handle is checked against the current image count. Images appended by later loads become valid
// without further registration.
std::string image_handle_problem(CScriptVar* scope, const char* name, const ImageModule& mod) {
  return handle_problem(scope, name, kImageKind, mod.image_count());
}

// A font handle is checked against the number of fonts.
std::string font_handle_problem(CScriptVar* scope, const char* name, const ImageModule& mod) {
  return handle_problem(scope, name, kFontKind, mod.font_count());
}

// An image of 320 by 200 with 3 channels reads "320x200 with 3 channels"; an image with 1 channel
// reads "1 channel".
std::string image_shape(const Image& img) {
  return size_text(img) + " with " + std::to_string(img.channels) + " channel" +
         (img.channels == 1 ? "" : "s");
}

// Only an image with 3 channels passes. A greymap gives, for example, "image 2 is 64x64 with 1
// channel; only colour images can be filled (3 channels)".
std::string colour_problem(int handle, const Image& img, const char* use) {
  if (img.channels == 3) return "";
  return "image " + std::to_string(handle) + " is " + image_shape(img) + "; " + use +
         " (3 channels)";
}

NativeTable image_native_table() { return kImageNatives; }

// &mod is the userdata every native receives back through module_of, so mod must stay alive for as
// long as the script can call these natives.
void register_image_natives(CTinyJS& js, ImageModule& mod) { js.addNatives(kImageNatives, &mod); }

}  // namespace bw
