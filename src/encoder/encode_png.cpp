#include "encoder/encode_png.h"

namespace squashling {

// Placeholder until the writer lands.
int encode_png(const std::string&, PlanarImage&, bool, int32_t, PngWriteParams, ProgressCallback) {
  return kEncodeWriterFailed;
}

}  // namespace squashling
