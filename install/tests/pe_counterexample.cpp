// A program built the default way, for proving that the static check of install.exe rejects what
// it must: GUI subsystem, default header versions, no manifest, shared GCC runtimes, a user32 import.
#include <windows.h>

#include <string>

int main(int argc, char **) {
  const std::string text(static_cast<std::size_t>(argc), 'x');
  return MessageBoxA(nullptr, text.c_str(), "", MB_OK);
}
