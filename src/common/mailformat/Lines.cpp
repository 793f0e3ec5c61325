/*
 * Serves whole lines from a block source. Next takes buf_ up to each LF; with no LF left it
 * carries the partial line over and reads another block. It retries on EINTR and records errno
 * when a read fails.
 */
#include "common/mailformat/Lines.h"

#include <cerrno>

namespace mailformat {

bool LineReader::Next(std::string& line) {
  line.clear();
  for (;;) {
    const size_t lf = buf_.find('\n', pos_);
    if (lf != std::string::npos) {
      line.append(buf_, pos_, lf + 1 - pos_);
      pos_ = lf + 1;
      return true;
    }
    line.append(buf_, pos_, std::string::npos);
    buf_.clear();
    pos_ = 0;
    if (eof_) return !line.empty();
    char chunk[kBlock];
    const long r = source_(chunk, sizeof chunk);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      eof_ = true;
      if (r < 0) failed_ = errno;
      continue;
    }
    buf_.assign(chunk, static_cast<size_t>(r));
  }
}

}  // namespace mailformat
