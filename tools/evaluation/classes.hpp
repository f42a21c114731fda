// The classes as the figures name and merge them.
#pragma once

#include <string>

#include "zuraru/model_layout.hpp"

namespace zuraru::evaluation {

// The classes of the two bars, which the features can hardly tell apart.
inline constexpr int Hyphen = HyphenClass;
inline constexpr int One = OneClass;  // 一

// Whether two classes are the same when - and 一 count as one class.
bool SameMerged(int a, int b);

// The class character of an index.
std::string ClassName(int index);

}  // namespace zuraru::evaluation
