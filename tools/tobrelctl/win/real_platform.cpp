/*
 * Binds the tool's platform hooks to the Windows implementation, reporting Build::Real.
 */
#include "tool_platform.h"
#include "win_platform.h"

namespace tobrelctl {

const tobrelio::Platform &ToolPlatform() { return tobrelio::WindowsPlatform(); }
Build ToolBuild() { return Build::Real; }

}  // namespace tobrelctl
