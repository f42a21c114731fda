// The one user-visible failure of the module: a model file that cannot be
// loaded. On Windows a beep and a task-modal message box; elsewhere one line
// on standard error. Both carry the caption "Zirivav Error".
#pragma once

#include <string>

namespace zuraru {

inline constexpr const char* ErrorCaption = "Zirivav Error";

void ReportLoadFailure(const std::string& message);

}  // namespace zuraru
