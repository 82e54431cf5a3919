#include "encoder/encode_png.h"

#include "encoder/png_trial.h"

namespace squashling {

int encode_png(const std::string& file_name, PlanarImage& image, bool sixteen_bit, int32_t effort,
               PngWriteParams params, ProgressCallback) {
  // Until the trial search lands, every effort makes the single write.
  (void)effort;
  params.to_memory = false;
  params.output = nullptr;
  return write_png_trial(file_name, image, sixteen_bit, params);
}

}  // namespace squashling
