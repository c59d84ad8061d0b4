/*
 * The worker threads of scan_many and scan_files (see batch.h), kept in a
 * pool between batches. Jobs are taken in order from one counter; a finished job is marked with an atomic
 * flag, and the mutex and condition variables are used only by a thread
 * that has to sleep (the caller on a job not yet finished, a worker on a
 * full window), so a batch of small sources costs one atomic add and one
 * store per source.
 */
#define _GNU_SOURCE
#include "batch.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* The library refuses a source of this many bytes or more without reading
 * it, so a file is never read past it. */
#define SOURCE_LIMIT ((uint64_t)1 << 32)

size_t batch_cpu_count(void) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return (size_t)n;
  }
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? (size_t)n : 1;
}

/* Reads the whole file open on `fd` into a new buffer: 0, or an errno. */
static int read_all(int fd, size_t hint, char** out, size_t* length) {
  size_t capacity = hint + 1;
  size_t used = 0;
  char* buffer = malloc(capacity);
  if (buffer == NULL) return ENOMEM;
  for (;;) {
    if (used == capacity) {
      /* The file grew since fstat. */
      size_t grown = capacity * 2;
      if (grown > SOURCE_LIMIT) grown = SOURCE_LIMIT;
      if (grown <= capacity) break;
      char* larger = realloc(buffer, grown);
      if (larger == NULL) {
        free(buffer);
        return ENOMEM;
      }
      buffer = larger;
      capacity = grown;
    }
    const ssize_t n = read(fd, buffer + used, capacity - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      free(buffer);
      return error;
    }
    if (n == 0) break;
    used += (size_t)n;
  }
  *out = buffer;
  *length = used;
  return 0;
}

/* One byte for a source that is refused for its length before it is read. */
static const char unread = 0;

/* Scans `length` bytes at `text` as the job's mode says. */
static void scan_job(batch_job* job, const char* text, size_t length) {
  switch (job->mode) {
    case BATCH_TOLERANT:
      job->tolerant = rscan_scan_tolerant(text, length, job->excluded, job->excluded_count);
      break;
    case BATCH_SYMBOLS:
      job->symbols = rscan_scan_symbols(text, length, job->excluded, job->excluded_count);
      break;
    case BATCH_TOLERANT | BATCH_SYMBOLS:
      job->symbols = rscan_scan_symbols_tolerant(text, length, job->excluded, job->excluded_count);
      break;
    default:
      job->result = rscan_scan_ranges(text, length, job->excluded, job->excluded_count);
      break;
  }
}

void batch_free_result(batch_job* job) {
  rscan_result_free(job->result);
  rscan_tolerant_result_free(job->tolerant);
  rscan_symbols_free(job->symbols);
  job->result = NULL;
  job->tolerant = NULL;
  job->symbols = NULL;
}

static void run_file_job(batch_job* job) {
  /* O_NONBLOCK: a FIFO is not waited on before fstat says what it is. */
  const int fd = open(job->path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    job->read_status = BATCH_READ_FAILED;
    job->read_error = errno;
    return;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    job->read_status = BATCH_READ_FAILED;
    job->read_error = errno;
    close(fd);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    job->read_status = S_ISDIR(st.st_mode) ? BATCH_READ_FAILED : BATCH_NOT_REGULAR;
    job->read_error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    close(fd);
    return;
  }
  if ((uint64_t)st.st_size >= SOURCE_LIMIT) {
    close(fd);
    scan_job(job, &unread, (size_t)st.st_size);
    return;
  }
  char* text = NULL;
  size_t length = 0;
  const int error = read_all(fd, (size_t)st.st_size, &text, &length);
  close(fd);
  if (error != 0) {
    job->read_status = BATCH_READ_FAILED;
    job->read_error = error;
    return;
  }
  scan_job(job, length >= SOURCE_LIMIT ? &unread : text, length);
  job->bytes = length;
  free(text);
}

void batch_run(batch_job* job, int lists) {
  if (job->path != NULL) {
    run_file_job(job);
  } else {
    scan_job(job, job->source, job->length);
    job->bytes = job->length;
  }
  if (lists && job->result != NULL) {
    /* The first read of any list writes them all. */
    (void)rscan_result_definition(job->result, 0, NULL);
  }
  if (lists && job->tolerant != NULL) (void)rscan_tolerant_result_definition_count(job->tolerant);
  atomic_store(&job->done, 1);
}

/* Whether job `i` must wait: it lies beyond the window, or the results
 * waiting to be handed back are large and it is not the job the caller
 * needs next (which must always run). */
static int must_wait(batch* b, size_t i) {
  const size_t end = atomic_load(&b->window_end);
  if (i >= end) return 1;
  return atomic_load(&b->pending_bytes) > b->bytes_ahead && i != end - b->window;
}

/* Works on `b` until no job is left (or it is stopped), then leaves it. */
static void work_on(batch* b) {
  while (!atomic_load(&b->cancelled)) {
    const size_t i = atomic_fetch_add(&b->next, 1);
    if (i >= b->count) break;
    if (must_wait(b, i)) {
      pthread_mutex_lock(&b->lock);
      atomic_fetch_add(&b->sleepers, 1);
      while (must_wait(b, i) && !atomic_load(&b->cancelled)) pthread_cond_wait(&b->room, &b->lock);
      atomic_fetch_sub(&b->sleepers, 1);
      pthread_mutex_unlock(&b->lock);
      if (atomic_load(&b->cancelled)) break;
    }
    /* Job i - window has been handed back (i is in the window): its result
     * is freed here, by the thread that takes i alone, so that its memory
     * returns to a scanning thread, which keeps it for its next scan,
     * rather than being unmapped by the caller and mapped again here. */
    if (i >= b->window) {
      batch_free_result(&b->jobs[i - b->window]);
    }
    batch_run(&b->jobs[i], b->lists);
    atomic_fetch_add(&b->pending_bytes, b->jobs[i].bytes);
    if (atomic_load(&b->waiting_for) == i) {
      pthread_mutex_lock(&b->lock);
      pthread_cond_broadcast(&b->job_done);
      pthread_mutex_unlock(&b->lock);
    }
  }
  /* The batch may be freed as soon as the last worker has left it. */
  pthread_mutex_lock(&b->lock);
  if (--b->active == 0) pthread_cond_broadcast(&b->left);
  pthread_mutex_unlock(&b->lock);
}

/* The worker threads are kept between batches, so that a call with few
 * sources does not pay for starting threads, and each thread's working
 * memory (the library keeps it for the thread's next scan) is used again.
 * A thread left without work waits for the next batch, up to IDLE_SECONDS,
 * then ends and gives its memory back; at most IDLE_MOST wait at once. */
#define IDLE_SECONDS 2
#define IDLE_MOST 64

typedef struct pool_thread {
  pthread_cond_t wake;
  /* The batch to work on next (under pool_lock); NULL while idle. */
  batch* work;
  struct pool_thread* next_idle;
} pool_thread;

static pthread_mutex_t pool_lock = PTHREAD_MUTEX_INITIALIZER;
static pool_thread* idle_threads;
static size_t idle_count;
static pthread_once_t pool_once = PTHREAD_ONCE_INIT;

/* A child made by fork has none of its parent's threads: the idle list is
 * dropped (its entries belong to threads that do not exist here). */
static void pool_lock_before_fork(void) { pthread_mutex_lock(&pool_lock); }
static void pool_unlock_after_fork(void) { pthread_mutex_unlock(&pool_lock); }
static void pool_reset_in_child(void) {
  idle_threads = NULL;
  idle_count = 0;
  pthread_mutex_unlock(&pool_lock);
}
static void pool_init(void) { pthread_atfork(pool_lock_before_fork, pool_unlock_after_fork, pool_reset_in_child); }

static void remove_idle(pool_thread* t) {
  for (pool_thread** p = &idle_threads; *p != NULL; p = &(*p)->next_idle) {
    if (*p == t) {
      *p = t->next_idle;
      --idle_count;
      return;
    }
  }
}

static void* pool_main(void* argument) {
  pool_thread* t = argument;
  pthread_mutex_lock(&pool_lock);
  for (;;) {
    batch* b = t->work;
    pthread_mutex_unlock(&pool_lock);
    work_on(b);
    pthread_mutex_lock(&pool_lock);
    t->work = NULL;
    if (idle_count >= IDLE_MOST) break;
    t->next_idle = idle_threads;
    idle_threads = t;
    ++idle_count;
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += IDLE_SECONDS;
    int status = 0;
    while (t->work == NULL && status != ETIMEDOUT) status = pthread_cond_timedwait(&t->wake, &pool_lock, &deadline);
    if (t->work == NULL) {
      remove_idle(t);
      break;
    }
  }
  pthread_mutex_unlock(&pool_lock);
  pthread_cond_destroy(&t->wake);
  free(t);
  return NULL;
}

/* Puts one thread, idle or new, to work on `b`: 0, or an errno value. */
static int add_worker(batch* b) {
  pthread_mutex_lock(&b->lock);
  ++b->active;
  pthread_mutex_unlock(&b->lock);
  pthread_mutex_lock(&pool_lock);
  pool_thread* t = idle_threads;
  if (t != NULL) {
    idle_threads = t->next_idle;
    --idle_count;
    t->work = b;
    pthread_cond_signal(&t->wake);
    pthread_mutex_unlock(&pool_lock);
    return 0;
  }
  pthread_mutex_unlock(&pool_lock);
  int error = ENOMEM;
  t = malloc(sizeof *t);
  if (t != NULL) {
    pthread_cond_init(&t->wake, NULL);
    t->work = b;
    t->next_idle = NULL;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    error = pthread_create(&thread, &attributes, pool_main, t);
    pthread_attr_destroy(&attributes);
    if (error == 0) return 0;
    pthread_cond_destroy(&t->wake);
    free(t);
  }
  pthread_mutex_lock(&b->lock);
  --b->active;
  pthread_mutex_unlock(&b->lock);
  return error;
}

int batch_start(batch* b, batch_job* jobs, size_t count, size_t threads, size_t window, size_t bytes_ahead, int lists) {
  pthread_once(&pool_once, pool_init);
  b->jobs = jobs;
  b->count = count;
  b->window = window > 0 ? window : 1;
  b->bytes_ahead = bytes_ahead;
  atomic_init(&b->pending_bytes, 0);
  b->lists = lists;
  atomic_init(&b->next, 0);
  atomic_init(&b->window_end, b->window);
  atomic_init(&b->cancelled, 0);
  atomic_init(&b->waiting_for, SIZE_MAX);
  atomic_init(&b->sleepers, 0);
  b->woken_at = 0;
  b->owner = getpid();
  b->active = 0;
  b->running = 0;
  if (threads > count) threads = count;
  if (threads == 0) threads = 1;
  pthread_mutex_init(&b->lock, NULL);
  pthread_cond_init(&b->job_done, NULL);
  pthread_cond_init(&b->room, NULL);
  pthread_cond_init(&b->left, NULL);
  /* New workers take no signals: they are the calling thread's to handle
   * (Python handles them in its main thread). */
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  int error = 0;
  size_t started = 0;
  for (; started < threads; ++started) {
    error = add_worker(b);
    if (error != 0) break;
  }
  pthread_sigmask(SIG_SETMASK, &old, NULL);
  if (started == 0) {
    pthread_mutex_destroy(&b->lock);
    pthread_cond_destroy(&b->job_done);
    pthread_cond_destroy(&b->room);
    pthread_cond_destroy(&b->left);
    return error != 0 ? error : EAGAIN;
  }
  b->running = 1;
  return 0;
}

int batch_done(batch* b, size_t i) { return atomic_load(&b->jobs[i].done); }

/* Wakes the workers waiting for room. */
static void wake_workers(batch* b, size_t i) {
  b->woken_at = i;
  pthread_mutex_lock(&b->lock);
  pthread_cond_broadcast(&b->room);
  pthread_mutex_unlock(&b->lock);
}

void batch_wait(batch* b, size_t i) {
  batch_job* job = &b->jobs[i];
  if (atomic_load(&job->done)) return;
  /* The job may be held by a worker still waiting for room. */
  if (atomic_load(&b->sleepers) > 0) wake_workers(b, i);
  pthread_mutex_lock(&b->lock);
  atomic_store(&b->waiting_for, i);
  while (!atomic_load(&job->done)) pthread_cond_wait(&b->job_done, &b->lock);
  atomic_store(&b->waiting_for, SIZE_MAX);
  pthread_mutex_unlock(&b->lock);
}

/* When the caller is slower than the workers they wait for room often;
 * waking them for each job handed back would cost the caller a system call
 * and the workers a sleep per job. They are woken once a quarter of the
 * window has been handed back since they were last woken, or when the
 * caller waits (batch_wait), which also wakes the worker holding the job
 * it waits for if that one waits on the bytes ahead. */
void batch_consumed(batch* b, size_t i) {
  atomic_fetch_sub(&b->pending_bytes, b->jobs[i].bytes);
  atomic_store(&b->window_end, i + 1 + b->window);
  if (i - b->woken_at >= b->window / 4 && atomic_load(&b->sleepers) > 0) wake_workers(b, i);
}

int batch_ours(const batch* b) { return b->owner == getpid(); }

void batch_stop(batch* b) {
  if (!b->running) return;
  b->running = 0;
  if (!batch_ours(b)) {
    /* The workers, and any lock they held, stayed in the parent. */
    for (size_t i = 0; i < b->count; ++i) {
      if (atomic_load(&b->jobs[i].done)) batch_free_result(&b->jobs[i]);
      b->jobs[i].result = NULL;
      b->jobs[i].tolerant = NULL;
      b->jobs[i].symbols = NULL;
    }
    return;
  }
  atomic_store(&b->cancelled, 1);
  pthread_mutex_lock(&b->lock);
  pthread_cond_broadcast(&b->room);
  while (b->active > 0) pthread_cond_wait(&b->left, &b->lock);
  pthread_mutex_unlock(&b->lock);
  for (size_t i = 0; i < b->count; ++i) batch_free_result(&b->jobs[i]);
  pthread_mutex_destroy(&b->lock);
  pthread_cond_destroy(&b->job_done);
  pthread_cond_destroy(&b->room);
  pthread_cond_destroy(&b->left);
}
