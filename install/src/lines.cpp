#include "lines.h"

namespace install {

LineFormat FormatOf(Line line) {
  switch (line) {
    case Line::kBanner:
      return {L"Running dpinst depending on the underlying platform\n", LineArgKinds::kNone};
    case Line::kOs64:
      return {L"We are on a 64 bit OS.\n", LineArgKinds::kNone};
    case Line::kOs32:
      return {L"We are on a 32 bit OS.\n", LineArgKinds::kNone};
    case Line::kOutOfMemory:
      return {L"Out of memory.\n", LineArgKinds::kNone};
    case Line::kCreated:
      return {L"CreateProcess succeeded\n", LineArgKinds::kNone};
    case Line::kFinished:
      return {L"Process finished.\n", LineArgKinds::kNone};
    case Line::kProcessExitCode:
      return {L"Process exit code = 0x%X\n", LineArgKinds::kCode};
    case Line::kThreadExitCode:
      return {L"Thread exit code = 0x%X\n", LineArgKinds::kCode};
    case Line::kNoProcess:
      return {L"No process created\n", LineArgKinds::kNone};
    case Line::kError:
      return {L"ERROR: %ls: 0x%X: %ls\n", LineArgKinds::kLabelCodeText};
  }
  return {L"", LineArgKinds::kNone};
}

}  // namespace install
