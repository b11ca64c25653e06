// A platform table in front of another one, for the programs and tests that
// watch or hold up some of the calls on their way (the tool's record of the
// last exchange, a test's gate on reads). The library itself never uses it.
//
// Every entry of platform() passes its call on to the inner table with the
// inner table's own context. A wrapper derives from PlatformForwarder,
// replaces the entries it adds something to, and in them finds itself again
// with From<Wrapper>(context). The context of the table is the forwarder, so
// the object stays where it is: it can be neither copied nor moved.
#pragma once

#include "platform.h"

namespace tobrelio {

class PlatformForwarder;

namespace forward_detail {
template <auto Member>
struct Entry;
}  // namespace forward_detail

class PlatformForwarder {
 public:
  explicit PlatformForwarder(const Platform &inner);
  PlatformForwarder(const PlatformForwarder &) = delete;
  PlatformForwarder &operator=(const PlatformForwarder &) = delete;

  // The table to hand to the core; it lives as long as this object.
  const Platform &platform() const { return table_; }
  const Platform &inner() const { return inner_; }

  // The wrapper whose table gave `context`.
  template <typename Wrapper>
  static Wrapper &From(void *context) {
    return static_cast<Wrapper &>(*static_cast<PlatformForwarder *>(context));
  }

 protected:
  ~PlatformForwarder() = default;
  Platform table_;

 private:
  const Platform &inner_;
};

namespace forward_detail {
template <typename R, typename... Args, R (*Platform::*Member)(void *, Args...)>
struct Entry<Member> {
  static R Call(void *context, Args... args) {
    const Platform &inner = PlatformForwarder::From<PlatformForwarder>(context).inner();
    return (inner.*Member)(inner.context, args...);
  }
};
}  // namespace forward_detail

inline PlatformForwarder::PlatformForwarder(const Platform &inner)
    : table_{this,
             forward_detail::Entry<&Platform::setupDiGetClassDevs>::Call,
             forward_detail::Entry<&Platform::setupDiEnumDeviceInterfaces>::Call,
             forward_detail::Entry<&Platform::setupDiGetDeviceInterfaceDetail>::Call,
             forward_detail::Entry<&Platform::setupDiDestroyDeviceInfoList>::Call,
             forward_detail::Entry<&Platform::createFile>::Call,
             forward_detail::Entry<&Platform::closeHandle>::Call,
             forward_detail::Entry<&Platform::localAlloc>::Call,
             forward_detail::Entry<&Platform::localFree>::Call,
             forward_detail::Entry<&Platform::getLastError>::Call,
             forward_detail::Entry<&Platform::winUsbInitialize>::Call,
             forward_detail::Entry<&Platform::winUsbFree>::Call,
             forward_detail::Entry<&Platform::winUsbSetPipePolicy>::Call,
             forward_detail::Entry<&Platform::winUsbWritePipe>::Call,
             forward_detail::Entry<&Platform::winUsbReadPipe>::Call},
      inner_(inner) {}

}  // namespace tobrelio
