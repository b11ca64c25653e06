// The Win32 error codes that the core, the simulated platform and the board
// tool speak of, with the values of winerror.h. The Windows layer checks each
// one against the Windows headers at compile time (win/win_platform.cpp).
#pragma once

#include <cstdint>

namespace tobrelio::err {

constexpr std::uint32_t FileNotFound = 2;           // ERROR_FILE_NOT_FOUND
constexpr std::uint32_t AccessDenied = 5;           // ERROR_ACCESS_DENIED
constexpr std::uint32_t InvalidHandle = 6;          // ERROR_INVALID_HANDLE
constexpr std::uint32_t NotEnoughMemory = 8;        // ERROR_NOT_ENOUGH_MEMORY
constexpr std::uint32_t GenFailure = 31;            // ERROR_GEN_FAILURE
constexpr std::uint32_t SharingViolation = 32;      // ERROR_SHARING_VIOLATION
constexpr std::uint32_t InvalidParameter = 87;      // ERROR_INVALID_PARAMETER
constexpr std::uint32_t SemTimeout = 121;           // ERROR_SEM_TIMEOUT
constexpr std::uint32_t InsufficientBuffer = 122;   // ERROR_INSUFFICIENT_BUFFER
constexpr std::uint32_t NoMoreItems = 259;          // ERROR_NO_MORE_ITEMS
constexpr std::uint32_t DeviceNotConnected = 1167;  // ERROR_DEVICE_NOT_CONNECTED
constexpr std::uint32_t InvalidUserBuffer = 1784;   // ERROR_INVALID_USER_BUFFER

}  // namespace tobrelio::err
