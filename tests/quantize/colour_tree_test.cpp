#include "quantize/colour_tree.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace squashling::clustering {
namespace {

// Walks the tree and checks what the clustering relies on: cells in preorder with contiguous
// subtrees, children splitting their parent's places, sums adding up, leaves of identical
// points, and the point order a permutation of the caller's point numbers.
void checkCell(const ColourTree<3>& tree, int32_t index, std::vector<int>& seen) {
  const Cell<3>& c = tree.cell(index);
  if (c.isLeaf()) {
    ASSERT_EQ(c.end, index + 1);
    for (int32_t p = c.first; p < c.first + c.count; ++p) {
      ASSERT_EQ(tree.pointAt(p), tree.pointAt(c.first)) << "leaf " << index;
      ++seen[static_cast<size_t>(tree.pointNumberAt(p))];
    }
    return;
  }
  const Cell<3>& low = tree.cell(c.low);
  const Cell<3>& high = tree.cell(c.high);
  ASSERT_EQ(c.low, index + 1);
  ASSERT_EQ(c.high, low.end);
  ASSERT_EQ(c.end, high.end);
  ASSERT_EQ(low.first, c.first);
  ASSERT_EQ(high.first, c.first + low.count);
  ASSERT_EQ(low.count + high.count, c.count);
  for (size_t j = 0; j < 3; ++j) ASSERT_EQ(c.sums[j], low.sums[j] + high.sums[j]);
  checkCell(tree, c.low, seen);
  checkCell(tree, c.high, seen);
}

TEST(ColourTree, CellsCoverEveryPointOnceInPreorder) {
  // Below and above the size from which the two halves are built on two threads.
  for (const int32_t n : {1000, kTwoThreadBuild + 4321}) {
    SCOPED_TRACE(n);
    std::mt19937 random(static_cast<unsigned>(n));
    std::vector<double> points;
    for (int32_t i = 0; i < n; ++i) {
      for (int j = 0; j < 3; ++j) points.push_back(static_cast<double>(random() % 64) * 4.0);
    }
    const ColourTree<3> tree(points, n);
    std::vector<int> seen(static_cast<size_t>(n), 0);
    checkCell(tree, tree.root(), seen);
    EXPECT_EQ(tree.cell(tree.root()).end, tree.cellCount());
    EXPECT_LE(tree.cellCount(), 2 * n - 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), n);
    for (int32_t p = 0; p < n; ++p) {
      const auto number = static_cast<size_t>(tree.pointNumberAt(p));
      for (size_t j = 0; j < 3; ++j) ASSERT_EQ(tree.pointAt(p)[j], points[number * 3 + j]);
    }
  }
}

}  // namespace
}  // namespace squashling::clustering
