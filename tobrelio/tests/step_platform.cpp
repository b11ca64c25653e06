#include "step_platform.h"

#include <utility>
#include <vector>

#include "sim_state.h"

namespace tobrelio::stepping {

namespace {

StepHook hook;
DetailHook detailHook;
int steps = 0;

const Platform &Inner() { return sim::Simulator::platform(); }

std::uint32_t Step(sim::Call call) {
  ++steps;
  return hook ? hook(steps, call) : 0;
}

using sim::Call;

const Platform table = {
    [](const Guid *classGuid, std::uint32_t flags) {
      Step(Call::GetClassDevs);
      return Inner().setupDiGetClassDevs(classGuid, flags);
    },
    [](DevInfoList list, const Guid *classGuid, std::uint32_t index, InterfaceData *data) {
      Step(Call::EnumDeviceInterfaces);
      return Inner().setupDiEnumDeviceInterfaces(list, classGuid, index, data);
    },
    [](DevInfoList list, InterfaceData *data, InterfaceDetail *detail, std::uint32_t detailSize,
       std::uint32_t *requiredSize) {
      Step(Call::GetDeviceInterfaceDetail);
      Bool result = Inner().setupDiGetDeviceInterfaceDetail(list, data, detail, detailSize, requiredSize);
      if (detailHook) detailHook(detail, detailSize, requiredSize, result);
      return result;
    },
    [](DevInfoList list) {
      Step(Call::DestroyDeviceInfoList);
      return Inner().setupDiDestroyDeviceInfoList(list);
    },
    [](const WideChar *path, std::uint32_t desiredAccess, std::uint32_t shareMode,
       std::uint32_t creationDisposition, std::uint32_t flagsAndAttributes) {
      Step(Call::CreateFile);
      return Inner().createFile(path, desiredAccess, shareMode, creationDisposition, flagsAndAttributes);
    },
    [](Handle handle) {
      Step(Call::CloseHandle);
      return Inner().closeHandle(handle);
    },
    [](std::uint32_t flags, std::size_t bytes) {
      Step(Call::LocalAlloc);
      return Inner().localAlloc(flags, bytes);
    },
    [](void *block) {
      Step(Call::LocalFree);
      return Inner().localFree(block);
    },
    []() {
      Step(Call::GetLastError);
      return Inner().getLastError();
    },
    [](Handle device, UsbHandle *session) {
      Step(Call::WinUsbInitialize);
      return Inner().winUsbInitialize(device, session);
    },
    [](UsbHandle session) {
      Step(Call::WinUsbFree);
      return Inner().winUsbFree(session);
    },
    [](UsbHandle session, std::uint8_t pipe, std::uint32_t policyType, std::uint32_t valueLength,
       void *value) {
      Step(Call::WinUsbSetPipePolicy);
      return Inner().winUsbSetPipePolicy(session, pipe, policyType, valueLength, value);
    },
    [](UsbHandle session, std::uint8_t pipe, std::uint8_t *buffer, std::uint32_t length,
       std::uint32_t *transferred) {
      Step(Call::WinUsbWritePipe);
      return Inner().winUsbWritePipe(session, pipe, buffer, length, transferred);
    },
    [](UsbHandle session, std::uint8_t pipe, std::uint8_t *buffer, std::uint32_t length,
       std::uint32_t *transferred) {
      std::uint32_t lose = Step(Call::WinUsbReadPipe);
      Bool result = Inner().winUsbReadPipe(session, pipe, buffer, length, transferred);
      if (lose == 0) return result;
      sim::SetLastErrorValue(lose);
      return Bool{0};
    },
};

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
  switch (call) {
    case Call::GetClassDevs:
      return {err::NotEnoughMemory, err::GenFailure};
    case Call::EnumDeviceInterfaces:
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

const Platform &SteppedPlatform() { return table; }

void SetStepHook(StepHook next) {
  hook = std::move(next);
  steps = 0;
}

void SetDetailHook(DetailHook next) { detailHook = std::move(next); }

int StepsTaken() { return steps; }

}  // namespace tobrelio::stepping
