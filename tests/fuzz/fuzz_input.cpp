/*
 * Reports the failed condition with its input text as UTF-8, then ends the process.
 */
#include "tests/fuzz/fuzz_input.h"

#include <cstdio>
#include <cstdlib>

#include "tests/core/test_text.h"

void PropertyFailed(const char* what, WideStringView detail) {
  std::fprintf(stderr, "property failed: %s\n  input: %s\n", what, Utf8(detail).c_str());
  std::abort();
}
