// The token that HTTP writes carry (X-Tobrelio-Token), so that a page from
// another site cannot write: it cannot read ours, where the panel finds it.
#pragma once

#include <string>

namespace tobrelio_server {

// With `file` empty: a new random token, 32 hexadecimal digits from the
// system's random source. Otherwise the token in `file` (--http-token-file):
// its first line without the white space around it; refused when it is
// shorter than 16 characters or holds anything but printable ASCII without
// spaces (it travels in a header and is written into the panel's page).
// On failure `why` says so, for the command line's error message.
bool MakeToken(const std::string &file, std::string *token, std::string *why);

// The token kept in `file` (beside the configuration file): taken from it
// as MakeToken does when it exists; otherwise a new random one, written into
// `file` made anew, readable only by its owner (private_file.h), and `made`
// set.
bool KeepToken(const std::string &file, std::string *token, bool *made, std::string *why);

// The file KeepToken keeps the token in for the configuration file `config`:
// tobrelio-server.token in its folder.
std::string TokenFileBeside(const std::string &config);

// The token in a file's text, as MakeToken takes it.
bool TokenFromText(const std::string &text, std::string *token, std::string *why);

}  // namespace tobrelio_server
