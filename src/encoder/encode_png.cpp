#include "encoder/encode_png.h"

#include <cstdio>

#include "encoder/png_trial.h"
#include "encoder/trial_search.h"
#include "platform/warning.h"

namespace squashling {
namespace {

// Creates (or truncates) the file, so a target that cannot be written fails before any work.
bool can_create(const std::string& file_name) {
  std::FILE* file = std::fopen(file_name.c_str(), "wb");
  if (file == nullptr) return false;
  return std::fclose(file) == 0;
}

}  // namespace

int encode_png(const std::string& file_name, PlanarImage& image, bool sixteen_bit, int32_t effort,
               PngWriteParams params, ProgressCallback progress) {
  if (effort <= 0) {
    params.to_memory = false;
    params.output = nullptr;
    TrialStatus status = TrialStatus::kOk;
    const int result = write_png_trial(file_name, image, sixteen_bit, params, &status);
    // The one notice outside the progress line; in the search a failed back-end is just a
    // failed trial, and the search itself prints nothing.
    if (status == TrialStatus::kCompressionFailed) showWarning("Compression error");
    return result;
  }
  if (!can_create(file_name)) return kEncodeFileError;
  const std::vector<uint8_t> best = run_trial_search(image, sixteen_bit, effort, params, progress);
  if (best.empty()) return kEncodeFileError;
  return write_whole_file(file_name, best) ? kEncodeOk : kEncodeFileError;
}

}  // namespace squashling
