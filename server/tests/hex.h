// Bytes written as text, for tables of frames: "01 0f" are bytes in hex,
// "ff*4" repeats a byte, 'abc' is ASCII text.
#pragma once

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tobrelio_server {

inline std::vector<std::uint8_t> Hex(const std::string &text) {
  std::vector<std::uint8_t> bytes;
  std::istringstream words(text);
  std::string word;
  while (words >> word) {
    if (word.size() >= 2 && word.front() == '\'' && word.back() == '\'') {
      bytes.insert(bytes.end(), word.begin() + 1, word.end() - 1);
      continue;
    }
    const std::size_t star = word.find('*');
    const auto byte = static_cast<std::uint8_t>(std::stoul(word.substr(0, star), nullptr, 16));
    const std::size_t count = star == std::string::npos ? 1 : std::stoul(word.substr(star + 1));
    if (word.size() < 2) throw std::invalid_argument("bad hex word: " + word);
    bytes.insert(bytes.end(), count, byte);
  }
  return bytes;
}

inline std::string ToHex(const std::vector<std::uint8_t> &bytes) {
  std::string text;
  static const char digits[] = "0123456789abcdef";
  for (std::uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

}  // namespace tobrelio_server
