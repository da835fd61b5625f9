#pragma once
// Loading an image together with the names only the decoder can prove: the
// PLT stubs, read by decoding each stub's jump through its GOT slot. Every
// reader of programs above the decoder loads through here.
#include "elf/binimage.h"

#include <string>
#include <vector>

namespace dis {

// As BinImage::load and BinImage::load_bytes, then names the PLT stubs.
bool load_image(BinImage& img, const std::string& path, std::string* err = nullptr);
bool load_image_bytes(BinImage& img, std::vector<uint8_t> bytes, const std::string& name);

// Adds "name@plt" for every stub that jumps through a slot named "name@got".
void name_plt_stubs(BinImage& img);

} // namespace dis
