#include "quantize/colour_clustering.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>
#include <vector>

#include "common/random.h"
#include "quantize/colour_tree.h"
#include "quantize/weighted_walk.h"

namespace squashling {
namespace clustering {
namespace {

constexpr int kRuns = 8;
// A run stops after a step whose cost is at least this fraction of the previous step's cost.
constexpr double kConvergenceRatio = 0.99999;
constexpr int kRandomMax = 32767;  // randomDraw() returns 0 .. kRandomMax
// Coordinates beyond this magnitude are refused: their fourth powers, summed over every point,
// could overflow to infinity, and an infinite total would stall the seeding's weighted walk.
constexpr double kMaxCoordinate = 1e30;
constexpr int kMaxDimensions = 4;
// Slack of the seeding's reach test (see outOfReach): relative, and absolute in units of the
// largest coordinate magnitude.
constexpr double kReachSlack = 0x1p-20;
constexpr double kReachMarginScale = 0x1p-30;

double largestMagnitude(std::span<const double> values) {
  double largest = 0.0;
  for (const double v : values) largest = std::max(largest, std::fabs(v));
  return largest;
}

// Coordinate sums and point counts gathered by one Lloyd step, per centre.
template <size_t D>
struct StepTotals {
  explicit StepTotals(size_t k) : sums(k, Vec<D>{}), counts(k, 0) {}
  std::vector<Vec<D>> sums;
  std::vector<int64_t> counts;
};

// A centre that ended a step with no points: every byte 0xFF, a NaN in every coordinate.
const double kInvalidCoordinate = std::bit_cast<double>(~uint64_t{0});

template <size_t D>
bool isInvalid(const Vec<D>& centre) {
  return std::bit_cast<uint64_t>(centre[0]) == ~uint64_t{0};
}

// Cell mark of the seeding: the cell's points do not all have the same centre.
constexpr int32_t kNoCentre = -1;

template <size_t D>
class KMeans {
 public:
  KMeans(std::span<const double> points, int32_t n, int32_t k)
      : tree_(points, n),
        k_(k),
        centres_(static_cast<size_t>(k)),
        walk_(static_cast<size_t>(n)),
        shared_(static_cast<size_t>(tree_.cellCount())),
        seedSteady_(static_cast<size_t>(tree_.cellCount())),
        seedReach_(static_cast<size_t>(tree_.cellCount())),
        reachMargin_(kReachMarginScale * largestMagnitude(points)),
        scratch_(static_cast<size_t>(tree_.depth() + 1) * static_cast<size_t>(k)) {}

  // The 8 runs; writes the best run's centres and assignment and returns its cost.
  double run(std::span<double> centresOut, std::span<int32_t> assignment) {
    bool haveBest = false;
    double bestCost = 0.0;
    for (int r = 0; r < kRuns; ++r) {
      const double cost = converge();
      // An equal cost keeps the earlier run.
      if (haveBest && !(cost < bestCost)) continue;
      haveBest = true;
      bestCost = cost;
      lloydStep(assignment);  // moves the centres once more while recording the assignment
      copyCentres(centresOut);
    }
    return bestCost;
  }

 private:
  const Vec<D>& centre(int32_t index) const { return centres_[static_cast<size_t>(index)]; }

  // One run: seeding, then Lloyd steps until a step no longer lowers the cost by more than the
  // convergence ratio (never after the first step). Returns the last step's cost. A NaN cost,
  // which finite input cannot produce, also ends the run rather than looping forever.
  double converge() {
    seed();
    double previous = lloydStep({});
    for (;;) {
      const double cost = lloydStep({});
      if (!(cost < kConvergenceRatio * previous)) return cost;
      previous = cost;
    }
  }

  void copyCentres(std::span<double> out) const {
    for (size_t c = 0; c < centres_.size(); ++c) {
      for (size_t j = 0; j < D; ++j) out[c * D + j] = centres_[c][j];
    }
  }

  // --- k-means++ seeding -------------------------------------------------------------------

  void seed() {
    centres_[0] = tree_.pointAt(firstSeedPlace());
    std::fill(shared_.begin(), shared_.end(), 0);
    weigh(0, tree_.size(), 0);
    double total = walk_.total();
    for (int32_t c = 1; c < k_; ++c) {
      centres_[static_cast<size_t>(c)] = tree_.pointAt(weightedPlace(total));
      total = updateSeeding(tree_.root(), c);
    }
  }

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
    const int32_t now = lowShared == shared_[static_cast<size_t>(cell.high)] ? lowShared : kNoCentre;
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
  // close to c. The reach of a cell is the largest distance from a settled cell below it to its
  // own centre (at the time the cell was last visited; nothing below it has changed since). When
  // z is farther from the cell's box than the reach, every point below is strictly closer to its
  // centre than to z, so every one of those tests drops z and the cell's cost stays what it was.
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
    const std::span<double> weights = walk_.change(static_cast<size_t>(first), static_cast<size_t>(count));
    const Vec<D>& c = centre(centreIndex);
    for (int32_t i = 0; i < count; ++i) {
      weights[static_cast<size_t>(i)] = dist4<D>(tree_.pointAt(first + i), c);
    }
  }

  // --- Lloyd step by the filtering algorithm -----------------------------------------------

  // Assigns every point to a centre through the tree, moves each centre to the mean of its
  // points (invalidating the ones that got none) and returns the step's cost. A non-empty
  // `assignment` receives each point's centre index.
  double lloydStep(std::span<int32_t> assignment) {
    StepTotals<D> totals(static_cast<size_t>(k_));
    const auto candidates = std::span(scratch_).first(validCentres());
    const double cost = filter(tree_.root(), candidates, 0, totals, assignment);
    moveCentres(totals);
    return cost;
  }

  // Writes the valid centres' indices, in index order, to the first scratch list.
  size_t validCentres() {
    size_t count = 0;
    for (int32_t c = 0; c < k_; ++c) {
      if (!isInvalid<D>(centre(c))) scratch_[count++] = c;
    }
    return count;
  }

  // Filters the candidates down the cell and returns the cost of the points settled under it.
  // `level` selects the scratch list for the candidates that survive this cell.
  double filter(int32_t index, std::span<const int32_t> candidates, size_t level,
                StepTotals<D>& totals, std::span<int32_t> assignment) {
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
  double settle(const Cell<D>& cell, int32_t best, StepTotals<D>& totals,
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
  void moveCentres(const StepTotals<D>& totals) {
    for (size_t c = 0; c < centres_.size(); ++c) {
      if (totals.counts[c] == 0) {
        centres_[c].fill(kInvalidCoordinate);
        continue;
      }
      const double scale = 1.0 / static_cast<double>(totals.counts[c]);
      for (size_t j = 0; j < D; ++j) centres_[c][j] = totals.sums[c][j] * scale;
    }
  }

  ColourTree<D> tree_;
  int32_t k_;
  std::vector<Vec<D>> centres_;  // the working centres of the current run
  WeightedWalk walk_;            // seeding weights by place
  // Per cell (subtrees are contiguous ranges), the centre that every point of the cell has
  // during the seeding, or kNoCentre.
  std::vector<int32_t> shared_;
  // Per cell, as of the seeding's last visit: the cost that a visit changing nothing below it
  // would return, and its reach (see outOfReach).
  std::vector<double> seedSteady_;
  std::vector<double> seedReach_;
  double reachMargin_;
  // Candidate lists of the filtering, one list of up to k entries per tree level.
  std::vector<int32_t> scratch_;
};

bool acceptableCoordinates(std::span<const double> points) {
  return std::all_of(points.begin(), points.end(),
                     [](double v) { return std::isfinite(v) && std::fabs(v) <= kMaxCoordinate; });
}

template <size_t D>
double clusterIn(int32_t n, int32_t k, std::span<const double> points, std::span<double> centres,
                 std::span<int32_t> assignment) {
  KMeans<D> kmeans(points, n, k);
  return kmeans.run(centres, assignment);
}

}  // namespace
}  // namespace clustering

double clusterColours(int32_t n, int32_t k, int32_t d, std::span<const double> points,
                      std::span<double> centres, std::span<int32_t> assignment) {
  if (k < 1) throw ClusteringFailure();
  if (n < 1 || d < 1 || d > clustering::kMaxDimensions) throw ClusteringFailure();
  const auto pointValues = static_cast<size_t>(n) * static_cast<size_t>(d);
  if (points.size() < pointValues || assignment.size() < static_cast<size_t>(n) ||
      centres.size() < static_cast<size_t>(k) * static_cast<size_t>(d)) {
    throw ClusteringFailure();
  }
  points = points.first(pointValues);
  if (!clustering::acceptableCoordinates(points)) throw ClusteringFailure();
  try {
    switch (d) {
      case 1: return clustering::clusterIn<1>(n, k, points, centres, assignment);
      case 2: return clustering::clusterIn<2>(n, k, points, centres, assignment);
      case 3: return clustering::clusterIn<3>(n, k, points, centres, assignment);
      default: return clustering::clusterIn<4>(n, k, points, centres, assignment);
    }
  } catch (const std::bad_alloc&) {
    throw ClusteringFailure();
  } catch (const std::length_error&) {
    throw ClusteringFailure();
  }
}

}  // namespace squashling
