#include "tree/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tree/tolerant_output.h"

namespace rscan::tree {

namespace {

using Clock = std::chrono::steady_clock;

// A file's read buffer is given back after a file larger than this, so that
// one huge file does not hold its memory for the rest of the run.
constexpr size_t kept_buffer = size_t{16} << 20;
// Likewise for a record's text after it is written.
constexpr size_t kept_record = size_t{256} << 10;

// A growing buffer for a file's text that, unlike std::string, leaves the
// room it grows by uninitialised: each byte is written once, by read().
class ReadBuffer {
 public:
  std::string_view view() const { return {data_.get(), size_}; }
  size_t capacity() const { return capacity_; }

  // Reads the whole file at `path`, expecting about `size_hint` bytes (0:
  // unknown); returns 0 or the errno.
  int read_file(const std::string& path, uint64_t size_hint) {
    size_ = 0;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    // One byte more than expected, so that the end of the file is seen
    // without growing the buffer. Without a size, the room left by earlier
    // files (at least 64 KiB) takes most files whole.
    reserve(size_hint != 0 ? static_cast<size_t>(size_hint) + 1 : size_t{1} << 16);
    int error = 0;
    for (;;) {
      if (size_ == capacity_) reserve(capacity_ * 2);
      const ssize_t got = read(fd, data_.get() + size_, capacity_ - size_);
      if (got > 0) {
        size_ += static_cast<size_t>(got);
      } else if (got == 0) {
        break;
      } else if (errno != EINTR) {
        error = errno;
        break;
      }
    }
    close(fd);
    return error;
  }

  // Gives the memory back.
  void release() {
    data_.reset();
    size_ = capacity_ = 0;
  }

 private:
  void reserve(size_t capacity) {
    if (capacity <= capacity_) return;
    std::unique_ptr<char[]> bigger = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ != 0) std::memcpy(bigger.get(), data_.get(), size_);
    data_ = std::move(bigger);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// What one file gave: its record and whether it is an error record.
struct Record {
  std::string text;
  uint64_t bytes = 0;
  bool error = false;
};

// Scans one file's text tolerantly into `record`: a file with problems is
// not an error record; a limit (too deep, too large) is.
void scan_file_tolerant(std::string_view path, std::string_view text, const RunSettings& settings, Record& record) {
  rscan_tolerant_result* result = rscan_scan_tolerant(text.data(), text.size(), nullptr, 0);
  if (result == nullptr) {
    append_error(record.text, settings.format, path, "scanning the file: out of memory");
  } else if (rscan_tolerant_result_ok(result)) {
    append_tolerant_result(record.text, settings.format, settings.lists, path, *result);
    record.error = false;
  } else {
    append_error(record.text, settings.format, path, rscan_tolerant_result_error_message(result, nullptr));
  }
  rscan_tolerant_result_free(result);
}

// Reads and scans one file into `record`, reusing `buffer` for its text.
void scan_file(const FileEntry& file, const RunSettings& settings, ReadBuffer& buffer, Record& record) {
  record.text.clear();
  record.error = true;
  record.bytes = 0;
  int error = file.error;
  if (error == 0) error = buffer.read_file(file.path, file.size);
  if (error != 0) {
    append_error(record.text, settings.format, file.path, std::string("reading the file: ") + std::strerror(error));
    return;
  }
  const std::string_view text = buffer.view();
  record.bytes = text.size();
  if (const Utf8Check utf8 = check_utf8(text); !utf8.valid) {
    append_error(record.text, settings.format, file.path,
                 "reading the file: not UTF-8 at line " + std::to_string(utf8.line) + ", column " +
                     std::to_string(utf8.column));
  } else if (settings.tolerant) {
    scan_file_tolerant(file.path, text, settings, record);
  } else if (rscan_result* result = rscan_scan(text.data(), text.size(), nullptr, 0); result == nullptr) {
    append_error(record.text, settings.format, file.path, "scanning the file: out of memory");
  } else {
    if (rscan_result_ok(result)) {
      append_result(record.text, settings.format, settings.lists, file.path, *result);
      record.error = false;
    } else {
      append_error(record.text, settings.format, file.path, rscan_result_error(result));
    }
    rscan_result_free(result);
  }
  if (buffer.capacity() > kept_buffer) buffer.release();
}

// The progress line on standard error: files and megabytes done out of the
// total, the rate and the time left. Drawn from half a second into the run,
// at most ten times a second, and erased at the end.
class Progress {
 public:
  Progress(bool enabled, uint64_t files, uint64_t bytes)
      : enabled_(enabled), total_files_(files), total_bytes_(bytes), start_(Clock::now()), next_(start_) {
    next_ += std::chrono::milliseconds(500);
  }
  ~Progress() {
    if (drawn_) write_line("\r\033[K");
  }

  void update(uint64_t files, uint64_t bytes) {
    if (!enabled_) return;
    const Clock::time_point now = Clock::now();
    if (now < next_) return;
    next_ = now + std::chrono::milliseconds(100);
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = static_cast<double>(bytes) / seconds;
    const double left = rate > 0 ? static_cast<double>(total_bytes_ - bytes) / rate : 0;
    char line[160];
    const int length = std::snprintf(line, sizeof line, "\r%llu/%llu files, %.1f/%.1f MB, %.1f MB/s, %.0f s left\033[K",
                                     static_cast<unsigned long long>(files),
                                     static_cast<unsigned long long>(total_files_), static_cast<double>(bytes) / 1e6,
                                     static_cast<double>(total_bytes_) / 1e6, rate / 1e6, left);
    if (length > 0) write_line(std::string_view(line, std::min(static_cast<size_t>(length), sizeof line - 1)));
    drawn_ = true;
  }

 private:
  static void write_line(std::string_view text) {
    // Nothing is to be done when standard error cannot be written.
    [[maybe_unused]] const ssize_t written = ::write(2, text.data(), text.size());
  }

  bool enabled_;
  bool drawn_ = false;
  uint64_t total_files_;
  uint64_t total_bytes_;
  Clock::time_point start_;
  Clock::time_point next_;
};

RunTotals run_alone(const std::vector<FileEntry>& files, const RunSettings& settings, OutputWriter& out,
                    Progress& progress) {
  RunTotals totals;
  ReadBuffer buffer;
  Record record;
  for (const FileEntry& file : files) {
    scan_file(file, settings, buffer, record);
    out.write(record.text);
    ++totals.files;
    totals.bytes += record.bytes;
    totals.errors += record.error;
    progress.update(totals.files, totals.bytes);
  }
  return totals;
}

// Workers take the files in order; file i is started only once fewer than
// `window` records are waiting to be written, which holds memory to the
// window's records and the workers' buffers. The record of file i waits in
// slot i % window. The worker that finishes the next record to be written
// writes it, and every record after it that is ready, so that no thread is
// woken per file: the calling thread only draws the progress line and, when
// nothing has been written for a while, hands what is buffered to the
// reader.
class Pool {
 public:
  Pool(const RunSettings& settings, OutputWriter& out)
      : settings_(settings), out_(out), window_(std::max<size_t>(16, size_t{4} * settings.threads)),
        slots_(window_), ready_(window_, 0) {}

  // Scans the files `produce` gives to its sink, in that order, while it
  // runs on the calling thread.
  RunTotals run(const FileProducer& produce, Progress& progress) {
    std::vector<std::thread> workers;
    workers.reserve(settings_.threads);
    for (unsigned i = 0; i < settings_.threads; ++i) workers.emplace_back([this] { work(); });
    produce([this](FileEntry&& file) {
      std::lock_guard lock(mutex_);
      files_.push_back(std::move(file));
      ++found_;
      if (waiting_for_files_ != 0) file_found_.notify_one();
    });
    {
      std::unique_lock lock(mutex_);
      all_found_ = true;
      file_found_.notify_all();
      size_t seen = written_;
      while (written_ != found_) {
        all_written_.wait_for(lock, std::chrono::milliseconds(100));
        const size_t files = written_;
        const uint64_t bytes = bytes_done_;
        // Nothing written for a tick: what waits in the buffer goes out.
        if (files == seen && !writing_ && out_.pending()) {
          writing_ = true;
          lock.unlock();
          out_.flush();
          lock.lock();
          write_ready(lock);
        }
        seen = files;
        lock.unlock();
        progress.update(files, bytes);
        lock.lock();
      }
    }
    for (std::thread& worker : workers) worker.join();
    return totals_;
  }

 private:
  void work() {
    ReadBuffer buffer;
    Record record;
    for (;;) {
      size_t index = 0;
      FileEntry file;
      {
        std::unique_lock lock(mutex_);
        if (files_.empty() && !all_found_) {
          ++waiting_for_files_;
          file_found_.wait(lock, [&] { return !files_.empty() || all_found_; });
          --waiting_for_files_;
        }
        if (files_.empty()) return;
        file = std::move(files_.front());
        files_.pop_front();
        index = next_++;
        // The earliest file not yet written is always within the window, so
        // the worker holding it never waits here.
        if (index >= written_ + window_) {
          ++waiting_for_room_;
          room_.wait(lock, [&] { return index < written_ + window_; });
          --waiting_for_room_;
        }
      }
      scan_file(file, settings_, buffer, record);
      std::unique_lock lock(mutex_);
      bytes_done_ += record.bytes;
      const size_t slot = index % window_;
      std::swap(slots_[slot], record);
      ready_[slot] = 1;
      if (!writing_) {
        writing_ = true;
        write_ready(lock);
      }
    }
  }

  // Writes the records that are ready, in order, from the next one on. The
  // caller holds `lock` and has set `writing_`, which keeps every other
  // thread from writing; the lock is let go while each record is written,
  // and `writing_` is cleared at the end, under the lock, so that a record
  // made ready meanwhile is always written by someone.
  void write_ready(std::unique_lock<std::mutex>& lock) {
    Record& record = writing_record_;
    for (;;) {
      const size_t slot = written_ % window_;
      if (written_ == found_ || !ready_[slot]) break;
      std::swap(record, slots_[slot]);
      ready_[slot] = 0;
      ++written_;
      ++totals_.files;
      totals_.bytes += record.bytes;
      totals_.errors += record.error;
      if (waiting_for_room_ != 0) room_.notify_all();
      lock.unlock();
      out_.write(record.text);
      // The written record's text goes back to a worker as its next
      // record's; one that grew large gives its memory back first, so that
      // the window does not come to hold the largest records of the run.
      if (record.text.capacity() > kept_record) std::string().swap(record.text);
      lock.lock();
    }
    writing_ = false;
    if (all_found_ && written_ == found_) all_written_.notify_one();
  }

  const RunSettings& settings_;
  OutputWriter& out_;
  const size_t window_;
  std::mutex mutex_;
  // The files found and not yet taken by a worker, how many were found in
  // all, and whether the search has ended.
  std::deque<FileEntry> files_;
  size_t found_ = 0;
  bool all_found_ = false;
  size_t waiting_for_files_ = 0;
  std::condition_variable file_found_;
  std::condition_variable room_;
  std::condition_variable all_written_;
  std::vector<Record> slots_;
  std::vector<char> ready_;
  // The record being written, whose buffer is kept for the next.
  Record writing_record_;
  size_t next_ = 0;
  size_t written_ = 0;
  size_t waiting_for_room_ = 0;
  bool writing_ = false;
  uint64_t bytes_done_ = 0;
  RunTotals totals_;
};

}  // namespace

RunTotals run_scan(const std::vector<FileEntry>& files, const RunSettings& settings, OutputWriter& out) {
  uint64_t total_bytes = 0;
  for (const FileEntry& file : files) total_bytes += file.size;
  Progress progress(settings.progress, files.size(), total_bytes);
  if (settings.threads <= 1 || files.size() <= 1) return run_alone(files, settings, out, progress);
  Pool pool(settings, out);
  return pool.run(
      [&](const FileSink& sink) {
        for (const FileEntry& file : files) sink(FileEntry(file));
      },
      progress);
}

RunTotals run_scan_while_found(const FileProducer& produce, const RunSettings& settings, OutputWriter& out) {
  // No progress line: the total is not known until the search ends.
  Progress progress(false, 0, 0);
  if (settings.threads <= 1) {
    RunTotals totals;
    ReadBuffer buffer;
    Record record;
    produce([&](FileEntry&& file) {
      scan_file(file, settings, buffer, record);
      out.write(record.text);
      ++totals.files;
      totals.bytes += record.bytes;
      totals.errors += record.error;
    });
    return totals;
  }
  Pool pool(settings, out);
  return pool.run(produce, progress);
}

}  // namespace rscan::tree
