// One owner per platform resource: each type releases what it holds when it
// goes out of scope, through the platform table. Declare them in the order of
// acquisition; C++ destroys them in reverse, which is the order the platform
// wants (a session before its file handle, a device information list before
// the detail block taken from it).
#pragma once

#include "platform.h"

namespace tobrelio {

// A device information list; SetupAPI marks a failed one INVALID_HANDLE_VALUE.
class DeviceInfoList {
 public:
  DeviceInfoList(const Platform &platform, DevInfoList list) : platform_(platform), list_(list) {}
  ~DeviceInfoList() {
    if (valid()) platform_.setupDiDestroyDeviceInfoList(platform_.context, list_);
  }
  DeviceInfoList(const DeviceInfoList &) = delete;
  DeviceInfoList &operator=(const DeviceInfoList &) = delete;

  bool valid() const { return list_ != InvalidHandle() && list_ != nullptr; }
  DevInfoList get() const { return list_; }

 private:
  const Platform &platform_;
  DevInfoList list_;
};

// A block from the local allocator.
class LocalBlock {
 public:
  explicit LocalBlock(const Platform &platform) : platform_(platform) {}
  ~LocalBlock() {
    if (block_ != nullptr) platform_.localFree(platform_.context, block_);
  }
  LocalBlock(const LocalBlock &) = delete;
  LocalBlock &operator=(const LocalBlock &) = delete;

  void *allocate(std::size_t bytes) {
    return block_ = platform_.localAlloc(platform_.context, win::LmemFixed, bytes);
  }
  void *get() const { return block_; }

 private:
  const Platform &platform_;
  void *block_ = nullptr;
};

// A file handle from CreateFileW, which marks failure INVALID_HANDLE_VALUE.
class FileHandle {
 public:
  FileHandle(const Platform &platform, Handle handle) : platform_(platform), handle_(handle) {}
  ~FileHandle() {
    if (valid()) platform_.closeHandle(platform_.context, handle_);
  }
  FileHandle(const FileHandle &) = delete;
  FileHandle &operator=(const FileHandle &) = delete;

  bool valid() const { return handle_ != InvalidHandle() && handle_ != nullptr; }
  Handle get() const { return handle_; }
  // Hands the handle to a new owner.
  Handle release() {
    Handle handle = handle_;
    handle_ = InvalidHandle();
    return handle;
  }

 private:
  const Platform &platform_;
  Handle handle_;
};

// A WinUSB session; null when none was started.
class UsbSession {
 public:
  explicit UsbSession(const Platform &platform) : platform_(platform) {}
  ~UsbSession() {
    if (session_ != nullptr) platform_.winUsbFree(platform_.context, session_);
  }
  UsbSession(const UsbSession &) = delete;
  UsbSession &operator=(const UsbSession &) = delete;

  // WinUsb_Initialize on `device`; false when no session was started.
  bool start(const FileHandle &device) {
    UsbHandle session = nullptr;
    if (!platform_.winUsbInitialize(platform_.context, device.get(), &session)) return false;
    session_ = session;
    return true;
  }
  UsbHandle get() const { return session_; }
  UsbHandle release() {
    UsbHandle session = session_;
    session_ = nullptr;
    return session;
  }

 private:
  const Platform &platform_;
  UsbHandle session_ = nullptr;
};

}  // namespace tobrelio
