/*
 * Builds a platform table whose entries count a call, run the step hook and then pass the call on
 * to the simulator. An entry gets its SteppedPlatform back from the context pointer, calls Step,
 * and forwards through inner() with the simulator's own context. Most entries come from one
 * template. Two are written by hand: the interface detail call, which gives its outcome to a
 * second hook, and the pipe read, which acts on the value the step hook returns. Since the hook
 * runs first, a fault it sets in the simulator can already hit the call being counted.
 */
#include "step_platform.h"

#include <utility>
#include <vector>

#include "sim_state.h"

namespace tobrelio::stepping {

namespace {

using sim::Call;

// An entry that steps, then passes the call on.
template <auto Member, Call Kind>
struct Stepped;
// The return and argument types are deduced from the member pointer, so one Entry fits any table
// field that takes the context first. Step's result is dropped here: for these calls the hook has
// to set up a fault in the simulator itself.
template <typename R, typename... Args, R (*Platform::*Member)(void *, Args...), Call Kind>
struct Stepped<Member, Kind> {
  static R Entry(void *context, Args... args) {
    SteppedPlatform &self = PlatformForwarder::From<SteppedPlatform>(context);
    self.Step(Kind);
    const Platform &inner = self.inner();
    // The simulator's entry needs inner.context; the context received here leads to the
    // SteppedPlatform instead.
    return (inner.*Member)(inner.context, args...);
  }
};

Bool GetDeviceInterfaceDetail(void *context, DevInfoList list, InterfaceData *data, InterfaceDetail *detail,
                              std::uint32_t detailSize, std::uint32_t *requiredSize) {
  SteppedPlatform &self = PlatformForwarder::From<SteppedPlatform>(context);
  self.Step(Call::GetDeviceInterfaceDetail);
  const Platform &inner = self.inner();
  Bool result =
      inner.setupDiGetDeviceInterfaceDetail(inner.context, list, data, detail, detailSize, requiredSize);
  // Runs after the simulator has filled the record, so the hook can alter its contents or the
  // required size. The result goes in by value, so the caller still gets the simulator's.
  self.AfterDetail(detail, detailSize, requiredSize, result);
  return result;
}

Bool WinUsbReadPipe(void *context, UsbHandle session, std::uint8_t pipe, std::uint8_t *buffer,
                    std::uint32_t length, std::uint32_t *transferred) {
  SteppedPlatform &self = PlatformForwarder::From<SteppedPlatform>(context);
  std::uint32_t lose = self.Step(Call::WinUsbReadPipe);
  const Platform &inner = self.inner();
  Bool result = inner.winUsbReadPipe(inner.context, session, pipe, buffer, length, transferred);
  if (lose == 0) return result;
  // The read has already been passed on, so its reply is used up. The error is set after that
  // call, because the simulator's read could otherwise overwrite it.
  sim::SetLastErrorValue(lose);
  return Bool{0};
}

}  // namespace

bool IsRelease(sim::Call call) {
  switch (call) {
    case Call::DestroyDeviceInfoList:
    case Call::CloseHandle:
    case Call::LocalFree:
    case Call::WinUsbFree:
      return true;
    default:
      return false;
  }
}

// The errors each call gives on Windows when it fails.
std::vector<std::uint32_t> ErrorsOf(sim::Call call) {
  using sim::Call;
  namespace err = sim::err;
  // There is no default case, so a compiler that warns about unhandled enum values can point at a
  // call kind added without its errors. The return below the switch covers a value outside the
  // enum.
  switch (call) {
    case Call::GetClassDevs:
      return {err::NotEnoughMemory, err::GenFailure};
    case Call::EnumDeviceInterfaces:
      // ERROR_NO_MORE_ITEMS is also how an enumeration ends normally, so a fault with it looks
      // like a shorter list.
      return {err::NoMoreItems, err::GenFailure};
    case Call::GetDeviceInterfaceDetail:
      return {err::InsufficientBuffer, err::GenFailure};
    case Call::CreateFile:
      return {err::AccessDenied, err::FileNotFound, err::DeviceNotConnected, err::GenFailure};
    case Call::LocalAlloc:
      return {err::NotEnoughMemory};  // a null block
    case Call::GetLastError:
      return {err::GenFailure};  // another error than the one just left
    case Call::WinUsbInitialize:
      return {err::DeviceNotConnected, err::GenFailure, err::AccessDenied};
    case Call::WinUsbSetPipePolicy:
      return {err::InvalidParameter, err::DeviceNotConnected};
    case Call::WinUsbWritePipe:
    case Call::WinUsbReadPipe:
      return {err::DeviceNotConnected, err::GenFailure, err::SemTimeout};
    case Call::DestroyDeviceInfoList:
    case Call::CloseHandle:
    case Call::LocalFree:
    case Call::WinUsbFree:
      return {err::InvalidHandle};
  }
  return {err::GenFailure};
}

// The kind given to the template is what the hook sees, and nothing ties it to the member beside
// it. A wrong pair would still compile and report the wrong call.
SteppedPlatform::SteppedPlatform(const sim::Simulator &simulator) : PlatformForwarder(simulator.platform()) {
  table_.setupDiGetClassDevs = Stepped<&Platform::setupDiGetClassDevs, Call::GetClassDevs>::Entry;
  table_.setupDiEnumDeviceInterfaces =
      Stepped<&Platform::setupDiEnumDeviceInterfaces, Call::EnumDeviceInterfaces>::Entry;
  table_.setupDiGetDeviceInterfaceDetail = GetDeviceInterfaceDetail;
  table_.setupDiDestroyDeviceInfoList =
      Stepped<&Platform::setupDiDestroyDeviceInfoList, Call::DestroyDeviceInfoList>::Entry;
  table_.createFile = Stepped<&Platform::createFile, Call::CreateFile>::Entry;
  table_.closeHandle = Stepped<&Platform::closeHandle, Call::CloseHandle>::Entry;
  table_.localAlloc = Stepped<&Platform::localAlloc, Call::LocalAlloc>::Entry;
  table_.localFree = Stepped<&Platform::localFree, Call::LocalFree>::Entry;
  table_.getLastError = Stepped<&Platform::getLastError, Call::GetLastError>::Entry;
  table_.winUsbInitialize = Stepped<&Platform::winUsbInitialize, Call::WinUsbInitialize>::Entry;
  table_.winUsbFree = Stepped<&Platform::winUsbFree, Call::WinUsbFree>::Entry;
  table_.winUsbSetPipePolicy = Stepped<&Platform::winUsbSetPipePolicy, Call::WinUsbSetPipePolicy>::Entry;
  table_.winUsbWritePipe = Stepped<&Platform::winUsbWritePipe, Call::WinUsbWritePipe>::Entry;
  table_.winUsbReadPipe = WinUsbReadPipe;
}

// The count goes up before the hook runs, so the first call is number 1 and StepsTaken() inside
// the hook includes the current call. Without a hook the result is 0, which leaves a read's reply
// alone.
std::uint32_t SteppedPlatform::Step(sim::Call call) {
  ++steps_;
  return hook_ ? hook_(steps_, call) : 0;
}

void SteppedPlatform::AfterDetail(InterfaceDetail *detail, std::uint32_t detailSize,
                                  std::uint32_t *requiredSize, Bool result) {
  if (detailHook_) detailHook_(detail, detailSize, requiredSize, result);
}

// Restarting the count with the hook makes step k mean the same call when a scenario is repeated.
// The detail hook stays as it was.
void SteppedPlatform::SetStepHook(StepHook hook) {
  hook_ = std::move(hook);
  steps_ = 0;
}

void SteppedPlatform::SetDetailHook(DetailHook hook) { detailHook_ = std::move(hook); }

}  // namespace tobrelio::stepping
