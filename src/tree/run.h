// The scan of a run's files on worker threads, written in order.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "tree/options.h"
#include "tree/output.h"
#include "tree/walk.h"

namespace rscan::tree {

struct RunSettings {
  Format format = Format::json;
  Lists lists;
  // At least 1. With 1, the calling thread scans and writes by itself.
  unsigned threads = 1;
  // Draw a progress line on standard error (a terminal) once the run has
  // lasted half a second.
  bool progress = false;
  // Files larger than this get an error record without being read.
  uint64_t max_filesize = uint64_t{64} << 20;
  // At most this many files are between being found and being written
  // (each may hold its directory open).
  size_t max_files_in_flight = 4096;
  // Scan with rscan_scan_tolerant.
  bool tolerant = false;
};

struct RunTotals {
  uint64_t files = 0;
  uint64_t bytes = 0;
  // Files that could not be read or scanned.
  uint64_t errors = 0;
};

// Gives each file to be scanned to the sink, in the order of the records.
using FileProducer = std::function<void(const FileSink&)>;

// Reads and scans each file once and writes its record to `out`, in the
// order of `files`, each as soon as the ones before it are written. The
// files are let go as they are scanned.
RunTotals run_scan(std::vector<FileEntry>&& files, const RunSettings& settings, OutputWriter& out);

// The same for files that `produce` finds while the scan goes on (the walk
// of one directory), the records in the order it gives them; the first files
// are scanned before the last are found. The sink answers false once output
// can no longer be written, and the producer then stops.
RunTotals run_scan_while_found(const FileProducer& produce, const RunSettings& settings, OutputWriter& out);

}  // namespace rscan::tree
