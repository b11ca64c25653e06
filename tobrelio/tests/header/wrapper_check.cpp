// tobrelio.hpp compiled, never run, with warnings as errors, in each C++
// standard it supports.
#include "tobrelio.hpp"

int CheckWrapper();

int CheckWrapper() {
  std::error_code ec;
  tobrelio::board board(3, ec);
  return board ? board.read(ec) : ec.value();
}
