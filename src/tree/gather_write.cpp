#include "tree/gather_write.h"

#include <sys/uio.h>

#include <cerrno>

namespace rscan::tree {

int write_gathered(int fd, std::string_view head, const std::string_view* texts, size_t count) {
  // At most this many parts go in one call (well below IOV_MAX).
  constexpr size_t most = 256;
  iovec parts[most];
  // What is left of the part a write stopped in, and the first text not
  // yet begun.
  std::string_view pending = head;
  size_t next = 0;
  for (;;) {
    size_t used = 0;
    if (!pending.empty()) parts[used++] = {const_cast<char*>(pending.data()), pending.size()};
    size_t last = next;
    for (; last < count && used < most; ++last) {
      if (!texts[last].empty()) parts[used++] = {const_cast<char*>(texts[last].data()), texts[last].size()};
    }
    if (used == 0) return 0;
    const ssize_t written = ::writev(fd, parts, static_cast<int>(used));
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    size_t done = static_cast<size_t>(written);
    if (done < pending.size()) {
      pending.remove_prefix(done);
      continue;
    }
    done -= pending.size();
    pending = {};
    while (next < count && done >= texts[next].size()) done -= texts[next++].size();
    if (next < count && done != 0) pending = texts[next++].substr(done);
  }
}

}  // namespace rscan::tree
