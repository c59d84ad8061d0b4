#include "tree/run.h"

#include "tree/symbol_output.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "tree/open_file.h"
#include "tree/tolerant_output.h"

namespace rscan::tree {

namespace {

using Clock = std::chrono::steady_clock;

// A file's read buffer is given back after a file larger than this, so that
// one huge file does not hold its memory for the rest of the run.
constexpr size_t kept_buffer = size_t{1} << 20;
// Likewise for a record's text after it is written.
constexpr size_t kept_record = size_t{256} << 10;
// The written records' buffers kept for a worker's next records: one batch.
constexpr size_t kept_spares = 16;
// At most this many records are written in one go.
constexpr size_t max_run = 256;
// The paths of scanned files that wait for the walking thread, which made
// them, to free them.
constexpr size_t kept_paths = 1024;

// The files found and not yet taken, oldest first: a ring that grows by
// doubling, so that handing files from the walking thread to the workers
// frees no memory on a thread other than the one that allocated it (a
// deque's blocks would be freed by whoever takes their last file).
class FileQueue {
 public:
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  FileEntry& front() { return ring_[head_]; }
  void pop_front() {
    ring_[head_] = FileEntry();
    head_ = (head_ + 1) % ring_.size();
    --size_;
  }
  // Makes room for `count` more files, so that pushing them cannot fail
  // half-way. Throws std::bad_alloc when the memory cannot be had.
  void make_room(size_t count) {
    if (size_ + count > ring_.size()) grow(size_ + count);
  }
  void push_back(FileEntry&& file) {
    make_room(1);
    ring_[(head_ + size_) % ring_.size()] = std::move(file);
    ++size_;
  }

 private:
  void grow(size_t least) {
    std::vector<FileEntry> bigger(std::max<size_t>({64, 2 * ring_.size(), least}));
    for (size_t i = 0; i < size_; ++i) bigger[i] = std::move(ring_[(head_ + i) % ring_.size()]);
    ring_.swap(bigger);
    head_ = 0;
  }

  std::vector<FileEntry> ring_;
  size_t head_ = 0;
  size_t size_ = 0;
};

// What one file gave: its record and whether it is an error record.
struct Record {
  std::string text;
  uint64_t bytes = 0;
  bool error = false;
  // The worker that made it, to which its buffer goes back once written.
  unsigned owner = 0;
};

// A file's text that is not UTF-8 is told where, as a reading error.
void append_not_utf8(Record& record, const RunSettings& settings, const FileEntry& file, uint64_t line,
                     uint64_t column) {
  append_error(record.text, settings.format, file.path,
               "reading the file: not UTF-8 at line " + std::to_string(line) + ", column " + std::to_string(column),
               ErrorFacts{error_kind_name(RSCAN_ERROR_NOT_UTF8), line, column});
}

// Scans one file's text tolerantly into `record`: a file with problems is
// not an error record; a limit (not UTF-8, too deep, too large) is.
void scan_text_tolerant(const FileEntry& file, const RunSettings& settings, std::string_view text,
                        Record& record) {
  rscan_tolerant_result* result = rscan_scan_tolerant(text.data(), text.size(), nullptr, 0);
  if (result == nullptr) {
    append_error(record.text, settings.format, file.path, "scanning the file: out of memory",
                 ErrorFacts{error_kind_name(RSCAN_ERROR_OUT_OF_MEMORY), 0, 0});
    return;
  }
  // The result is freed however the record's text is written.
  std::unique_ptr<rscan_tolerant_result, void (*)(rscan_tolerant_result*)> owned(result,
                                                                                  rscan_tolerant_result_free);
  if (rscan_tolerant_result_ok(result)) {
    append_tolerant_result(record.text, settings.format, settings.lists, file.path, *result);
    record.error = false;
    return;
  }
  const int kind = rscan_tolerant_result_error_kind(result);
  if (kind == RSCAN_ERROR_NOT_UTF8) {
    const Utf8Check utf8 = check_utf8(text);
    append_not_utf8(record, settings, file, utf8.line, utf8.column);
    return;
  }
  size_t length = 0;
  const char* message = rscan_tolerant_result_error_message(result, &length);
  append_error(record.text, settings.format, file.path, std::string_view(message, length),
               ErrorFacts{error_kind_name(kind), 0, 0});
}

void scan_text(const FileEntry& file, const RunSettings& settings, std::string_view text, Record& record) {
  record.bytes = text.size();
  if (uses_symbols(settings.format, settings.lists)) {
    // The library checks the text once, and says where it is not UTF-8.
    record.error =
        !append_symbol_record(record.text, settings.format, settings.lists, file.path, text, settings.tolerant);
    return;
  }
  if (settings.tolerant) {
    scan_text_tolerant(file, settings, text, record);
    return;
  }
  rscan_result* result = rscan_scan(text.data(), text.size(), nullptr, 0);
  if (result == nullptr) {
    append_error(record.text, settings.format, file.path, "scanning the file: out of memory",
                 ErrorFacts{error_kind_name(RSCAN_ERROR_OUT_OF_MEMORY), 0, 0});
    return;
  }
  // The result is freed however the record's text is written.
  std::unique_ptr<rscan_result, void (*)(rscan_result*)> owned(result, rscan_result_free);
  if (rscan_result_ok(result)) {
    append_result(record.text, settings.format, settings.lists, file.path, *result);
    record.error = false;
  } else if (rscan_result_error_kind(result) == RSCAN_ERROR_NOT_UTF8) {
    // The library checks the text once; a file is told where.
    append_not_utf8(record, settings, file, rscan_result_error_line(result), rscan_result_error_column(result));
  } else {
    append_scan_error(record.text, settings.format, file.path, *result);
  }
}

// Reads and scans one file into `record`, reusing `buffer` for its text.
// Memory running out gives the file an error record; the run goes on.
void scan_file(const FileEntry& file, const RunSettings& settings, ReadBuffer& buffer, Record& record) {
  record.text.clear();
  record.error = true;
  record.bytes = 0;
  try {
    if (const std::string why = buffer.read(file, settings.max_filesize); !why.empty()) {
      append_error(record.text, settings.format, file.path, "reading the file: " + why);
    } else {
      scan_text(file, settings, buffer.view(), record);
    }
  } catch (const std::bad_alloc&) {
    record.error = true;
    buffer.release();
    std::string().swap(record.text);
    try {
      append_error(record.text, settings.format, file.path, "scanning the file: out of memory");
    } catch (const std::bad_alloc&) {
      // Not even the error record fits: the file is counted as an error.
      std::string().swap(record.text);
    }
  }
  if (buffer.capacity() > kept_buffer) buffer.release();
}

// The progress line on standard error: files and megabytes done (out of
// the total when it is known), the rate and the time left. Drawn from half
// a second into the run, at most ten times a second, and erased at the end.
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
    char line[160];
    int length = 0;
    if (total_files_ == 0) {
      length = std::snprintf(line, sizeof line, "\r%llu files, %.1f MB, %.1f MB/s\033[K",
                             static_cast<unsigned long long>(files), static_cast<double>(bytes) / 1e6, rate / 1e6);
    } else {
      const double left = rate > 0 ? static_cast<double>(total_bytes_ - bytes) / rate : 0;
      length = std::snprintf(line, sizeof line, "\r%llu/%llu files, %.1f/%.1f MB, %.1f MB/s, %.0f s left\033[K",
                             static_cast<unsigned long long>(files), static_cast<unsigned long long>(total_files_),
                             static_cast<double>(bytes) / 1e6, static_cast<double>(total_bytes_) / 1e6, rate / 1e6,
                             left);
    }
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

// One thread alone: each file read, scanned and written in turn.
class Alone {
 public:
  Alone(const RunSettings& settings, OutputWriter& out, Progress& progress)
      : settings_(settings), out_(out), progress_(progress) {}

  bool take(const FileEntry& file) {
    if (stop_requested() != 0) return false;
    scan_file(file, settings_, buffer_, record_);
    out_.write(record_.text);
    if (record_.text.capacity() > kept_record) std::string().swap(record_.text);
    ++totals_.files;
    totals_.bytes += record_.bytes;
    totals_.errors += record_.error;
    progress_.update(totals_.files, totals_.bytes);
    return out_.error() == 0;
  }
  RunTotals totals() const { return totals_; }

 private:
  const RunSettings& settings_;
  OutputWriter& out_;
  Progress& progress_;
  ReadBuffer buffer_;
  Record record_;
  RunTotals totals_;
};

// Workers take the files in order, as they are found, and scan them. The
// record of file i waits in slot i % slots until the records before it are
// written; the worker that finishes the next record to be written writes
// it, and every record after it that is ready, so that no thread is woken
// per file. What waits is bounded twice: in files (the producer waits while
// `slots` files are found and not written, since each may hold its
// directory open) and in bytes (a worker does not start a file while the
// finished records waiting hold more than `window_bytes`, unless it is the
// next to be written, which therefore never waits). A large file thus
// holds back at most that many bytes of other records, not a few files.
// The calling thread finds the files, scanning a batch itself whenever the
// workers have plenty queued, then draws the progress line and
// flushes output that has waited. Once output cannot be written, everyone
// stops.
class Pool {
 public:
  Pool(const RunSettings& settings, OutputWriter& out)
      : settings_(settings),
        out_(out),
        slots_count_(std::max<size_t>(16, settings.max_files_in_flight)),
        window_bytes_(std::max<size_t>(size_t{16} << 20, (size_t{2} << 20) * settings.threads)),
        slots_(slots_count_),
        ready_(slots_count_, 0),
        spares_(settings.threads) {
    for (std::vector<std::string>& spares : spares_) spares.reserve(kept_spares);
    run_texts_.reserve(max_run);
    spent_paths_.reserve(kept_paths);
  }

  RunTotals run(const FileProducer& produce, Progress& progress) {
    scan_all(produce, progress);
    return totals_;
  }

 private:
  // Runs the workers while `produce` finds the files; whatever ends it
  // (the end of the files, output that fails, memory that runs out in the
  // producer), the workers are stopped and joined before it returns.
  void scan_all(const FileProducer& produce, Progress& progress) {
    std::vector<std::thread> workers;
    workers.reserve(settings_.threads);
    struct Joiner {
      Pool& pool;
      std::vector<std::thread>& workers;
      // Workers start no more files; those scanning finish, and every
      // record ready in order is written.
      ~Joiner() {
        {
          std::lock_guard lock(pool.mutex_);
          pool.all_found_ = true;
          pool.draining_ = true;
        }
        pool.file_found_.notify_all();
        pool.room_.notify_all();
        for (std::thread& worker : workers) {
          if (worker.joinable()) worker.join();
        }
        std::unique_lock lock(pool.mutex_);
        if (!pool.writing_) {
          pool.writing_ = true;
          // Every worker has ended: there is no one to wake.
          static_cast<void>(pool.write_ready(lock));
        }
      }
    } joiner{*this, workers};
    // The calling thread is one of the run's threads: it walks, and scans
    // a batch itself whenever the workers have plenty queued, so that N
    // threads keep N cores busy and none waits behind the walk.
    const unsigned helper = settings_.threads - 1;
    for (unsigned i = 0; i < helper; ++i) workers.emplace_back([this, i] { work(i); });
    Scanner scanner(helper);
    const size_t help_mark = size_t{64} * settings_.threads;
    // The files found are handed over a few at a time, at once when the
    // workers are running short of them.
    std::vector<FileEntry> found;
    // The paths of files scanned, taken back from the workers to be freed
    // on this thread, which allocated them.
    std::vector<std::string> spent;
    spent.reserve(kept_paths);
    const auto hand_over = [&] {
      std::unique_lock lock(mutex_);
      // Short of room, the walking thread scans what is queued, and waits
      // only when it can take nothing.
      while (found_ + found.size() > written_ + slots_count_ && !stopped_ && !files_.empty()) {
        lock.unlock();
        const bool scanned = scan_batch(scanner, false);
        lock.lock();
        if (!scanned) break;
      }
      if (found_ + found.size() > written_ + slots_count_ && !stopped_) {
        ++waiting_for_room_;
        room_.wait(lock, [&] {
          return found_ + found.size() <= written_ + slots_count_ || stopped_ || stop_requested() != 0;
        });
        --waiting_for_room_;
      }
      if (stopped_ || stop_requested() != 0) return false;
      files_.make_room(found.size());
      for (FileEntry& file : found) files_.push_back(std::move(file));
      found_ += found.size();
      queued_.store(files_.size(), std::memory_order_relaxed);
      found.clear();
      // One worker woken per batch a worker takes, not all for every
      // hand-over; woken once the lock is let go, so that it does not
      // wake only to wait for the lock.
      const bool wake = waiting_for_files_ != 0;
      const bool wake_all = files_.size() > 16;
      spent.swap(spent_paths_);
      lock.unlock();
      if (wake) {
        if (wake_all) {
          file_found_.notify_all();
        } else {
          file_found_.notify_one();
        }
      }
      spent.clear();
      return true;
    };
    const size_t batch = std::min<size_t>(64, slots_count_ / 2);
    const size_t least_batch = std::min<size_t>(8, batch);
    produce([&](FileEntry&& file) {
      if (stop_requested() != 0) return false;
      found.push_back(std::move(file));
      // Never fewer than a few at a time, even when the workers run short:
      // a walk that handed over each file alone would spend more on the
      // lock than on finding the file, and fall further behind.
      if (found.size() < least_batch ||
          (found.size() < batch && queued_.load(std::memory_order_relaxed) >= 2 * settings_.threads)) {
        return true;
      }
      if (!hand_over()) return false;
      // While the workers have plenty queued, this thread scans too.
      while (queued_.load(std::memory_order_relaxed) >= help_mark && scan_batch(scanner, false)) {
      }
      return true;
    });
    if (!found.empty()) hand_over();
    {
      std::lock_guard lock(mutex_);
      all_found_ = true;
    }
    file_found_.notify_all();
    // The files left are scanned here too.
    while (scan_batch(scanner, false)) {
    }
    {
      std::unique_lock lock(mutex_);
      size_t seen = written_;
      while (written_ != found_ && !stopped_ && stop_requested() == 0) {
        all_written_.wait_for(lock, std::chrono::milliseconds(100));
        const size_t files = written_;
        const uint64_t bytes = bytes_done_;
        // Nothing written for a tick: what waits in the buffer goes out.
        if (files == seen && !writing_ && out_.pending()) {
          writing_ = true;
          lock.unlock();
          out_.flush();
          lock.lock();
          wake(write_ready(lock));
        }
        seen = files;
        lock.unlock();
        progress.update(files, bytes);
        lock.lock();
      }
    }
  }

  // What a thread that scans keeps from one batch to the next.
  struct Scanner {
    explicit Scanner(unsigned id) : me(id) {}
    unsigned me;
    ReadBuffer buffer;
    std::vector<Record> records;
    // A few files taken at once, in order, when many wait, which spares
    // the lock a trip per file.
    std::vector<FileEntry> batch;
  };

  void work(unsigned me) {
    Scanner scanner(me);
    while (scan_batch(scanner, true)) {
    }
  }

  // Takes a batch of files, scans them and hands their records back. A
  // worker (`wait`) waits for files and for room in the window; the walking
  // thread, which helps while the workers have plenty queued, never waits
  // for either. False when nothing was taken and there is nothing more to
  // wait for.
  bool scan_batch(Scanner& scanner, bool wait) {
    std::vector<FileEntry>& batch = scanner.batch;
    std::vector<Record>& records = scanner.records;
    size_t first = 0;
    bool wake_another = false;
    {
      std::unique_lock lock(mutex_);
      if (wait && files_.empty() && !all_found_ && !stopped_) {
        ++waiting_for_files_;
        file_found_.wait(lock, [&] { return !files_.empty() || all_found_ || stopped_ || draining_; });
        --waiting_for_files_;
      }
      if (stop_requested() != 0) {
        // Whoever waits for room is told: no record may come to free it.
        room_.notify_all();
        return false;
      }
      if (files_.empty() || stopped_ || draining_) return false;
      if (!wait && next_ != written_ && waiting_bytes_ >= window_bytes_) return false;
      const size_t take = std::clamp<size_t>(files_.size() / settings_.threads, 1, 16);
      queued_.store(files_.size() - take, std::memory_order_relaxed);
      first = next_;
      for (size_t i = 0; i < take; ++i) {
        batch.push_back(std::move(files_.front()));
        files_.pop_front();
      }
      next_ += take;
      // Files left for others: one more worker is woken (once the lock is
      // let go), and so on.
      wake_another = !files_.empty() && waiting_for_files_ != 0;
      if (!wait_for_room(lock, first)) {
        batch.clear();
        return false;
      }
    }
    if (wake_another) file_found_.notify_one();
    // The batch is scanned, then its records are handed over together;
    // the first record waits for the others at most a batch's work.
    if (records.size() < batch.size()) records.resize(batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
      scan_file(batch[i], settings_, scanner.buffer, records[i]);
      // The file's directory is let go before the record waits.
      batch[i].directory_fd.reset();
      batch[i].directory.reset();
    }
    std::unique_lock lock(mutex_);
    // Its path goes back to the walking thread, which made it, while there
    // is room (without allocating); else it is freed here.
    for (FileEntry& file : batch) {
      if (spent_paths_.size() < spent_paths_.capacity()) spent_paths_.push_back(std::move(file.path));
    }
    for (size_t i = 0; i < batch.size(); ++i) {
      bytes_done_ += records[i].bytes;
      waiting_bytes_ += records[i].text.size();
      const size_t slot = (first + i) % slots_count_;
      records[i].owner = scanner.me;
      std::swap(slots_[slot], records[i]);
      ready_[slot] = 1;
    }
    // The buffers of this thread's records that were written come back
    // for its next records: memory is freed, if ever, by the thread that
    // allocated it, which spares the allocator's locks.
    std::vector<std::string>& spares = spares_[scanner.me];
    for (size_t i = 0; i < batch.size() && !spares.empty(); ++i) {
      records[i].text.swap(spares.back());
      spares.pop_back();
    }
    Wakes wakes;
    if (!writing_) {
      writing_ = true;
      wakes = write_ready(lock);
    }
    lock.unlock();
    wake(wakes);
    batch.clear();
    return true;
  }

  // Whom a writer is to wake once it lets the lock go: the threads waiting
  // for room, and the one waiting for the last record.
  struct Wakes {
    bool room = false;
    bool all_written = false;
  };
  void wake(const Wakes& wakes) {
    if (wakes.room) room_.notify_all();
    if (wakes.all_written) all_written_.notify_one();
  }

  // Waits, holding `lock`, until file `index` may start: it is the next to
  // be written, or the records waiting leave room. False once the run has
  // stopped.
  bool wait_for_room(std::unique_lock<std::mutex>& lock, size_t index) {
    if (index != written_ && waiting_bytes_ >= window_bytes_ && !stopped_) {
      ++waiting_for_room_;
      room_.wait(lock, [&] { return index == written_ || waiting_bytes_ < window_bytes_ || stopped_ || draining_; });
      --waiting_for_room_;
    }
    return !stopped_;
  }

  // Writes the records that are ready, in order, from the next one on. The
  // caller holds `lock` and has set `writing_`, which keeps every other
  // thread from writing; the lock is let go while a run of ready records is
  // written, in one go, and `writing_` is cleared at the end, under the
  // lock, so that a record made ready meanwhile is always written by
  // someone.
  [[nodiscard]] Wakes write_ready(std::unique_lock<std::mutex>& lock) {
    const size_t written_before = written_;
    std::vector<std::string_view>& texts = run_texts_;
    for (;;) {
      if (stopped_) break;
      // The run of records ready from the next one on. No other record can
      // come to their slots before written_ passes them, so they are
      // written from there with the lock let go.
      texts.clear();
      for (size_t index = written_; index != found_ && texts.size() < max_run; ++index) {
        const size_t slot = index % slots_count_;
        if (!ready_[slot]) break;
        Record& record = slots_[slot];
        ready_[slot] = 0;
        waiting_bytes_ -= record.text.size();
        ++totals_.files;
        totals_.bytes += record.bytes;
        totals_.errors += record.error;
        texts.push_back(record.text);
      }
      if (texts.empty()) break;
      lock.unlock();
      out_.write_all(texts.data(), texts.size());
      const bool failed = out_.error() != 0;
      lock.lock();
      for (size_t i = 0; i < texts.size(); ++i) {
        Record& record = slots_[(written_ + i) % slots_count_];
        // The slot is left with no buffer at all (a string moved from
        // keeps none), so that the slots do not come to hold a buffer
        // each. The buffer goes back to the worker that made it, for its
        // next record, unless it grew large (the window would come to hold
        // the largest records of the run) or that worker has enough
        // waiting.
        std::vector<std::string>& spares = spares_[record.owner];
        if (record.text.capacity() <= kept_record && spares.size() < kept_spares) {
          spares.push_back(std::move(record.text));
        } else {
          std::string().swap(record.text);
        }
      }
      written_ += texts.size();
      if (failed) {
        stopped_ = true;
        room_.notify_all();
        file_found_.notify_all();
      }
    }
    writing_ = false;
    // Whoever waits for room is woken once for all the records written.
    Wakes wakes;
    wakes.room = waiting_for_room_ != 0 && written_ != written_before;
    wakes.all_written = (all_found_ && written_ == found_) || stopped_;
    return wakes;
  }

  const RunSettings& settings_;
  OutputWriter& out_;
  const size_t slots_count_;
  const size_t window_bytes_;
  std::mutex mutex_;
  // The files found and not yet taken by a worker, how many were found in
  // all, and whether the search has ended.
  FileQueue files_;
  // The size of files_, read by the producer without the lock.
  std::atomic<size_t> queued_{0};
  size_t found_ = 0;
  bool all_found_ = false;
  // Output failed: nothing more is scanned or written.
  bool stopped_ = false;
  // The run is ending early: nothing more is started, what is ready is
  // written.
  bool draining_ = false;
  size_t waiting_for_files_ = 0;
  std::condition_variable file_found_;
  std::condition_variable room_;
  std::condition_variable all_written_;
  std::vector<Record> slots_;
  std::vector<char> ready_;
  // Per worker, the buffers of its records that were written, waiting to
  // be its next records'.
  std::vector<std::vector<std::string>> spares_;
  size_t next_ = 0;
  size_t written_ = 0;
  size_t waiting_bytes_ = 0;
  size_t waiting_for_room_ = 0;
  bool writing_ = false;
  // Paths of files scanned, for the walking thread to free.
  std::vector<std::string> spent_paths_;
  // The texts of the run being written (by whoever writes).
  std::vector<std::string_view> run_texts_;
  uint64_t bytes_done_ = 0;
  RunTotals totals_;
};

}  // namespace

RunTotals run_scan(std::vector<FileEntry>&& files, const RunSettings& settings, OutputWriter& out) {
  Progress progress(settings.progress, 0, 0);
  const FileProducer produce = [&](const FileSink& sink) {
    for (FileEntry& file : files) {
      if (!sink(std::move(file))) break;
    }
  };
  if (settings.threads <= 1 || files.size() <= 1) {
    Alone alone(settings, out, progress);
    for (FileEntry& file : files) {
      const bool going = alone.take(file);
      file = FileEntry();
      if (!going) break;
    }
    return alone.totals();
  }
  Pool pool(settings, out);
  return pool.run(produce, progress);
}

RunTotals run_scan_while_found(const FileProducer& produce, const RunSettings& settings, OutputWriter& out) {
  Progress progress(settings.progress, 0, 0);
  if (settings.threads <= 1) {
    Alone alone(settings, out, progress);
    produce([&](FileEntry&& file) { return alone.take(file); });
    return alone.totals();
  }
  Pool pool(settings, out);
  return pool.run(produce, progress);
}

}  // namespace rscan::tree
