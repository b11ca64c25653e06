// Function 43, MEI type 14: read device identification, the basic objects
// (vendor name, product code, version), by stream (codes 1 to 3) or one at a
// time (code 4).
#pragma once

#include <cstdint>
#include <vector>

#include "pdu.h"

namespace tobrelio_server {

Outcome ReadDeviceIdentification(Pdu request, std::vector<std::uint8_t> &out);

}  // namespace tobrelio_server
