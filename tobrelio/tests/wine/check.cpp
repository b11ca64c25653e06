/*
 * Counts passed and failed checks and prints each failure with its place and the current context.
 * The counters and the context are shared by the whole program: a context holds until the next one
 * replaces it, and a failed check returns to its caller, so the test goes on.
 */
#include "check.h"

#include <cstdio>

namespace wine_tests {

namespace {
int passed = 0, failed = 0;
std::string context;

const char *BaseName(const char *file) {
  const char *base = file;
  // Accepts both separators, since __FILE__ can contain either.
  for (const char *c = file; *c != 0; ++c) {
    if (*c == '/' || *c == '\\') base = c + 1;
  }
  return base;
}
}  // namespace

void Context(const std::string &text) { context = text; }

void Check(bool ok, const char *expression, const char *file, int line) {
  if (ok) {
    ++passed;
    return;
  }
  ++failed;
  std::printf("FAIL %s:%d [%s] %s\n", BaseName(file), line, context.c_str(), expression);
}

void CheckEqual(std::uint64_t actual, std::uint64_t expected, const char *expression, const char *file,
                int line) {
  if (actual == expected) {
    ++passed;
    return;
  }
  ++failed;
  std::printf("FAIL %s:%d [%s] %s: got 0x%llX, expected 0x%llX\n", BaseName(file), line, context.c_str(),
              expression, static_cast<unsigned long long>(actual), static_cast<unsigned long long>(expected));
}

int Passed() { return passed; }
int Failed() { return failed; }

}  // namespace wine_tests
