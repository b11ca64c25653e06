// A file only its owner may read, for the panel's token: private_file_posix.cpp
// (mode 0600) and private_file_win32.cpp (a DACL of Administrators and the
// process's own account, inherited from nothing).
#pragma once

#include <string>

namespace tobrelio_server {

// Makes `path` with `text` in it; fails, saying why, when it exists already
// or cannot be made.
bool WriteNewPrivateFile(const std::string &path, const std::string &text, std::string *why);

// "warning: ..." when others than the owner may read `path` (POSIX: its
// group or everyone); "" otherwise, and on Windows, where the DACL set at
// its making is the file's own business.
std::string PrivateFileWarning(const std::string &path);

}  // namespace tobrelio_server
