// What the library's entry points share beyond the public header: the
// result of a scan that ran out of memory, for interfaces other than
// rscan_scan that must answer the same way.
#pragma once

#include <cstddef>
#include <string_view>

#include "rscan/rscan.h"

namespace rscan::capi {

// A result of kind RSCAN_ERROR_OUT_OF_MEMORY for an allocation of `size`
// bytes (0 when unknown), or NULL when not even that can be had.
rscan_result* out_of_memory_result(size_t size) noexcept;

// A result that is not ok, for a scan that failed with the scan layer's
// message `message`, worded and classed as rscan_scan_ranges words and
// classes it. Throws std::bad_alloc when memory runs out.
rscan_result* scan_error_result(std::string_view message);

}  // namespace rscan::capi
