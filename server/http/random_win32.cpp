/*
 * Fills the buffer in pieces, because RtlGenRandom takes its length as a ULONG, which is narrower
 * than size_t in a 64-bit program.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <ntsecapi.h>

#include "random.h"

namespace tobrelio_server {

bool SystemRandom(void *bytes, std::size_t count) {
  unsigned char *out = static_cast<unsigned char *>(bytes);
  while (count > 0) {
    // 100000 bytes are fetched as 65536 and then 34464.
    ULONG chunk = count > 0x10000 ? 0x10000 : static_cast<ULONG>(count);
    if (!RtlGenRandom(out, chunk)) return false;
    out += chunk;
    count -= chunk;
  }
  return true;
}

}  // namespace tobrelio_server
