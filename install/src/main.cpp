// The launcher's entry. Its arguments are not looked at: the installer's command line is fixed.
#include "launcher.h"
#include "windows_platform.h"

int wmain(int, wchar_t **) { return install::RunLauncher(install::WindowsPlatform()); }
