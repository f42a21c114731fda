/*
 * Counts judged images by their label, with the verdict overload reduced to the boolean one so
 * that both callers share the same rules.
 */
#include "evaluation/rejection_figures.hpp"

#include <numeric>

namespace zuraru::evaluation {
namespace {

// The vectors reach only as far as the highest kind added, so a kind beyond them, or a negative
// one, counts as 0.
long At(const std::vector<long>& per_kind, int kind) {
  return kind >= 0 && static_cast<std::size_t>(kind) < per_kind.size() ? per_kind[kind] : 0;
}

}  // namespace

void RejectionFigures::Add(const Label& label, bool right, bool rejected) {
  if (const auto* none = std::get_if<OutOfSetKind>(&label)) {
    // Both vectors grow together, so one index serves both: a first image of kind 3 makes four
    // entries, the first three zero.
    if (static_cast<std::size_t>(none->kind) >= out_.size()) {
      out_.resize(none->kind + 1);
      out_accepted_.resize(none->kind + 1);
    }
    ++out_[none->kind];
    out_accepted_[none->kind] += !rejected;
    return;
  }
  if (!right) return;
  ++right_;
  right_rejected_ += rejected;
}

void RejectionFigures::Add(const Label& label, int best, Verdict verdict) {
  const auto* in_set = std::get_if<InSet>(&label);
  if (verdict == Verdict::Unknown) {
    ++unknown_;
    // Counted so that the figures can say the dataset asked for a rejection
    // the model cannot give.
    if (!in_set) Add(label, false, true);
    return;
  }
  // An image of none of the classes gives a null pointer, which the && tests before reading the
  // class.
  Add(label, in_set && best == in_set->class_index, verdict == Verdict::Rejected);
}

long RejectionFigures::out(int kind) const { return At(out_, kind); }
long RejectionFigures::out_accepted(int kind) const { return At(out_accepted_, kind); }
long RejectionFigures::out() const { return std::accumulate(out_.begin(), out_.end(), 0L); }
long RejectionFigures::out_accepted() const { return std::accumulate(out_accepted_.begin(), out_accepted_.end(), 0L); }

}  // namespace zuraru::evaluation
