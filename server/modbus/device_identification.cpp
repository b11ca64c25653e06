#include "device_identification.h"

#include <cstring>

#include "functions.h"
#include "tobrelio_version.h"

namespace tobrelio_server {
namespace {

#define TOBRELIO_SERVER_STR2(x) #x
#define TOBRELIO_SERVER_STR(x) TOBRELIO_SERVER_STR2(x)

// Object ids 0 to 2 are the basic identification, which every device must
// give; ours has no regular or extended objects.
const char *const basicObjects[] = {
    "tobrelio",
    "tobrelio-server",
    TOBRELIO_SERVER_STR(TOBRELIO_VERSION_MAJOR) "." TOBRELIO_SERVER_STR(
        TOBRELIO_VERSION_MINOR) "." TOBRELIO_SERVER_STR(TOBRELIO_VERSION_PATCH),
};
constexpr std::uint8_t objectCount = sizeof basicObjects / sizeof basicObjects[0];

enum Code : std::uint8_t { BasicStream = 1, OneObject = 4 };
// Basic identification, by stream and by single object.
constexpr std::uint8_t conformityLevel = 0x81;

void AppendObject(std::vector<std::uint8_t> &out, std::uint8_t id) {
  const std::size_t length = std::strlen(basicObjects[id]);
  out.push_back(id);
  out.push_back(static_cast<std::uint8_t>(length));
  out.insert(out.end(), basicObjects[id], basicObjects[id] + length);
}

}  // namespace

Outcome ReadDeviceIdentification(Pdu request, std::vector<std::uint8_t> &out) {
  // Function code, MEI type, read device id code, object id. A wrong MEI type
  // or read device id code is a bad value (03); an unknown object asked for
  // alone is a bad address (02).
  if (request.size != 4 || request.bytes[1] != modbus::MeiReadDeviceId) return modbus::IllegalDataValue;
  const std::uint8_t code = request.bytes[2];
  std::uint8_t first = request.bytes[3];
  if (code < BasicStream || code > OneObject) return modbus::IllegalDataValue;
  if (code == OneObject && first >= objectCount) return modbus::IllegalDataAddress;
  // A stream that starts at an unknown object starts again at the first; a
  // stream of a level above ours (regular, extended) gives what we have.
  if (first >= objectCount) first = 0;
  const std::uint8_t last = code == OneObject ? first : objectCount - 1;

  out.push_back(modbus::MeiReadDeviceId);
  out.push_back(code);
  out.push_back(conformityLevel);
  out.push_back(0x00);  // no more follows: every object fits in one response
  out.push_back(0x00);  // next object id, 0 when none follows
  out.push_back(static_cast<std::uint8_t>(last - first + 1));
  for (std::uint8_t id = first; id <= last; ++id) AppendObject(out, id);
  return Handled;
}

}  // namespace tobrelio_server
