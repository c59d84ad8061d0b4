/*
 * The scans of one scan_many or scan_files call, run on threads of their
 * own while the calling thread builds the replies in order. Plain C and
 * POSIX threads: nothing here touches a Python object, so the workers never
 * need the interpreter lock.
 *
 * The caller fills one batch_job per source (a text already in C memory, or
 * a path to read) and starts the batch; it then takes the jobs in order:
 * batch_done says whether a job is finished, batch_wait blocks until it is
 * (called with the interpreter lock released), and batch_consumed hands the
 * job and its result back, which lets the workers run further ahead. Workers stay at most
 * `window` jobs ahead of the first job not yet handed back, so the results
 * waiting to be built stay few however slowly the caller takes them.
 */
#ifndef RSCAN_PYTHON_BATCH_H
#define RSCAN_PYTHON_BATCH_H
#include <pthread.h>
#include <rscan/rscan.h>
#include <stdatomic.h>
#include <stddef.h>
#include <sys/types.h>

/* A job's outcome besides its result: the file could not be read. */
enum {
  BATCH_READ_OK = 0,
  /* read_error holds the errno of open, fstat or read. */
  BATCH_READ_FAILED = 1,
  /* The path names something other than a regular file. */
  BATCH_NOT_REGULAR = 2
};

/* What a job scans for: the lists (rscan_scan_ranges), or with these bits
 * the tolerant lists (rscan_scan_tolerant), the symbols
 * (rscan_scan_symbols) or both (rscan_scan_symbols_tolerant). */
enum { BATCH_LISTS = 0, BATCH_TOLERANT = 1, BATCH_SYMBOLS = 2 };

typedef struct batch_job {
  /* The source, or NULL with `path` set: the file is read by the worker. */
  const char* source;
  size_t length;
  const char* path;
  const rscan_range* excluded;
  size_t excluded_count;
  /* BATCH_LISTS, or BATCH_TOLERANT and BATCH_SYMBOLS joined; set with the
   * source. */
  int mode;
  /* Written by the worker before `done` is set. result is NULL when memory
   * ran out (or the file could not be read: see read_status); bytes is the
   * length of the source scanned. */
  rscan_result* result;
  /* The result of a job of another mode, in the same way. */
  rscan_tolerant_result* tolerant;
  rscan_symbols* symbols;
  size_t bytes;
  int read_status;
  int read_error;
  atomic_int done;
} batch_job;

typedef struct batch {
  batch_job* jobs;
  size_t count;
  size_t window;
  /* Workers start no job beyond the first one not handed back while the
   * sources of the finished jobs not yet handed back hold more than this
   * many bytes, so that a run of large sources does not keep a window's
   * worth of large results in memory. */
  size_t bytes_ahead;
  atomic_size_t pending_bytes;
  /* Whether the workers also write the result's lists (for replies built as
   * Python objects), so that the caller only reads them. */
  int lists;
  atomic_size_t next;
  atomic_size_t window_end;
  atomic_int cancelled;
  /* The job the caller sleeps on (SIZE_MAX for none), and how many workers
   * sleep waiting for room in the window. */
  atomic_size_t waiting_for;
  atomic_int sleepers;
  /* The job handed back when the workers were last woken (caller's only). */
  size_t woken_at;
  pthread_mutex_t lock;
  pthread_cond_t job_done;
  pthread_cond_t room;
  /* The workers on this batch (under `lock`), signalled on `left` when the
   * last one leaves it; whether it was started and not yet stopped. */
  size_t active;
  pthread_cond_t left;
  int running;
  /* The process that started the workers: a child made by fork has none. */
  pid_t owner;
} batch;

/* The number of CPUs this process may run on (at least 1). */
size_t batch_cpu_count(void);

/* Runs one job on the calling thread (what a worker does with it). */
void batch_run(batch_job* job, int lists);

/* Frees a job's result, of whichever mode, and forgets it. */
void batch_free_result(batch_job* job);

/* Puts up to `threads` workers (threads kept from earlier batches, else new
 * ones) on `count` jobs (zeroed, but for their
 * sources, ranges and modes). Returns 0, or an errno value when not even one
 * thread could be started (nothing is left to stop then). */
int batch_start(batch* b, batch_job* jobs, size_t count, size_t threads, size_t window, size_t bytes_ahead, int lists);

/* Whether the workers of `b` belong to this process (not to the parent of a
 * child made by fork, where no worker runs and none can be waited for). */
int batch_ours(const batch* b);

/* Whether job `i` is finished. */
int batch_done(batch* b, size_t i);

/* Blocks until job `i` is finished. */
void batch_wait(batch* b, size_t i);

/* Job `i`, finished and its result read by the caller, is handed back:
 * jobs up to i + window may now start, and the worker that takes job
 * i + window frees job i's result (batch_stop frees those left). The
 * caller must not read it afterwards. */
void batch_consumed(batch* b, size_t i);

/* Stops the workers (those running finish their current job), waits for
 * them to leave the batch (they wait for the next one, a while), and frees
 * every result still held. In a child made by fork, where
 * the workers do not exist, it only frees the results. */
void batch_stop(batch* b);

#endif /* RSCAN_PYTHON_BATCH_H */
