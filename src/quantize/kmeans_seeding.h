// k-means++ seeding with fourth-power weights, through the colour tree.
//
// The first centre is a uniform pick; each further centre is a point picked with probability
// proportional to its weight, the dist4 to the centre its cell was given. After each pick the
// new centre is offered down the tree: a cell whose points share a centre keeps it or hands all
// of them to the new centre when the pruning test decides, and otherwise its children decide.
// The seeding's total is the sum of the settled cells' costs (the tree's estimate).
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/random.h"
#include "quantize/colour_tree.h"
#include "quantize/weighted_walk.h"

namespace squashling::clustering {

// Cell mark of the seeding: the cell's points do not all have the same centre.
inline constexpr int32_t kNoCentre = -1;
inline constexpr int kRandomMax = 32767;  // randomDraw() returns 0 .. kRandomMax

template <size_t D>
class Seeding {
 public:
  // `reachMargin`: absolute slack of the reach test, in coordinate units (see outOfReach).
  Seeding(const ColourTree<D>& tree, int32_t k, double reachMargin)
      : tree_(tree),
        k_(k),
        centres_(static_cast<size_t>(k)),
        walk_(static_cast<size_t>(tree.size())),
        shared_(static_cast<size_t>(tree.cellCount())),
        seedSteady_(static_cast<size_t>(tree.cellCount())),
        seedReach_(static_cast<size_t>(tree.cellCount())),
        reachMargin_(reachMargin) {}

  // Chooses k centres, drawing from this thread's random generator.
  void seed(std::vector<Vec<D>>& out) {
    centres_[0] = tree_.pointAt(firstSeedPlace());
    std::fill(shared_.begin(), shared_.end(), 0);
    weigh(0, tree_.size(), 0);
    double total = walk_.total();
    for (int32_t c = 1; c < k_; ++c) {
      centres_[static_cast<size_t>(c)] = tree_.pointAt(weightedPlace(total));
      total = updateSeeding(tree_.root(), c);
    }
    out = centres_;
  }

 private:
  // Slack of the reach test (see outOfReach), relative.
  static constexpr double kReachSlack = 0x1p-20;

  const Vec<D>& centre(int32_t index) const { return centres_[static_cast<size_t>(index)]; }

  // A uniform place from two draws: u = r1 * 32767 + r2, reduced modulo n with the remainder
  // taken non-negative.
  int32_t firstSeedPlace() const {
    const int32_t r1 = randomDraw();
    const int32_t r2 = randomDraw();
    const int32_t u = r1 * kRandomMax + r2;
    const int32_t n = tree_.size();
    return ((u % n) + n) % n;
  }

  // A place drawn with probability proportional to its weight; redraws when the walk ends before
  // the target (the total is the tree's estimate and may exceed the true sum of the weights).
  // A draw of 0 always stops at place 0, so the loop ends.
  int32_t weightedPlace(double total) {
    for (;;) {
      const double target = static_cast<double>(randomDraw()) / kRandomMax * total;
      const size_t place = walk_.find(target);
      if (place < static_cast<size_t>(tree_.size())) return static_cast<int32_t>(place);
    }
  }

  // Offers the new centre to the cell and returns the cell's cost against the centres its points
  // now have. A cell whose points share a centre keeps it when the pruning test drops the new
  // one, and hands all its points to the new one when the test drops the old; otherwise (and for
  // a cell without a shared centre) the children decide, except that a leaf keeps its centre.
  // A cell without a shared centre is skipped when the new centre is out of its reach: nothing
  // below it changes, and its cost is the one an unchanged visit would return.
  double updateSeeding(int32_t index, int32_t newCentre) {
    const Cell<D>& cell = tree_.cell(index);
    const int32_t shared = shared_[static_cast<size_t>(index)];
    if (shared == kNoCentre) {
      if (outOfReach(index, centre(newCentre))) return seedSteady_[index];
      tree_.prefetch(cell.low);
      tree_.prefetch(cell.high);
    } else {
      if (isDominated(cell, centre(shared), centre(newCentre))) return settled(index, shared);
      if (isDominated(cell, centre(newCentre), centre(shared))) {
        takeOver(index, newCentre);
        return settled(index, newCentre);
      }
      if (cell.isLeaf()) return settled(index, shared);
      tree_.prefetch(cell.high);
    }
    const double cost = updateSeeding(cell.low, newCentre) + updateSeeding(cell.high, newCentre);
    const int32_t lowShared = shared_[static_cast<size_t>(cell.low)];
    const int32_t now =
        lowShared == shared_[static_cast<size_t>(cell.high)] ? lowShared : kNoCentre;
    shared_[static_cast<size_t>(index)] = now;
    if (now != kNoCentre) {
      // Next time this cell is tested as a whole, on its own box and cost.
      settled(index, now);
    } else {
      seedReach_[index] = std::max(seedReach_[cell.low], seedReach_[cell.high]);
      seedSteady_[index] = seedSteady_[cell.low] + seedSteady_[cell.high];
    }
    return cost;
  }

  // A cell whose points all keep `centreIndex`: returns its cost against it, and remembers that
  // cost and its reach for later visits.
  double settled(int32_t index, int32_t centreIndex) {
    const Cell<D>& cell = tree_.cell(index);
    seedReach_[index] = farthestCorner(cell, centre(centreIndex));
    return seedSteady_[index] = cellCost(cell, centre(centreIndex));
  }

  // Skipping a cell without a shared centre. Below it, the update stops at cells whose points
  // share a centre c, and such a cell keeps c unchanged when the pruning test drops the new centre
  // z, which (in exact arithmetic) says that the box corner most favourable to z is at least as
  // close to c. The reach of a cell is the largest distance, over the settled cells below it,
  // from such a cell's centre to the farthest corner of its box (as of the cell's last visit;
  // nothing below it has changed since). When z is farther from the cell's box than the reach,
  // every point below is strictly closer to its centre than to z, so every one of those tests
  // drops z and the cell's cost stays what it was.
  // The relative and absolute slack keep the conclusion safe from rounding in the test itself
  // (its error is below 100 ulps of the squared distances, far under 2^-20).
  bool outOfReach(int32_t index, const Vec<D>& z) const {
    const Cell<D>& cell = tree_.cell(index);
    double gap = 0.0;
    for (size_t j = 0; j < D; ++j) {
      const double outside = std::fabs(z[j] - cell.boxCentre[j]) - cell.halfExtent[j];
      if (outside > 0.0) gap += outside * outside;
    }
    const double reach = seedReach_[index] * (1.0 + kReachSlack) + reachMargin_;
    return gap > reach * reach;
  }

  // Distance from `c` to the farthest corner of the cell's box.
  static double farthestCorner(const Cell<D>& cell, const Vec<D>& c) {
    double sum = 0.0;
    for (size_t j = 0; j < D; ++j) {
      const double extent = std::fabs(c[j] - cell.boxCentre[j]) + cell.halfExtent[j];
      sum += extent * extent;
    }
    return std::sqrt(sum);
  }

  // Every point of the cell takes the new centre; their weights become dist4 to it.
  void takeOver(int32_t index, int32_t newCentre) {
    const Cell<D>& cell = tree_.cell(index);
    std::fill(shared_.begin() + index, shared_.begin() + cell.end, newCentre);
    weigh(cell.first, cell.count, newCentre);
  }

  // The weights of `count` places from `first` become their points' dist4 to the centre.
  void weigh(int32_t first, int32_t count, int32_t centreIndex) {
    const std::span<double> weights =
        walk_.change(static_cast<size_t>(first), static_cast<size_t>(count));
    const Vec<D>& c = centre(centreIndex);
    for (int32_t i = 0; i < count; ++i) {
      weights[static_cast<size_t>(i)] = dist4<D>(tree_.pointAt(first + i), c);
    }
  }

  const ColourTree<D>& tree_;
  int32_t k_;
  std::vector<Vec<D>> centres_;  // the centres chosen so far
  WeightedWalk walk_;            // weights by place
  // Per cell (subtrees are contiguous ranges), the centre that every point of the cell has,
  // or kNoCentre.
  std::vector<int32_t> shared_;
  // Per cell, as of the last visit: the cost that a visit changing nothing below it would
  // return, and its reach (see outOfReach).
  std::vector<double> seedSteady_;
  std::vector<double> seedReach_;
  double reachMargin_;
};

}  // namespace squashling::clustering
