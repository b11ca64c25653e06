// A tiny check set for the Wine test program: failures print where and what,
// the run ends with "N passed, M failed".
#pragma once

#include <cstdint>
#include <string>

namespace wine_tests {

// What the checks that follow are about; printed with each failure.
void Context(const std::string &text);
void Check(bool ok, const char *expression, const char *file, int line);
void CheckEqual(std::uint64_t actual, std::uint64_t expected, const char *expression, const char *file,
                int line);
int Passed();
int Failed();

}  // namespace wine_tests

#define CHECK(condition) ::wine_tests::Check((condition), #condition, __FILE__, __LINE__)
#define CHECK_EQ(actual, expected)                                                                   \
  ::wine_tests::CheckEqual(static_cast<std::uint64_t>(actual), static_cast<std::uint64_t>(expected), \
                           #actual " == " #expected, __FILE__, __LINE__)
