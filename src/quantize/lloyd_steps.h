// Lloyd steps by the filtering algorithm, with fourth-power distances.
//
// A step filters the valid centres down the colour tree: at each cell the candidate nearest
// (dist4) to the box centre is kept, and every other candidate that the squared-Euclidean
// pruning test drops is removed for the cell's subtree. A leaf, or a cell left with one
// candidate, gives all its points to its best candidate. Each centre then moves to the mean of
// its points; a centre that got none becomes invalid (all bytes 0xFF) and stays out.
#pragma once

#include <bit>
#include <span>
#include <vector>

#include "quantize/colour_tree.h"

namespace squashling::clustering {

// A run stops after a step whose cost is at least this fraction of the previous step's cost.
inline constexpr double kConvergenceRatio = 0.99999;

inline bool isInvalidCoordinate(double v) { return std::bit_cast<uint64_t>(v) == ~uint64_t{0}; }

template <size_t D>
class LloydSteps {
 public:
  LloydSteps(const ColourTree<D>& tree, int32_t k)
      : tree_(tree),
        k_(k),
        scratch_(static_cast<size_t>(tree.depth() + 1) * static_cast<size_t>(k)) {}

  // Steps from `centres` until a step no longer lowers the cost by more than the convergence
  // ratio (never after the first step); returns the last step's cost. A NaN cost, which finite
  // input cannot produce, also ends the run rather than looping forever.
  double converge(std::vector<Vec<D>>& centres) {
    double previous = step(centres, {});
    for (;;) {
      const double cost = step(centres, {});
      if (!(cost < kConvergenceRatio * previous)) return cost;
      previous = cost;
    }
  }

  // One step: assigns every point through the tree, moves the centres and returns the step's
  // cost. A non-empty `assignment` receives each point's centre index.
  double step(std::vector<Vec<D>>& centres, std::span<int32_t> assignment) {
    centres_ = &centres;
    Totals totals(static_cast<size_t>(k_));
    const auto candidates = std::span(scratch_).first(validCentres());
    const double cost = filter(tree_.root(), candidates, 0, totals, assignment);
    moveCentres(totals);
    return cost;
  }

 private:
  // Coordinate sums and point counts gathered by one step, per centre.
  struct Totals {
    explicit Totals(size_t k) : sums(k, Vec<D>{}), counts(k, 0) {}
    std::vector<Vec<D>> sums;
    std::vector<int64_t> counts;
  };

  const Vec<D>& centre(int32_t index) const { return (*centres_)[static_cast<size_t>(index)]; }

  // Writes the valid centres' indices, in index order, to the first scratch list.
  size_t validCentres() {
    size_t count = 0;
    for (int32_t c = 0; c < k_; ++c) {
      if (!isInvalidCoordinate(centre(c)[0])) scratch_[count++] = c;
    }
    return count;
  }

  // Filters the candidates down the cell and returns the cost of the points settled under it.
  // `level` selects the scratch list for the candidates that survive this cell.
  double filter(int32_t index, std::span<const int32_t> candidates, size_t level, Totals& totals,
                std::span<int32_t> assignment) {
    const Cell<D>& cell = tree_.cell(index);
    if (!cell.isLeaf() && candidates.size() > 1) {
      // Both children are likely next; fetching them now overlaps with the candidate tests.
      tree_.prefetch(cell.low);
      tree_.prefetch(cell.high);
    }
    const int32_t best = nearestToBoxCentre(cell, candidates);
    if (!cell.isLeaf() && candidates.size() > 1) {
      const auto kept = undominated(cell, candidates, best, level + 1);
      if (kept.size() > 1) {
        return filter(cell.low, kept, level + 1, totals, assignment) +
               filter(cell.high, kept, level + 1, totals, assignment);
      }
    }
    return settle(cell, best, totals, assignment);
  }

  // The candidate with the smallest dist4 to the box centre, the first one on ties.
  int32_t nearestToBoxCentre(const Cell<D>& cell, std::span<const int32_t> candidates) const {
    int32_t best = candidates[0];
    double bestDistance = dist4<D>(cell.boxCentre, centre(best));
    for (size_t i = 1; i < candidates.size(); ++i) {
      const double distance = dist4<D>(cell.boxCentre, centre(candidates[i]));
      if (distance < bestDistance) {
        bestDistance = distance;
        best = candidates[i];
      }
    }
    return best;
  }

  // The candidates that the pruning test keeps for this cell, in their order, written to the
  // scratch list of `level`.
  std::span<const int32_t> undominated(const Cell<D>& cell, std::span<const int32_t> candidates,
                                       int32_t best, size_t level) {
    int32_t* out = scratch_.data() + level * static_cast<size_t>(k_);
    size_t count = 0;
    for (const int32_t c : candidates) {
      if (c == best || !isDominated(cell, centre(best), centre(c))) out[count++] = c;
    }
    return {out, count};
  }

  // Gives all the cell's points to one centre and returns the cell's cost against it.
  double settle(const Cell<D>& cell, int32_t best, Totals& totals,
                std::span<int32_t> assignment) const {
    const auto b = static_cast<size_t>(best);
    for (size_t j = 0; j < D; ++j) totals.sums[b][j] += cell.sums[j];
    totals.counts[b] += cell.count;
    if (!assignment.empty()) {
      for (int32_t place = cell.first; place < cell.first + cell.count; ++place) {
        assignment[static_cast<size_t>(tree_.pointNumberAt(place))] = best;
      }
    }
    return cellCost(cell, centre(best));
  }

  // Each centre becomes the mean of its points (the sums times 1 / count); a centre without
  // points becomes invalid.
  void moveCentres(const Totals& totals) {
    std::vector<Vec<D>>& centres = *centres_;
    for (size_t c = 0; c < centres.size(); ++c) {
      if (totals.counts[c] == 0) {
        centres[c].fill(std::bit_cast<double>(~uint64_t{0}));
        continue;
      }
      const double scale = 1.0 / static_cast<double>(totals.counts[c]);
      for (size_t j = 0; j < D; ++j) centres[c][j] = totals.sums[c][j] * scale;
    }
  }

  const ColourTree<D>& tree_;
  int32_t k_;
  std::vector<Vec<D>>* centres_ = nullptr;  // the centres of the step under way
  // Candidate lists of the filtering, one list of up to k entries per tree level.
  std::vector<int32_t> scratch_;
};

}  // namespace squashling::clustering
