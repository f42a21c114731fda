// The bounds of the class distances from the sums over each class's axes,
// in one body for every instruction set (candidates.hpp says why they
// hold). The including file chooses the set: it defines
// ZURARU_BOUNDS_TARGET as its kernels' target attribute and gives a vector
// of doubles V with
//   V(double)                      every lane the value
//   + - *                          lane by lane, each rounded once
//   Sqrt(V) Abs(V) Max(V, V)       lane by lane
//   Less(V, V)                     a mask: the lanes where a < b, false
//                                  where either is not a number
//   mask & mask, Select(mask, V if_set, V if_clear)
// (a double with a mask of one flag for the portable kernels). Only
// candidates.cpp, candidates_avx2.cpp and candidates_avx512.cpp include it,
// each once.
//
// Notes on the rules:
//  1. The order of the operations is the one written here for every
//     lane width; the build contracts nothing into fused multiply-adds, so
//     every set computes the same bits from the same sums.
//  2. A bound that is not finite, or a class whose running residual could
//     overflow, gets no bound: -infinity below and +infinity above.
#pragma once

#include <cmath>

#include "classifier/candidates.hpp"
#include "simd/target.hpp"

#ifndef ZURARU_BOUNDS_TARGET
#error "define ZURARU_BOUNDS_TARGET before including classifier/bounds_body.hpp"
#endif

namespace zuraru::bounds_body {

// What the bounds of one vector of classes start from: the squared length
// of each class's difference from its mean, the model's error terms of the
// classes, and the sums over their axes of w+ q^2, w- q^2 and q^2.
template <typename V>
struct ClassSums {
  V length;
  V axis_error, axis_norm, offset_error;
  V root_excess, largest_deficit, largest_inverse;
  V excess, deficit, squares;
};

template <typename V>
struct Bounds {
  V lower, upper;
};

template <typename V>
ZURARU_BOUNDS_TARGET ZURARU_ALWAYS_INLINE V Square(V v) {
  return v * v;
}

template <typename V>
ZURARU_BOUNDS_TARGET ZURARU_ALWAYS_INLINE Bounds<V> BoundsOf(const ClassSums<V>& s, double inverse_residual,
                                                             double feature_error) {
  const V d = Sqrt(s.length * V(1.0 + BoundAllowance::Length));  // |d| from above
  const V e = (s.axis_error * d + s.axis_norm * (V(feature_error) + V(BoundAllowance::Feature) * d)) + s.offset_error;
  const V e2 = Square(e);
  const V root_excess = Sqrt(s.excess);
  const V excess_error = s.root_excess * e;
  const V excess_high = Square(root_excess + excess_error);
  const V excess_low = Square(Max(V(0.0), root_excess - excess_error));
  const V deficit_high = V(2.0) * (s.deficit + s.largest_deficit * e2);
  const V square_high = V(2.0) * (s.squares + e2);  // sum_j p_j^2 from above
  const V base = s.length * V(inverse_residual);
  const V low = base - excess_high;
  const V high = (base - excess_low) + deficit_high;
  const V sizes = (V(5.0) * base + square_high * (V(inverse_residual) + s.largest_inverse)) + (Abs(low) + Abs(high));
  const V margin = V(BoundAllowance::Margin) * sizes + V(BoundAllowance::Tiny);
  const V lower = low - margin;
  const V upper = high + margin;
  const auto bounded = Less(s.length + square_high, V(BoundAllowance::LargestRunningResidual)) &
                       Less(Abs(lower), V(HUGE_VAL)) & Less(Abs(upper), V(HUGE_VAL));
  return {Select(bounded, lower, V(-HUGE_VAL)), Select(bounded, upper, V(HUGE_VAL))};
}

}  // namespace zuraru::bounds_body
