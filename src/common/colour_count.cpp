#include "common/colour_count.h"

#include <algorithm>
#include <array>
#include <vector>

namespace squashling {
namespace {

using Colour = std::array<float, 4>;

// Exact float equality, as the callers require (0.0 and -0.0 count as equal, NaN never does).
bool sameColour(const Colour& a, const Colour& b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

}  // namespace

size_t countDistinctColours(const PlanarImage& image, bool withAlpha, size_t limit) {
  std::vector<Colour> seen;
  seen.reserve(std::min<size_t>(limit, 1024));
  const size_t count = image.pixelCount();
  // The previous pixel's colour is the usual match, so check it before scanning the list.
  size_t last = 0;
  for (size_t i = 0; i < count; ++i) {
    const Colour c{image.planeR[i], image.planeG[i], image.planeB[i],
                   withAlpha ? image.planeA[i] : 0.0f};
    if (!seen.empty() && sameColour(seen[last], c)) continue;
    auto it = std::find_if(seen.begin(), seen.end(), [&](const Colour& s) { return sameColour(s, c); });
    if (it != seen.end()) {
      last = static_cast<size_t>(it - seen.begin());
      continue;
    }
    if (seen.size() == limit) return limit + 1;
    seen.push_back(c);
    last = seen.size() - 1;
  }
  return seen.size();
}

}  // namespace squashling
