/*
 * Beeps, then holds the calling thread until the message box is dismissed.
 */
#include <windows.h>

#include "api/error_report.hpp"

namespace zuraru {

void ReportLoadFailure(const std::string& message) {
  MessageBeep(MB_OK);
  MessageBoxA(nullptr, message.c_str(), ErrorCaption, MB_TASKMODAL);
}

}  // namespace zuraru
