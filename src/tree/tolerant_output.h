// The records of `rscan-tree --tolerant`: a file's lists as a tolerant scan
// gives them (see rscan_scan_tolerant), with the problems it met.
#pragma once

#include <string>
#include <string_view>

#include "rscan/rscan.h"
#include "tree/options.h"

namespace rscan::tree {

// Appends the record of a file scanned tolerantly: in JSON, the lists asked
// for as append_result writes them, then "problems", a list of objects with
// "line", "column", "message", "first_line" and "last_line" (empty for a
// file that is Rust); in text, the lists, then a line
// "  problem: line L, column C: MESSAGE (lines A-B left out)" for each.
void append_tolerant_result(std::string& out, Format format, const Lists& lists, std::string_view path,
                            const rscan_tolerant_result& result);

}  // namespace rscan::tree
