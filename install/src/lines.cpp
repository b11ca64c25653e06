#include "lines.h"

namespace install {

LineFormat FormatOf(Line line) {
  switch (line) {
    case Line::Banner:
      return {L"Running dpinst depending on the underlying platform\n", LineArgKinds::None};
    case Line::Os64:
      return {L"We are on a 64 bit OS.\n", LineArgKinds::None};
    case Line::Os32:
      return {L"We are on a 32 bit OS.\n", LineArgKinds::None};
    case Line::OutOfMemory:
      return {L"Out of memory.\n", LineArgKinds::None};
    case Line::Created:
      return {L"CreateProcess succeeded\n", LineArgKinds::None};
    case Line::Finished:
      return {L"Process finished.\n", LineArgKinds::None};
    case Line::ProcessExitCode:
      return {L"Process exit code = 0x%X\n", LineArgKinds::Code};
    case Line::ThreadExitCode:
      return {L"Thread exit code = 0x%X\n", LineArgKinds::Code};
    case Line::NoProcess:
      return {L"No process created\n", LineArgKinds::None};
    case Line::Error:
      return {L"ERROR: %ls: 0x%X: %ls\n", LineArgKinds::LabelCodeText};
  }
  return {L"", LineArgKinds::None};
}

}  // namespace install
