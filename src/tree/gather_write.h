// Writing several texts to a descriptor in order with as few calls as the
// kernel allows, without copying them together first.
#pragma once

#include <cstddef>
#include <string_view>

namespace rscan::tree {

// Writes `head`, then `texts[0]` to `texts[count - 1]`, to `fd` with
// gathering writes (`writev`), going on after a short write from the byte
// where it stopped and after EINTR. 0 once everything is written, else the
// errno of the write that failed.
int write_gathered(int fd, std::string_view head, const std::string_view* texts, size_t count);

}  // namespace rscan::tree
