// The kd-tree behind the colour clustering.
//
// The tree is built once per clustering call and serves every run: the k-means++ seeding walks
// it to update point weights, and each Lloyd step filters candidate centres down it, settling a
// whole cell against one centre instead of testing every point against every centre.
//
// Distances between points and centres are sums of fourth powers of the coordinate differences
// (dist4), while the pruning test keeps the squared-Euclidean form of the filtering algorithm.
// A cell's cost against a centre, count * dist4(mean, centre) + spread, would be the exact sum
// over its points for squared distances; with fourth powers it is an estimate, and the
// clustering defines every cost as that estimate. To keep palettes reproducible bit for bit, the
// arithmetic below (operand order, division versus multiplication) must not be rearranged.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "quantize/background_task.h"

namespace squashling::clustering {

template <size_t D>
using Vec = std::array<double, D>;

inline constexpr int32_t kNoCell = -1;
inline constexpr size_t kCacheLine = 64;
// From this many points on, the tree's two halves are built on two threads.
inline constexpr int32_t kTwoThreadBuild = 1 << 16;

// Sum over the coordinates of (a_j - b_j)^4, accumulated from coordinate 0 upwards.
template <size_t D>
double dist4(const Vec<D>& a, const Vec<D>& b) {
  double sum = 0.0;
  for (size_t j = 0; j < D; ++j) {
    const double diff = a[j] - b[j];
    const double square = diff * diff;
    sum += square * square;
  }
  return sum;
}

// One node of the tree. Trivially constructible on purpose: the pool holds 2n - 1 of them and
// only the cells that the build uses are ever touched. The fields that every visit reads come
// first, so that for three coordinates a visit that only descends touches one cache line.
template <size_t D>
struct alignas(kCacheLine) Cell {
  Vec<D> boxCentre;   // centre of the bounding box of the cell's points
  Vec<D> halfExtent;  // half the box's side per coordinate, >= 0
  int32_t low;        // first child (points below the split), kNoCell for a leaf
  int32_t high;       // second child, kNoCell for a leaf
  int32_t count;      // number of points, >= 1
  int32_t first;      // first place of the cell's range in the point order
  Vec<D> mean;        // sums / count, kept because every cost needs it
  double spread;      // the cell's cost against its own mean (0 for a leaf)
  Vec<D> sums;        // coordinate sums of the cell's points
  int32_t end;        // one past the last cell of this subtree (cells are numbered in preorder)

  bool isLeaf() const { return low == kNoCell; }
};

// The cell's cost against `centre`: count * dist4(mean, centre) + spread.
template <size_t D>
double cellCost(const Cell<D>& cell, const Vec<D>& centre) {
  return static_cast<double>(cell.count) * dist4<D>(cell.mean, centre) + cell.spread;
}

// The filtering algorithm's pruning test: true when no point of the cell's box is closer (in
// squared Euclidean distance) to `test` than to `best`, so `test` can be dropped for the cell.
// v is the box corner farthest in the direction test - best; the test drops `test` when
// |test - best|^2 >= 2 (test - best).(v - best), which is |v - test|^2 >= |v - best|^2.
// A centre is never dropped against itself: the callers compare indices first.
template <size_t D>
bool isDominated(const Cell<D>& cell, const Vec<D>& best, const Vec<D>& test) {
  double lhs = 0.0;
  double rhs = 0.0;
  for (size_t j = 0; j < D; ++j) {
    const double direction = test[j] - best[j];
    lhs += direction * direction;
    const double corner = direction > 0.0 ? cell.boxCentre[j] + cell.halfExtent[j]
                                          : cell.boxCentre[j] - cell.halfExtent[j];
    rhs += (corner - best[j]) * direction;
  }
  return lhs >= 2.0 * rhs;
}

// The tree over n points, unchanged after its build. It keeps its own copy of the points in tree
// order ("places"), so that every cell's points lie side by side in memory, and the point order
// that maps a place back to the caller's point number.
template <size_t D>
class ColourTree {
 public:
  // Builds over n >= 1 points of D coordinates, row-major in `coordinates`. Throws
  // std::bad_alloc when memory runs out.
  ColourTree(std::span<const double> coordinates, int32_t n) {
    const auto count = static_cast<size_t>(n);
    placed_.resize(count);
    order_.resize(count);
    Box box = emptyBox();
    for (size_t i = 0; i < count; ++i) {
      for (size_t j = 0; j < D; ++j) placed_[i][j] = coordinates[i * D + j];
      order_[i] = static_cast<int32_t>(i);
      include(box, placed_[i]);
    }
    // A binary tree whose leaves hold at least one point each has at most 2n - 1 cells.
    cells_ = std::make_unique_for_overwrite<Cell<D>[]>(2 * count - 1);
    CellSink sink{cells_.get()};
    if (n >= kTwoThreadBuild) {
      buildOnTwoThreads(sink, n, box);
    } else {
      build(sink, 0, n, box, 1);
    }
    nextCell_ = sink.next;
    depth_ = sink.depth;
  }

  int32_t size() const { return static_cast<int32_t>(placed_.size()); }
  int32_t root() const { return 0; }
  int32_t depth() const { return depth_; }  // levels, 1 for a single cell
  int32_t cellCount() const { return nextCell_; }
  const Cell<D>& cell(int32_t index) const { return cells_[static_cast<size_t>(index)]; }
  const Vec<D>& pointAt(int32_t place) const { return placed_[static_cast<size_t>(place)]; }
  int32_t pointNumberAt(int32_t place) const { return order_[static_cast<size_t>(place)]; }

  // Asks for a cell to be brought into the cache: the traversals fetch the second child while
  // they work on the first, since cells far apart in the pool miss the cache.
  void prefetch(int32_t index) const {
    const auto* bytes = reinterpret_cast<const char*>(&cells_[static_cast<size_t>(index)]);
    for (size_t offset = 0; offset < sizeof(Cell<D>); offset += kCacheLine) {
      __builtin_prefetch(bytes + offset);
    }
  }

 private:
  // Bounds of a set of points: the smallest and largest value per coordinate.
  struct Box {
    Vec<D> lo;
    Vec<D> hi;
  };

  static Box emptyBox() {
    Box box;
    box.lo.fill(HUGE_VAL);
    box.hi.fill(-HUGE_VAL);
    return box;
  }

  static void include(Box& box, const Vec<D>& p) {
    for (size_t j = 0; j < D; ++j) {
      if (p[j] < box.lo[j]) box.lo[j] = p[j];
      if (p[j] > box.hi[j]) box.hi[j] = p[j];
    }
  }

  // Where a build puts its cells: a pool, the next free cell number in it, and the deepest level
  // reached so far.
  struct CellSink {
    Cell<D>* pool;
    int32_t next = 0;
    int32_t depth = 0;
  };

  // Builds the cell over places [first, first + count), whose points have the bounds `box`, and
  // returns its number. Cells are numbered in the order they are made (preorder), so a subtree
  // is a contiguous range of cells.
  //
  // Recursion depth: every split halves the widest side of the box, so the largest side halves at
  // least every D levels; for coordinates on the 0-255 scale the depth stays in the hundreds.
  int32_t build(CellSink& sink, int32_t first, int32_t count, const Box& box, int32_t level) {
    const int32_t index = sink.next++;
    Cell<D>& c = sink.pool[index];  // the pool never moves
    Box lowBox;
    Box highBox;
    const int32_t lowCount = split(sink, c, first, count, box, level, lowBox, highBox);
    if (lowCount == 0) {
      c.end = index + 1;
      return index;
    }
    c.low = build(sink, first, lowCount, lowBox, level + 1);
    c.high = build(sink, first + lowCount, count - lowCount, highBox, level + 1);
    c.end = sink.next;
    combineChildren(sink.pool, c);
    return index;
  }

  // Fills cell `c` over places [first, first + count) up to its children: a leaf when all its
  // points are identical (returns 0), else partitions the places and returns the first child's
  // count, with both children's bounds.
  int32_t split(CellSink& sink, Cell<D>& c, int32_t first, int32_t count, const Box& box,
                int32_t level, Box& lowBox, Box& highBox) {
    if (level > sink.depth) sink.depth = level;
    c.count = count;
    c.first = first;
    const int axis = describeBox(c, box);
    if (axis < 0) {
      makeLeaf(c);
      return 0;
    }
    lowBox = emptyBox();
    highBox = emptyBox();
    const double at = splitValue(c, box, static_cast<size_t>(axis));
    return partition(first, count, static_cast<size_t>(axis), at, lowBox, highBox);
  }

  // The same tree as build() from the root, with the root's second subtree built on another
  // thread into a pool of its own and then appended after the first subtree, its cell numbers
  // shifted: the two subtrees own disjoint places and cells, so nothing else changes.
  void buildOnTwoThreads(CellSink& sink, int32_t n, const Box& box) {
    const int32_t index = sink.next++;
    Cell<D>& root = sink.pool[index];
    Box lowBox;
    Box highBox;
    const int32_t lowCount = split(sink, root, 0, n, box, 1, lowBox, highBox);
    if (lowCount == 0) {
      root.end = index + 1;
      return;
    }
    const int32_t highCount = n - lowCount;
    auto highPool =
        std::make_unique_for_overwrite<Cell<D>[]>(2 * static_cast<size_t>(highCount) - 1);
    CellSink highSink{highPool.get()};
    BackgroundTask second([&] { build(highSink, lowCount, highCount, highBox, 2); });
    root.low = build(sink, 0, lowCount, lowBox, 2);
    second.join();
    const int32_t offset = sink.next;
    for (int32_t i = 0; i < highSink.next; ++i) {
      Cell<D> moved = highPool[static_cast<size_t>(i)];
      if (!moved.isLeaf()) {
        moved.low += offset;
        moved.high += offset;
      }
      moved.end += offset;
      sink.pool[offset + i] = moved;
    }
    sink.next += highSink.next;
    sink.depth = std::max(sink.depth, highSink.depth);
    root.high = offset;
    root.end = sink.next;
    combineChildren(sink.pool, root);
  }

  // Sets the box centre and half-extents of `c` and returns the coordinate with the largest
  // half-extent (the first on ties), the one to split along, or -1 when all points are identical.
  static int describeBox(Cell<D>& c, const Box& box) {
    int axis = -1;
    double widest = 0.0;
    for (size_t j = 0; j < D; ++j) {
      c.boxCentre[j] = (box.lo[j] + box.hi[j]) / 2.0;
      c.halfExtent[j] = (box.hi[j] - box.lo[j]) / 2.0;
      if (c.halfExtent[j] > widest) {
        widest = c.halfExtent[j];
        axis = static_cast<int>(j);
      }
    }
    return axis;
  }

  // The split value, the box centre along `axis`. When the extremes are neighbouring doubles the
  // centre can round down onto the smaller one, which would leave the first child empty; the
  // larger one then splits instead.
  static double splitValue(const Cell<D>& c, const Box& box, size_t axis) {
    return c.boxCentre[axis] > box.lo[axis] ? c.boxCentre[axis] : box.hi[axis];
  }

  // A leaf holds identical points: its sums are the point times the count and its spread is 0.
  void makeLeaf(Cell<D>& c) const {
    c.low = kNoCell;
    c.high = kNoCell;
    c.spread = 0.0;
    const Vec<D>& p = pointAt(c.first);
    for (size_t j = 0; j < D; ++j) {
      c.sums[j] = p[j] * static_cast<double>(c.count);
      c.mean[j] = c.sums[j] / static_cast<double>(c.count);
    }
  }

  // Reorders places [first, first + count) so that the points whose coordinate `axis` is below
  // `split` come first, and returns how many they are; gathers the bounds of both groups on the
  // way. Two cursors walk towards each other; a pair misplaced on both sides is swapped. Every
  // place is passed by exactly one cursor.
  int32_t partition(int32_t first, int32_t count, size_t axis, double split, Box& lowBox,
                    Box& highBox) {
    int32_t i1 = first;
    int32_t i2 = first + count - 1;
    int32_t lowCount = 0;
    while (i1 <= i2) {
      Vec<D>& p1 = placed_[static_cast<size_t>(i1)];
      Vec<D>& p2 = placed_[static_cast<size_t>(i2)];
      bool lowPlaced = p1[axis] < split;
      bool highPlaced = p2[axis] >= split;
      if (!lowPlaced && !highPlaced) {
        std::swap(p1, p2);
        std::swap(order_[static_cast<size_t>(i1)], order_[static_cast<size_t>(i2)]);
        lowPlaced = highPlaced = true;
      }
      if (lowPlaced) {
        include(lowBox, p1);
        ++i1;
        ++lowCount;
      }
      if (highPlaced) {
        include(highBox, p2);
        --i2;
      }
    }
    return lowCount;
  }

  // Sums are the children's sums; the spread is both children's cost against the cell's mean.
  static void combineChildren(const Cell<D>* pool, Cell<D>& c) {
    const Cell<D>& low = pool[c.low];
    const Cell<D>& high = pool[c.high];
    for (size_t j = 0; j < D; ++j) {
      c.sums[j] = low.sums[j] + high.sums[j];
      c.mean[j] = c.sums[j] / static_cast<double>(c.count);
    }
    c.spread = cellCost(low, c.mean) + cellCost(high, c.mean);
  }

  std::vector<Vec<D>> placed_;  // the points in tree order
  std::vector<int32_t> order_;  // order_[place] = the caller's point number
  std::unique_ptr<Cell<D>[]> cells_;
  int32_t nextCell_ = 0;
  int32_t depth_ = 0;
};

}  // namespace squashling::clustering
