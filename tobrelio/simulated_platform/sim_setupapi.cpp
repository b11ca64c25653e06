// SetupAPI: device information lists of the board class, the enumeration of
// their interfaces and the two-call read of an interface's device path.
#include <cstddef>

#include "sim_state.h"

namespace tobrelio::sim::calls {

namespace {

constexpr std::uint32_t ClassDevsFlags = win::DigcfPresent | win::DigcfDeviceInterface;

// Gives null for a list that was never handed out or is already destroyed. The pointer leads into
// the map, so it is good only until that list is erased.
ListRecord *FindList(SimState &sim, DevInfoList list) {
  auto found = sim.lists.find(list);
  return found == sim.lists.end() ? nullptr : &found->second;
}

}  // namespace

DevInfoList GetClassDevs(void *context, const Guid *classGuid, std::uint32_t flags) {
  CallScope call(Of(context), Call::GetClassDevs);
  SimState &sim = call.sim();
  if (call.injected() != 0) {
    call.fail(call.injected());
    return InvalidHandle();
  }
  if (sim.classDevsFails) {
    call.fail(err::GenFailure);
    return InvalidHandle();
  }
  // Other flags would ask for devices the simulator does not model (absent
  // ones, every class); the library never needs them.
  if (classGuid == nullptr || flags != ClassDevsFlags) {
    sim.Violation(
        "setupDiGetClassDevs: expected the board class and flags DIGCF_PRESENT|DIGCF_DEVICEINTERFACE");
    call.fail(err::InvalidParameter);
    return InvalidHandle();
  }
  ListRecord record;
  // Another class is no error: it yields a valid empty list, whose enumeration ends at index 0 and
  // which must still be destroyed.
  if (SameGuid(*classGuid, BoardClass)) {
    for (const auto &iface : sim.ifaces) {
      // The list is a snapshot. A board unplugged later stays in it, and one plugged in later
      // shows up only in a new list.
      if (iface->present) record.ifaces.push_back(iface.get());
    }
  }
  DevInfoList list = sim.NewHandle();
  sim.lists.emplace(list, std::move(record));
  call.succeed();
  return list;
}

// The caller counts index up from 0 until the call fails with NoMoreItems. With two interfaces, 0
// and 1 succeed and 2 ends the loop.
Bool EnumDeviceInterfaces(void *context, DevInfoList list, const Guid *classGuid, std::uint32_t index,
                          InterfaceData *data) {
  CallScope call(Of(context), Call::EnumDeviceInterfaces);
  SimState &sim = call.sim();
  if (call.injected() != 0) return call.fail(call.injected());
  ListRecord *record = FindList(sim, list);
  if (record == nullptr) {
    sim.Violation("setupDiEnumDeviceInterfaces: unknown list " + HandleText(list));
    return call.fail(err::InvalidHandle);
  }
  if (classGuid == nullptr || data == nullptr) return call.fail(err::InvalidParameter);
  // The caller must fill in cbSize before the call, since it tells which layout of the record is
  // meant.
  if (data->cbSize != InterfaceDataSize) {
    sim.Violation("setupDiEnumDeviceInterfaces: cbSize " + std::to_string(data->cbSize) + ", expected 32");
    return call.fail(err::InvalidUserBuffer);
  }
  // The list holds interfaces of the board class only.
  if (!SameGuid(*classGuid, BoardClass) || index >= record->ifaces.size()) return call.fail(err::NoMoreItems);
  Iface *iface = record->ifaces[index];
  call.concerns(iface);
  data->interfaceClassGuid = BoardClass;
  data->flags = InterfaceActive;
  // The id travels in the reserved field, and GetDeviceInterfaceDetail uses it to find the
  // interface again. The caller must pass the record on unchanged.
  data->reserved = static_cast<std::uintptr_t>(iface->id);
  return call.succeed();
}

// Meant to be called twice: first with no detail block and size 0 to learn the size, then with a
// block of at least that size and its cbSize set. The first call reports failure even when all is
// well.
Bool GetDeviceInterfaceDetail(void *context, DevInfoList list, InterfaceData *data, InterfaceDetail *detail,
                              std::uint32_t detailSize, std::uint32_t *requiredSize) {
  CallScope call(Of(context), Call::GetDeviceInterfaceDetail);
  SimState &sim = call.sim();
  if (call.injected() != 0) return call.fail(call.injected());
  ListRecord *record = FindList(sim, list);
  if (record == nullptr) {
    sim.Violation("setupDiGetDeviceInterfaceDetail: unknown list " + HandleText(list));
    return call.fail(err::InvalidHandle);
  }
  if (data == nullptr || data->cbSize != InterfaceDataSize) {
    sim.Violation("setupDiGetDeviceInterfaceDetail: interface record missing or its cbSize is not 32");
    return call.fail(err::InvalidUserBuffer);
  }
  // The record must describe an interface of this very list.
  Iface *iface = nullptr;
  // Only this list's interfaces are searched, so a record taken from another list fails unless its
  // interface is in this one too.
  for (Iface *each : record->ifaces) {
    if (static_cast<std::uintptr_t>(each->id) == data->reserved) iface = each;
  }
  if (iface == nullptr) return call.fail(err::InvalidParameter);
  call.concerns(iface);

  const std::u16string &path = iface->board.path;
  // Counted in bytes, from the start of the record to the terminating zero: a path of 10
  // characters needs room for 11.
  const std::uint32_t required = static_cast<std::uint32_t>(offsetof(InterfaceDetail, devicePath) +
                                                            (path.size() + 1) * sizeof(WideChar));
  if (detail == nullptr) {
    if (detailSize != 0) {
      sim.Violation("setupDiGetDeviceInterfaceDetail: no record but a size of " + std::to_string(detailSize));
      return call.fail(err::InvalidUserBuffer);
    }
    if (requiredSize != nullptr) *requiredSize = required;
    // InsufficientBuffer is the expected answer to a size query, so the caller must check the last
    // error before treating it as a failure.
    return call.fail(err::InsufficientBuffer);
  }
  // cbSize names the fixed part of the record, whatever the block's size.
  if (detail->cbSize != InterfaceDetailSize) {
    sim.Violation("setupDiGetDeviceInterfaceDetail: detail cbSize " + std::to_string(detail->cbSize) +
                  ", expected 8");
    return call.fail(err::InvalidUserBuffer);
  }
  // Set before the size check, so a caller whose block is too small still learns how much it
  // needs.
  if (requiredSize != nullptr) *requiredSize = required;
  if (detailSize < required) return call.fail(err::InsufficientBuffer);

  WideChar *out = detail->devicePath;
  for (std::size_t i = 0; i < path.size(); ++i) out[i] = path[i];
  out[path.size()] = 0;
  // Only blocks from LocalAlloc are in the ledger; a detail record in other memory is filled but
  // not tracked. Noting the list lets LocalFree report a block freed while that list is live.
  // Filling the block again replaces the note.
  auto block = sim.blocks.find(detail);
  if (block != sim.blocks.end()) block->second.filledFrom = list;
  return call.succeed();
}

Bool DestroyDeviceInfoList(void *context, DevInfoList list) {
  CallScope call(Of(context), Call::DestroyDeviceInfoList);
  SimState &sim = call.sim();
  if (call.injected() != 0) return call.fail(call.injected());
  // Only the list's record goes; the interfaces belong to the simulator and stay. The erased
  // handle is unknown from here on, so a second destroy is a violation, while blocks filled from
  // the list can now be freed without one.
  if (sim.lists.erase(list) == 0) {
    sim.Violation("setupDiDestroyDeviceInfoList: unknown or already destroyed list " + HandleText(list));
    return call.fail(err::InvalidHandle);
  }
  return call.succeed();
}

}  // namespace tobrelio::sim::calls
