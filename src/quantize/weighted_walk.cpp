#include "quantize/weighted_walk.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace squashling::clustering {
namespace {

// Places per block sum: a decision scans all block sums and then one block.
constexpr size_t kBlock = 256;

// gamma_m = m u / (1 - m u): the relative error bound of m successive roundings with unit
// roundoff u.
long double gamma(long double m, long double u) { return m * u / (1 - m * u); }

}  // namespace

WeightedWalk::WeightedWalk(size_t n)
    : weights_(n, 0.0),
      sums_(n),
      blocks_((n + kBlock - 1) / kBlock, 0.0),
      isStale_(blocks_.size(), false) {
  // A place's literal running sum differs from the exact prefix sum by at most gamma_n, and the
  // block-based sum by at most gamma of the additions that any weight passes through (within its
  // block, in whatever order, then across the blocks). Doubled, to cover the rounding of the
  // decision's own products.
  const long double u = std::numeric_limits<double>::epsilon() / 2;
  const auto blockAdditions = static_cast<long double>(kBlock + blocks_.size() + 2);
  slack_ = 2 * (gamma(static_cast<long double>(n), u) + gamma(blockAdditions, u));
}

std::span<double> WeightedWalk::change(size_t first, size_t count) {
  if (count == 0) return {};
  valid_ = std::min(valid_, first);
  for (size_t b = first / kBlock; b <= (first + count - 1) / kBlock; ++b) {
    if (!isStale_[b]) {
      isStale_[b] = true;
      stale_.push_back(b);
    }
  }
  return std::span(weights_).subspan(first, count);
}

double WeightedWalk::total() {
  extend(HUGE_VAL);
  return sums_.back();
}

size_t WeightedWalk::find(double target) {
  if (valid_ > 0 && sums_[valid_ - 1] >= target) {
    const auto kept = sums_.begin() + static_cast<std::ptrdiff_t>(valid_);
    return static_cast<size_t>(std::lower_bound(sums_.begin(), kept, target) - sums_.begin());
  }
  size_t place = 0;
  if (decide(target, place)) return place;
  return extend(target);
}

size_t WeightedWalk::findLiterally(double target) {
  valid_ = 0;
  return extend(target);
}

// The literal walk, resumed from the first running sum that is out of date.
size_t WeightedWalk::extend(double target) {
  double sum = valid_ > 0 ? sums_[valid_ - 1] : 0.0;
  for (size_t place = valid_; place < weights_.size(); ++place) {
    sum += weights_[place];
    sums_[place] = sum;
    if (sum >= target) {
      valid_ = place + 1;
      return place;
    }
  }
  valid_ = weights_.size();
  return weights_.size();
}

void WeightedWalk::refreshBlocks() {
  for (const size_t b : stale_) {
    const size_t begin = b * kBlock;
    const size_t end = std::min(weights_.size(), begin + kBlock);
    // Four independent sums: the order does not matter to the error bound, and it lets the
    // additions overlap.
    double partial[4] = {0.0, 0.0, 0.0, 0.0};
    size_t place = begin;
    for (; place + 4 <= end; place += 4) {
      for (size_t i = 0; i < 4; ++i) partial[i] += weights_[place + i];
    }
    for (; place < end; ++place) partial[0] += weights_[place];
    blocks_[b] = (partial[0] + partial[1]) + (partial[2] + partial[3]);
    isStale_[b] = false;
  }
  stale_.clear();
}

// Decides the answer from the block-based prefix sums P, when it can: the running sum of a
// place with (1 + slack) P < target cannot reach the target yet, and one with
// (1 - slack) P >= target certainly has. P never decreases along the places, so the answer is
// decided when the first place of the first kind is also of the second. size() stands for
// "never reached".
bool WeightedWalk::decide(double target, size_t& place) {
  refreshBlocks();
  const long double goal = target;
  const long double up = 1 + slack_;
  const long double down = 1 - slack_;
  double before = 0.0;
  size_t b = 0;
  while (b < blocks_.size() && (before + blocks_[b]) * up < goal) before += blocks_[b++];
  if (b == blocks_.size()) {
    place = weights_.size();
    return true;
  }
  // Within the block, a running sum continues from the blocks before; its error is within the
  // same bound (each weight still passes at most kBlock + blocks additions).
  const size_t end = std::min(weights_.size(), (b + 1) * kBlock);
  double prefix = before;
  for (size_t p = b * kBlock; p < end; ++p) {
    prefix += weights_[p];
    if (prefix * up >= goal) {
      place = p;
      return prefix * down >= goal;
    }
  }
  // The block's sum said the target may be reached within it, but the in-order sum rounds
  // differently and fell short: leave it to the literal walk.
  return false;
}

}  // namespace squashling::clustering
