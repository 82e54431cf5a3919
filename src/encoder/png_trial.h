// One complete PNG write of an image with one set of write settings: the layout decision, the
// row filters, the compression back-end and the container, into memory or into a file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "encoder/encode_png.h"
#include "encoder/png_layout.h"
#include "imagedata/image_compression.h"

namespace squashling {

// The compression settings a write's parameters select: method 0 whole-image, 1 zlib filtered,
// 2 zlib run-length; the four tuning values apply only when none of them is -1.
CompressionSettings compression_settings_for(const PngWriteParams& params);

// Why a trial's write failed, if it did.
enum class TrialStatus {
  kOk,
  kEmptyImage,         // a width or height of 0 has no valid PNG header
  kCompressionFailed,  // the back-end could not complete the stream
  kTooLong,            // the compressed stream exceeds what a PNG chunk can hold
};

// Compresses already filtered rows of `layout` and appends the whole PNG to `out` (nothing is
// appended on failure).
TrialStatus encode_png_bytes(const PngLayout& layout, std::span<const uint8_t> filtered,
                             const PngWriteParams& params, std::vector<uint8_t>& out);

// The complete write: decides the layout, filters, compresses and writes the PNG into
// params.output (to_memory) or into `file_name`. Returns kEncodeOk, kEncodeFileError (the file
// could not be opened or written) or kEncodeWriterFailed. Throws std::bad_alloc when memory
// runs out.
int write_png_trial(const std::string& file_name, PlanarImage& image, bool sixteen_bit,
                    const PngWriteParams& params, TrialStatus* status = nullptr);

// Writes `bytes` to `file_name` (created or truncated); false when that did not fully succeed.
bool write_whole_file(const std::string& file_name, std::span<const uint8_t> bytes);

}  // namespace squashling
