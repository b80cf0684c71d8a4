// Netpbm decoding: greymaps and pixmaps (P2, P3, P5, P6) with 8- or 16-bit samples.
//
// The header form is narrow on purpose: the magic is followed by exactly one line
// feed, width and height share one line, the maximum value line comes next and the
// samples start right after its line feed. Comment lines ("#" first) and empty lines
// may stand anywhere in the header, and are read whole whatever their length; there
// are no comments among the samples. A carriage return is part of its line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/image.h"

namespace bw {

class DataStore;

// Decodes one file into `out` (3-channel pixels turned into blue, green, red). PNG,
// JPEG, BMP, TGA and GIF files, known by their first bytes, go to their decoders
// (formats.h); what follows is the rule for every other file. False,
// with `out` untouched, for anything else: another magic, a header outside the form
// above, a maximum value other than 255 or 65535, or samples cut short. 16-bit
// samples are scaled to the nearest 8-bit value; text samples of 8-bit files keep
// their low eight bits. On failure `why` (when given) gets the reason, e.g. "Netpbm
// header: the lines end in CR LF; ...".
bool load_image(const std::vector<std::uint8_t>& bytes, Image& out, std::string* why = nullptr);

// Image.load on bytes already fetched: decodes and appends the image. Its handle, or
// -1 with image_table as it was (and the reason in `why`).
int load_image(ImageModule& mod, const std::vector<std::uint8_t>& bytes,
               std::string* why = nullptr);

// Image.load: the same for the demo file `name` (a missing or empty file gives -1,
// `why` then being the store's why_missing, empty when the store has said it).
// Every call decodes again and appends a new image.
int load_image(ImageModule& mod, DataStore& store, const std::string& name,
               std::string* why = nullptr);

// Image.load_alpha: the file's alpha channel as a 1-channel image (255 everywhere for a
// file without alpha, Netpbm files included). Its handle, or -1 (with the reason).
int load_image_alpha(ImageModule& mod, DataStore& store, const std::string& name,
                     std::string* why = nullptr);

}  // namespace bw
