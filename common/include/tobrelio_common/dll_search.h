// Where a program's later LoadLibrary calls look for a DLL: System32 only,
// so that a DLL put beside the program (or in the working directory) is not
// taken for a system one. Imports bound at load time are found before any
// code runs and are not governed by this (see the README).
#pragma once

namespace tobrelio::common {

// Called first thing in wmain. SetDefaultDllDirectories is looked up, since
// Windows Vista and Windows 7 without KB2533623 lack it; there the working
// directory alone is taken out of the search. False when neither call took.
bool RestrictDllSearch();

}  // namespace tobrelio::common
