/*
 * Carries out one PNG write. write_png_trial decides the layout from the image, filters its rows,
 * then encode_png_bytes compresses them with the settings compression_settings_for derives from
 * the parameters and wraps them in the container. The result goes to memory (params.output) or to
 * a file. A file is probed for writability before any work and then written in one piece at the
 * end. A TrialStatus, separate from the int return, tells why the writer failed.
 */
#include "encoder/png_trial.h"

#include <cstdio>
#include <memory>

#include "encoder/png_container.h"
#include "imagedata/row_filters.h"

namespace squashling {
namespace {

// Marks a zlib tuning value as not given; tuning is used only when all four values differ from it.
constexpr int32_t kTuningUnset = -1;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Any method other than filtered or run-length, unknown values included, falls back to whole-image
// compression.
int strategy_for_method(int32_t method) {
  switch (method) {
    case kMethodZlibFiltered: return kStrategyFiltered;
    case kMethodZlibRle: return kStrategyRle;
    default: return kStrategyWholeImage;
  }
}

bool tuning_given(const PngWriteParams& p) {
  return p.zlib_good_length != kTuningUnset && p.zlib_max_lazy != kTuningUnset &&
         p.zlib_nice_length != kTuningUnset && p.zlib_max_chain != kTuningUnset;
}

}  // namespace

CompressionSettings compression_settings_for(const PngWriteParams& params) {
  CompressionSettings s;
  s.zlib_strategy = strategy_for_method(params.compression_method);
  s.zlib_mem_level = params.zlib_mem_level;
  s.zlib_too_far = params.zlib_too_far;
  // A single -1 among the four leaves zlib_tuning_set false and the four tuning fields untouched.
  if (tuning_given(params)) {
    s.zlib_tuning_set = true;
    s.zlib_good_length = params.zlib_good_length;
    s.zlib_max_lazy = params.zlib_max_lazy;
    s.zlib_nice_length = params.zlib_nice_length;
    s.zlib_max_chain = params.zlib_max_chain;
  }
  s.zopfli_level = params.zopfli_level;
  return s;
}

TrialStatus encode_png_bytes(const PngLayout& layout, std::span<const uint8_t> filtered,
                             const PngWriteParams& params, std::vector<uint8_t>& out) {
  // Checked before compressing, so an empty image costs no compression work and appends nothing to
  // out.
  if (layout.width <= 0 || layout.height <= 0) return TrialStatus::kEmptyImage;
  CompressedImageData image_data;
  const CompressionStatus status =
      compress_image_data(filtered, layout.row_bytes, static_cast<size_t>(layout.height),
                          compression_settings_for(params), image_data);
  if (status == CompressionStatus::kTooLong) return TrialStatus::kTooLong;
  if (status != CompressionStatus::kOk) return TrialStatus::kCompressionFailed;
  write_png_container(layout, image_data, out);
  return TrialStatus::kOk;
}

bool write_whole_file(const std::string& file_name, std::span<const uint8_t> bytes) {
  FileHandle file(std::fopen(file_name.c_str(), "wb"));
  if (!file) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
  // release() hands the handle to fclose so its result can be checked; a failed close, such as a
  // failed flush of buffered data, reports failure even after a complete fwrite.
  return std::fclose(file.release()) == 0 && written;
}

int write_png_trial(const std::string& file_name, PlanarImage& image, bool sixteen_bit,
                    const PngWriteParams& params, TrialStatus* status) {
  TrialStatus local_status = TrialStatus::kOk;
  // With a null status pointer, the status is still kept, in the local variable that result then
  // refers to.
  TrialStatus& result = status != nullptr ? *status : local_status;
  if (!params.to_memory) {
    // The file is created (or truncated) before any work, so an unwritable target fails fast.
    FileHandle probe(std::fopen(file_name.c_str(), "wb"));
    if (!probe) return kEncodeFileError;
  }
  const PngLayout layout = decide_png_layout(image, sixteen_bit, params.allow_palette, params.sort_palette);
  const std::vector<uint8_t> filtered =
      filter_image(layout.row_buffer, layout.row_bytes, static_cast<size_t>(layout.height),
                   layout.bytes_per_pixel, filter_set_for_choice(params.filter_choice));
  std::vector<uint8_t> png;
  // With to_memory set but no output buffer, the PNG is built in the local vector and then
  // dropped.
  std::vector<uint8_t>& out = params.to_memory && params.output != nullptr ? *params.output : png;
  result = encode_png_bytes(layout, filtered, params, out);
  if (result != TrialStatus::kOk) return kEncodeWriterFailed;
  if (params.to_memory) return kEncodeOk;
  // The probe handle was closed when its block ended; the file is opened and truncated again here
  // for the real write.
  return write_whole_file(file_name, png) ? kEncodeOk : kEncodeFileError;
}

}  // namespace squashling
