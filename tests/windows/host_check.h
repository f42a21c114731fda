/*
 * Checks of the Windows host programs. GoogleTest has no MinGW build in
 * Debian, so each program counts its checks, prints one line per failure and
 * ends with a summary line that ctest requires: a program that dies early,
 * or a Wine that fails to start it while exiting 0, prints no summary.
 */
#ifndef ZURARU_TESTS_WINDOWS_HOST_CHECK_H
#define ZURARU_TESTS_WINDOWS_HOST_CHECK_H

#include <stdarg.h>
#include <stdio.h>

static int host_checks_passed;
static int host_checks_failed;

/* Counts one check; when `ok` is 0, prints the message and returns 0. */
static inline int Check(int ok, const char* format, ...) {
  va_list args;
  if (ok) {
    ++host_checks_passed;
    return 1;
  }
  ++host_checks_failed;
  va_start(args, format);
  fputs("FAIL: ", stdout);
  vprintf(format, args);
  fputs("\n", stdout);
  va_end(args);
  fflush(stdout);
  return 0;
}

/* Prints the summary line and returns the program's exit status. */
static inline int Summary(const char* program) {
  printf("%s: %d checks passed, %d failed\n", program, host_checks_passed, host_checks_failed);
  fflush(stdout);
  return host_checks_failed == 0 && host_checks_passed > 0 ? 0 : 1;
}

/* The bytes as hexadecimal text, for messages; `text` holds 3 * size bytes. */
static inline const char* HexBytes(const unsigned char* bytes, int size, char* text) {
  int i;
  text[0] = '\0';
  for (i = 0; i < size; ++i) sprintf(text + 3 * i, i + 1 < size ? "%02x " : "%02x", bytes[i]);
  return text;
}

#endif /* ZURARU_TESTS_WINDOWS_HOST_CHECK_H */
