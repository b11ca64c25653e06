// The functions of the data map over the boards: checks 2 to 4 of a request
// (see modbus.h) and the board calls, one handler per function code.
#pragma once

#include <cstdint>
#include <vector>

#include "board_access.h"
#include "pdu.h"

namespace tobrelio_server {

Outcome ReadBits(BoardAccess &boards, Pdu request, std::vector<std::uint8_t> &out);  // 1, 2
Outcome ReadHoldingRegisters(BoardAccess &boards, Pdu request, std::vector<std::uint8_t> &out);
Outcome ReadInputRegisters(BoardAccess &boards, Pdu request, std::vector<std::uint8_t> &out);
Outcome WriteSingleCoil(BoardAccess &boards, Pdu request, std::vector<std::uint8_t> &out);
Outcome WriteSingleRegister(BoardAccess &boards, Pdu request, std::vector<std::uint8_t> &out);
Outcome WriteMultipleCoils(BoardAccess &boards, Pdu request, std::vector<std::uint8_t> &out);
Outcome WriteMultipleRegisters(BoardAccess &boards, Pdu request, std::vector<std::uint8_t> &out);

}  // namespace tobrelio_server
