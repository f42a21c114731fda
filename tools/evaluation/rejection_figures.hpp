// How a rule that says "none of the classes" sorts judged images: right
// answers rejected, and images of none of the classes accepted, per kind.
// `zuraru eval` and the rejection trainer's report count with this one
// counter, so that a figure means the same in both.
#pragma once

#include <variant>
#include <vector>

#include "zuraru/zuraru.hpp"

namespace zuraru::evaluation {

// An image of one of the classes.
struct InSet {
  int class_index;
  bool operator==(const InSet&) const = default;
};

// An image of none of the classes, of a kind the figures count apart: the
// trainer's kinds of characters and noise, or the one kind of a dataset's
// "none".
struct OutOfSetKind {
  int kind = 0;
  bool operator==(const OutOfSetKind&) const = default;
};

// What a judged image truly is.
using Label = std::variant<InSet, OutOfSetKind>;

inline bool IsInSet(const Label& label) { return std::holds_alternative<InSet>(label); }

class RejectionFigures {
 public:
  // One image of `label`; `right` when it is in the set and its best class
  // is its own; `rejected` when the rule rejected it. A wrong answer counts
  // for neither figure.
  void Add(const Label& label, bool right, bool rejected);
  // The same from a verdict of the library: a model without rejection data
  // gives Unknown, which counts images of none of the classes but no figure.
  void Add(const Label& label, int best, Verdict verdict);

  long right() const { return right_; }
  long right_rejected() const { return right_rejected_; }
  // Images of none of the classes of `kind` (0 for a kind never added), and
  // of them those accepted.
  long out(int kind) const;
  long out_accepted(int kind) const;
  // The same over every kind.
  long out() const;
  long out_accepted() const;
  // Verdicts of a model without rejection data.
  long unknown() const { return unknown_; }

 private:
  long right_ = 0, right_rejected_ = 0, unknown_ = 0;
  std::vector<long> out_, out_accepted_;  // per kind
};

}  // namespace zuraru::evaluation
