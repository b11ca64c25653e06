/*
 * Writes text and flushes it straight away, flushing even after a short write.
 */
#include "tobrelio_common/console_log.h"

namespace tobrelio::common {

bool WriteAll(std::FILE *stream, const std::string &text) {
  bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  return std::fflush(stream) == 0 && written;
}

}  // namespace tobrelio::common
