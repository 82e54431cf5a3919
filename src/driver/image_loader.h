// Loads a picture file into a PlanarImage with whichever reader can read it.
#pragma once

#include <string>

#include "image/planar_image.h"

namespace squashling {

inline constexpr int kLoadOk = 0;
inline constexpr int kLoadCannotOpen = 1;   // no regular file that can be opened for reading
inline constexpr int kLoadNotReadable = 3;  // no reader could read it

// Fills the empty `image` from the file at `path`. The extension (after the last '.', looked for
// only after the first character, compared in lower case) picks the reader tried first: "bmp"
// the BMP reader, "png" the strict PNG reader. Whatever that gives, a failure falls back to the
// BMP reader and then to the tolerant PNG reader, so a PNG named .bmp, a BMP named .png and a
// picture under any other name are all read. After a failure the image is empty again.
// Memory exhaustion inside a reader may still arrive as std::bad_alloc. `allRowsRead`, when
// given, is false after a tolerant PNG read that lost the rows after a fault in the image data.
int loadImage(const std::string& path, PlanarImage& image, bool* allRowsRead = nullptr);

}  // namespace squashling
