// The encoder's entry point: writes a PlanarImage as the smallest PNG it can find.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/planar_image.h"

namespace squashling {

// Receives the percentage done (0-100); called from worker threads one call at a time.
using ProgressCallback = void (*)(float percent);

// filter_choice values: 0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth, 5 adaptive over all five;
// 6 and above are a filter bit mask (0x08 None, 0x10 Sub, 0x20 Up, 0x40 Average, 0x80 Paeth).
inline constexpr int32_t kFilterChoiceAdaptive = 5;

// compression_method values.
inline constexpr int32_t kMethodWholeImage = 0;   // libdeflate's optimal parser or Zopfli
inline constexpr int32_t kMethodZlibFiltered = 1;
inline constexpr int32_t kMethodZlibRle = 2;

// The settings of one write.
struct PngWriteParams {
  int32_t filter_choice = kFilterChoiceAdaptive;
  int32_t compression_method = kMethodWholeImage;
  int32_t zlib_too_far = 4096;
  int32_t zlib_mem_level = 9;
  int32_t zlib_good_length = -1;  // the four tuning values apply only when none is -1
  int32_t zlib_max_lazy = -1;
  int32_t zlib_nice_length = -1;
  int32_t zlib_max_chain = -1;
  int32_t zopfli_level = 0;  // 0: libdeflate for whole-image compression; n >= 1: Zopfli
  bool allow_palette = true;
  bool sort_palette = true;
  bool to_memory = false;                 // write into *output instead of the file
  std::vector<uint8_t>* output = nullptr;  // not owned
};

// Result codes of encode_png and write_png_trial.
inline constexpr int kEncodeOk = 0;
inline constexpr int kEncodeFileError = 1;      // file not created, or the final write failed
inline constexpr int kEncodeWriterFailed = 2;   // the PNG writer failed (or every trial did)

// Writes `image` as a PNG into `file_name`. effort <= 0: one write with `params`; effort >= 1:
// the trial search. `sixteen_bit` asks for 16-bit samples. The image may get its fully
// transparent pixels recoloured (invisible; it makes palettes smaller) and is otherwise only read.
int encode_png(const std::string& file_name, PlanarImage& image, bool sixteen_bit, int32_t effort,
               PngWriteParams params, ProgressCallback progress);

}  // namespace squashling
