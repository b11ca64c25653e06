#include "step_platform.h"

#include <utility>

namespace tobrelio::stepping {

namespace {

StepHook hook;
int steps = 0;

const Platform &Inner() { return sim::Simulator::platform(); }

void Step(sim::Call call) {
  ++steps;
  if (hook) hook(steps, call);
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
      return Inner().setupDiGetDeviceInterfaceDetail(list, data, detail, detailSize, requiredSize);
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
      Step(Call::WinUsbReadPipe);
      return Inner().winUsbReadPipe(session, pipe, buffer, length, transferred);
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

const Platform &SteppedPlatform() { return table; }

void SetStepHook(StepHook next) {
  hook = std::move(next);
  steps = 0;
}

int StepsTaken() { return steps; }

}  // namespace tobrelio::stepping
