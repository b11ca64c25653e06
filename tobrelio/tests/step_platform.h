// A platform table in front of the simulator that numbers every platform
// call of a run from 1 and can act just before call k: make it fail, make it
// and every later call fail, or unplug an interface. The fault sweep and the
// fuzzer use it to put a fault at any step of a scenario.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform.h"
#include "platform_forward.h"
#include "sim.h"

namespace tobrelio::stepping {

// The calls that release something. A real unplug leaves them working: the
// handles of a device that is gone can still be closed.
bool IsRelease(sim::Call call);

// The errors a call gives on Windows when it fails.
std::vector<std::uint32_t> ErrorsOf(sim::Call call);

// Called before each call with its number (from 1) and kind; runs outside
// the simulator's lock, so it may configure the simulator. A non-zero result
// for a read on the reply pipe lets the read take its reply and then fail
// with that error: the reply is lost in transit, as when the device reports
// a transfer error (the simulator's own injected faults come before the
// reply is touched, which is what a time-out does).
using StepHook = std::function<std::uint32_t(int step, sim::Call call)>;

// Called after each SetupDiGetDeviceInterfaceDetailW with its arguments and
// result; it may change what the platform reported (the required size, the
// record's contents), as a faulty platform would.
using DetailHook = std::function<void(InterfaceDetail *detail, std::uint32_t detailSize,
                                      std::uint32_t *requiredSize, Bool result)>;

// The table to hand to the library is platform(): every entry calls the
// hook, then the simulator's entry. Its hooks and count are its own, so each
// simulator can have a stepped platform of its own.
class SteppedPlatform : public PlatformForwarder {
 public:
  explicit SteppedPlatform(const sim::Simulator &simulator);

  // Sets the hook (an empty one acts on nothing) and restarts numbering at 1.
  void SetStepHook(StepHook hook);
  void SetDetailHook(DetailHook hook);

  // Calls made through platform() since the last SetStepHook.
  int StepsTaken() const { return steps_; }

  // Counts the call and runs the hook.
  std::uint32_t Step(sim::Call call);
  void AfterDetail(InterfaceDetail *detail, std::uint32_t detailSize, std::uint32_t *requiredSize,
                   Bool result);

 private:
  StepHook hook_;
  DetailHook detailHook_;
  int steps_ = 0;
};

}  // namespace tobrelio::stepping
