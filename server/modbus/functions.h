// The Modbus functions the server answers, their exception codes and limits,
// and the sizes of the tables of the data map.
#pragma once

#include <cstdint>

#include "board_call.h"

namespace tobrelio_server {

namespace modbus {

enum Function : std::uint8_t {
  ReadCoils = 1,
  ReadDiscreteInputs = 2,
  ReadHoldingRegisters = 3,
  ReadInputRegisters = 4,
  WriteSingleCoil = 5,
  WriteSingleRegister = 6,
  WriteMultipleCoils = 15,
  WriteMultipleRegisters = 16,
  EncapsulatedInterface = 43,
};
constexpr std::uint8_t ExceptionFlag = 0x80;
constexpr std::uint8_t MeiReadDeviceId = 14;

enum Exception : std::uint8_t {
  IllegalFunction = 0x01,
  IllegalDataAddress = 0x02,
  IllegalDataValue = 0x03,
  GatewayTargetFailed = 0x0B,  // a board addressed is not open and answering, or failed
};

// Quantity limits of one request.
constexpr unsigned MaxReadBits = 2000;
constexpr unsigned MaxReadRegisters = 125;
constexpr unsigned MaxWriteBits = 1968;
constexpr unsigned MaxWriteRegisters = 123;
constexpr std::uint16_t CoilOn = 0xFF00;
constexpr std::uint16_t CoilOff = 0x0000;

}  // namespace modbus

// Sizes of the tables of the data map.
constexpr unsigned LinesPerBoard = 8;
constexpr unsigned BitAddresses = ServedBoards * LinesPerBoard;  // coils, discrete inputs
constexpr unsigned HoldingRegisters = ServedBoards;
constexpr unsigned StateRegisterBase = ServedBoards;  // input registers 16 to 31
constexpr unsigned InputRegisters = 2 * ServedBoards;

}  // namespace tobrelio_server
