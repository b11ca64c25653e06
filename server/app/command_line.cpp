/*
 * Joins a program and its arguments into one command line, quoted by the Windows rules.
 */
#include "command_line.h"

namespace tobrelio_server {

std::string QuoteArgument(const std::string &word) {
  // An empty word needs quotes too, or it would vanish from the line.
  if (!word.empty() && word.find_first_of(" \t\n\v\"") == std::string::npos) return word;
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count as escapes only right before a quote.
    quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  return quoted + "\"";
}

std::string JoinCommandLine(const std::string &program, const std::vector<std::string> &words) {
  std::string line = "\"" + program + "\"";
  for (const std::string &word : words) line += " " + QuoteArgument(word);
  return line;
}

}  // namespace tobrelio_server
