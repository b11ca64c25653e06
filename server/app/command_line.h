// A Windows command line built from words, for the service's image path.
#pragma once

#include <string>
#include <vector>

namespace tobrelio_server {

// One word as the C runtime's argument splitting (CommandLineToArgvW's rules)
// reads it back unchanged: left as it is when it has no space, tab, line
// break or quote and is not empty; otherwise in quotes, with each quote
// escaped and the backslashes before a quote or the closing quote doubled.
std::string QuoteArgument(const std::string &word);

// The program's path in quotes (a path cannot hold a quote), then each word.
std::string JoinCommandLine(const std::string &program, const std::vector<std::string> &words);

}  // namespace tobrelio_server
