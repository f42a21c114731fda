/*
 * Writes the caption and message to standard error and flushes at once.
 */
#include <cstdio>

#include "api/error_report.hpp"

namespace zuraru {

void ReportLoadFailure(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", ErrorCaption, message.c_str());
  std::fflush(stderr);
}

}  // namespace zuraru
