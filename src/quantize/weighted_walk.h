// The weighted pick of the k-means++ seeding: the first place whose running sum of weights
// reaches a target, the sum taken in double from place 0 upwards (w0, then w0 + w1, ...).
//
// Done literally, every pick re-adds the weights from the lowest place changed since the last
// pick, one dependent double addition per place: for a 12-megapixel picture most of the
// clustering time. The answer only depends on the rounded running sums near the target, so:
//
// - Running sums already computed and still valid are kept and searched by bisection (they never
//   decrease, since weights are >= 0).
// - Otherwise the exact prefix sums are bracketed: a double sum of non-negative terms in any
//   order, m additions deep, lies within a relative gamma_m = m u / (1 - m u) (u = 2^-53) of the
//   exact sum. The literal running sum is n additions deep; a sum over block sums (kept per
//   block of 256 weights) and then along one block is far shallower. When only one place can be
//   the first whose running sum reaches the target, that place is the answer.
// - Only when the bracket leaves two or more candidates is the running sum computed literally.
//
// The result is always the place the literal walk finds.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace squashling::clustering {

class WeightedWalk {
 public:
  // A walk over n places, every weight 0.
  explicit WeightedWalk(size_t n);

  size_t size() const { return weights_.size(); }

  // The weights of places [first, first + count), to be overwritten with values >= 0.
  std::span<double> change(size_t first, size_t count);

  // The sum of all weights, added literally in place order.
  double total();

  // The first place whose running sum is >= target, or size() when the sum never reaches it.
  size_t find(double target);

  // The same, always by the literal running sum (for tests and comparisons).
  size_t findLiterally(double target);

 private:
  void refreshBlocks();
  size_t extend(double target);
  bool decide(double target, size_t& place);

  std::vector<double> weights_;  // by place
  std::vector<double> sums_;     // sums_[p]: literal running sum of weights_[0 .. p]
  size_t valid_ = 0;             // sums_[0 .. valid_) match the current weights
  std::vector<double> blocks_;   // sum of each block of weights
  std::vector<size_t> stale_;    // blocks whose weights changed since they were summed
  std::vector<bool> isStale_;
  long double slack_;  // relative bound on |running sum - block-based sum|
};

}  // namespace squashling::clustering
