/*
 * The worker threads of scan_many and scan_files (batch.c) without Python:
 * every job's result arrives in order, whatever the number of threads, the
 * window and the bytes allowed ahead; a batch stopped part way frees all it
 * made; batches from several threads at once share the kept workers; files
 * that cannot be read say why. Run under the sanitizers too
 * (leaks, races).
 */
#define _GNU_SOURCE
#include "batch.h"

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int failures = 0;

/* The condition is evaluated exactly once, because callers put real work in it, such as mkfifo or
   batch_start. A failure is counted and the test goes on, so code that cannot continue must return
   by itself. */
#define CHECK(condition, ...)                                         \
  do {                                                                \
    if (!(condition)) {                                               \
      fprintf(stderr, "%s:%d: %s: ", __FILE__, __LINE__, #condition); \
      fprintf(stderr, __VA_ARGS__);                                   \
      fputc('\n', stderr);                                            \
      ++failures;                                                     \
    }                                                                 \
  } while (0)

#define SOURCES 200

/* Filled by make_sources before the first batch and only read until main frees them, which lets
   concurrent batches share them without a lock. */
static char* sources[SOURCES];
static size_t lengths[SOURCES];
static char names[SOURCES][16];

/* Source i defines f<i> first, then i % 5 * 80 more functions, so that the
 * scans take different times. */
static void make_sources(void) {
  for (size_t i = 0; i < SOURCES; ++i) {
    const size_t more = i % 5 * 80;
    /* 32 bytes hold the first line (13 characters for f199, plus the terminator), and 24 cover
       each further line, at most 22 characters long for g319. */
    char* text = malloc(32 + more * 24);
    size_t used = (size_t)sprintf(text, "fn f%zu() {}\n", i);
    for (size_t k = 0; k < more; ++k) used += (size_t)sprintf(text + used, "fn g%zu() { a::b(); }\n", k);
    sources[i] = text;
    lengths[i] = used;
    snprintf(names[i], sizeof names[i], "f%zu", i);
  }
}

/* The first definition's name is unique to source i, so a result stored under the wrong job is
   noticed even when the scan itself succeeded. */
static void check_result(const batch_job* job, size_t i) {
  CHECK(job->read_status == BATCH_READ_OK, "job %zu: read status %d", i, job->read_status);
  CHECK(rscan_result_ok(job->result), "job %zu not accepted", i);
  size_t length = 0;
  const char* name = rscan_result_definition(job->result, 0, &length);
  CHECK(name != NULL && length == strlen(names[i]) && memcmp(name, names[i], length) == 0, "job %zu: %.*s", i,
        (int)length, name ? name : "");
  CHECK(job->bytes == lengths[i], "job %zu: %zu bytes", i, job->bytes);
}

/* Runs the sources through a batch, taking `taken` results (all when it is
 * SOURCES) before stopping it. */
static void run(size_t threads, size_t window, size_t bytes_ahead, int lists, size_t taken) {
  /* Zeroed memory matters: a NULL path makes batch_run scan the source, mode 0 is BATCH_LISTS, and
     `done` must start at 0. */
  batch_job* jobs = calloc(SOURCES, sizeof(batch_job));
  for (size_t i = 0; i < SOURCES; ++i) {
    jobs[i].source = sources[i];
    jobs[i].length = lengths[i];
  }
  batch b;
  const int error = batch_start(&b, jobs, SOURCES, threads, window, bytes_ahead, lists);
  CHECK(error == 0, "batch_start: %s", strerror(error));
  if (error != 0) {
    free(jobs);
    return;
  }
  for (size_t i = 0; i < taken; ++i) {
    batch_wait(&b, i);
    CHECK(batch_done(&b, i), "job %zu not done after batch_wait", i);
    check_result(&jobs[i], i);
    /* Comes after the last read of the result: with a window of 1, the worker that takes job i + 1
       frees job i's result. */
    batch_consumed(&b, i);
  }
  /* Needed even when all jobs were taken: with a window of 64, the results of jobs 136 to 199 are
     still held. It also waits for the workers, which use `b` and `jobs` until they leave. */
  batch_stop(&b);
  for (size_t i = 0; i < SOURCES; ++i) CHECK(jobs[i].result == NULL, "job %zu's result left after batch_stop", i);
  free(jobs);
}

static void test_orders_and_windows(void) {
  const size_t threads[] = {1, 2, 3, 8};
  const size_t windows[] = {1, 2, 5, 64};
  /* 0 holds back all but the next needed job while any finished bytes are pending, and SIZE_MAX
     never holds one back. 3000 lies between a source with 80 extra functions (about 1,700 bytes)
     and one with 160 (about 3,400). */
  const size_t bytes_ahead[] = {0, 3000, SIZE_MAX};
  for (size_t t = 0; t < sizeof threads / sizeof threads[0]; ++t) {
    for (size_t w = 0; w < sizeof windows / sizeof windows[0]; ++w) {
      for (size_t a = 0; a < sizeof bytes_ahead / sizeof bytes_ahead[0]; ++a) {
        run(threads[t], windows[w], bytes_ahead[a], (int)((t + w + a) % 2), SOURCES);
      }
    }
  }
}

static void test_stopped_part_way(void) {
  const size_t taken[] = {0, 1, SOURCES / 2, SOURCES - 1};
  for (size_t k = 0; k < sizeof taken / sizeof taken[0]; ++k) {
    run(4, 8, SIZE_MAX, 1, taken[k]);
    /* With no bytes allowed ahead, workers can be asleep waiting for room when the batch is
       stopped, so batch_stop has to wake them before it can finish. */
    run(2, 64, 0, 0, taken[k]);
  }
}

/* Batches from several threads at once share the kept workers, and many
 * small batches in a row reuse them. */
static void* many_small_batches(void* argument) {
  /* The thread count travels in the pointer value itself, so there is nothing to allocate or free. */
  const size_t threads = (size_t)(uintptr_t)argument;
  for (size_t round = 0; round < 50; ++round) run(threads, 2 + round % 3, round % 2 ? 0 : SIZE_MAX, 1, SOURCES);
  return NULL;
}

static void test_batches_at_once(void) {
  pthread_t callers[3];
  for (size_t i = 0; i < 3; ++i) {
    CHECK(pthread_create(&callers[i], NULL, many_small_batches, (void*)(uintptr_t)(i + 2)) == 0, "pthread_create");
  }
  for (size_t i = 0; i < 3; ++i) pthread_join(callers[i], NULL);
}

static void write_file(const char* path, const char* text) {
  FILE* f = fopen(path, "w");
  CHECK(f != NULL, "cannot write %s", path);
  if (f == NULL) return;
  fputs(text, f);
  fclose(f);
}

static void test_files(void) {
  /* A writable array, since mkdtemp replaces the X's in place. */
  char dir[] = "/tmp/rscan-batch-test-XXXXXX";
  CHECK(mkdtemp(dir) != NULL, "mkdtemp: %s", strerror(errno));
  char good[64], bad[64], fifo[64], missing[64];
  snprintf(good, sizeof good, "%s/good.rs", dir);
  snprintf(bad, sizeof bad, "%s/bad.rs", dir);
  snprintf(fifo, sizeof fifo, "%s/fifo.rs", dir);
  snprintf(missing, sizeof missing, "%s/missing.rs", dir);
  write_file(good, "fn good() {}\n");
  write_file(bad, "fn bad( {}\n");
  /* Nothing ever opens this FIFO for writing, so a worker that opened it in blocking mode would
     hang the test. */
  CHECK(mkfifo(fifo, 0600) == 0, "mkfifo: %s", strerror(errno));
  /* The checks below go by position in this list. The good file comes again at the end to show
     that failed jobs do not disturb a later one. */
  const char* paths[] = {good, bad, fifo, missing, dir, "/dev/null", good};
  const size_t count = sizeof paths / sizeof paths[0];
  for (size_t threads = 1; threads <= 3; threads += 2) {
    batch_job jobs[sizeof paths / sizeof paths[0]];
    /* run_file_job sets read_status only on failure, so success is seen as the zero left here. */
    memset(jobs, 0, sizeof jobs);
    for (size_t i = 0; i < count; ++i) jobs[i].path = paths[i];
    batch b;
    CHECK(batch_start(&b, jobs, count, threads, 2, SIZE_MAX, 1) == 0, "batch_start");
    for (size_t i = 0; i < count; ++i) {
      batch_wait(&b, i);
      const batch_job* job = &jobs[i];
      if (i == 0 || i == 6) {
        CHECK(job->read_status == BATCH_READ_OK && rscan_result_ok(job->result), "good file %zu", i);
        CHECK(job->bytes == strlen("fn good() {}\n"), "good file's bytes: %zu", job->bytes);
      } else if (i == 1) {
        CHECK(job->read_status == BATCH_READ_OK && job->result != NULL && !rscan_result_ok(job->result),
              "a file that is not Rust is read and refused");
      } else {
        /* A directory (4) counts as a failed read with EISDIR, like the missing file with ENOENT;
           the FIFO (2) and the device (5) are not regular. */
        const int want_status = i == 3 || i == 4 ? BATCH_READ_FAILED : BATCH_NOT_REGULAR;
        const int want_error = i == 3 ? ENOENT : i == 4 ? EISDIR : EINVAL;
        CHECK(job->read_status == want_status && job->read_error == want_error && job->result == NULL,
              "path %zu: status %d, error %d", i, job->read_status, job->read_error);
      }
      batch_consumed(&b, i);
    }
    batch_stop(&b);
  }
  /* rmdir removes only an empty directory, so the files go first. */
  unlink(good);
  unlink(bad);
  unlink(fifo);
  rmdir(dir);
}

int main(void) {
  CHECK(batch_cpu_count() >= 1, "no CPU");
  make_sources();
  test_orders_and_windows();
  test_stopped_part_way();
  test_batches_at_once();
  test_files();
  for (size_t i = 0; i < SOURCES; ++i) free(sources[i]);
  if (failures != 0) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  return 0;
}
