/*
 * The Python module rscan: the scan of Rust source files through librscan,
 * as a C extension. A scan lets go of the interpreter lock while the library
 * works, then builds the reply's lists straight from the result's strings.
 * The interface is described in rscan.pyi beside the module.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <errno.h>
#include <rscan/rscan.h>
#include <string.h>

#include "batch.h"
#include "tolerant.h"
#include "request.h"

/* Strings kept from earlier replies, by their text: a code base names the
 * same few paths and names again and again (`Self`, `Some`, `String`,
 * `fmt::Result`...), so most strings of a reply are found here instead of
 * made. Direct-mapped, each slot keeps the last text that hashed to it, so
 * it holds at most TEXT_SLOTS strings of at most TEXT_LONGEST bytes. Only
 * ASCII texts are kept (their str holds the text's bytes as they are). It
 * is used with the interpreter lock held. */
#define TEXT_SLOTS 4096
#define TEXT_LONGEST 64

typedef struct {
  /* A text of up to 16 bytes is its own key: its bytes in two words (see
   * word_at). A longer one is known by a hash of them, and compared. */
  uint64_t key[2];
  size_t length;
  PyObject* text;
} text_slot;

/* The int objects of the first lines, made when first needed and kept:
 * most paths are on one of them. */
#define KEPT_LINES 8192

/* The module's state: the exception type, the interned key strings, the
 * kept strings and line numbers. */
typedef struct {
  PyObject* scan_error;
  PyObject* key_definitions;
  PyObject* key_imports;
  PyObject* key_paths;
  text_slot* texts;
  PyObject** lines;
} module_state;

static module_state* state_of(PyObject* module) { return (module_state*)PyModule_GetState(module); }

#ifndef RSCAN_ERROR_OUT_OF_MEMORY
#define RSCAN_ERROR_OUT_OF_MEMORY 5
#endif
#ifndef RSCAN_ERROR_INVALID_ARGUMENT
#define RSCAN_ERROR_INVALID_ARGUMENT 6
#endif

/* Sources smaller than this are scanned with the interpreter lock held:
 * handing the lock over and taking it back costs more than other threads
 * gain in the time such a scan takes (see docs/library.md, and
 * bench/python_lock_bench.py, which is why it may be set when building). */
#ifndef SCAN_KEEP_LOCK_BELOW
#define SCAN_KEEP_LOCK_BELOW 4096
#endif

void request_release(scan_request* r) {
  Py_CLEAR(r->keep);
  PyMem_Free(r->excluded);
  r->excluded = NULL;
  r->excluded_count = 0;
}

/* One line number of a range: an integer (anything with __index__) from 0
 * to 2**64 - 1. May run Python code (__index__). */
static int read_line_number(PyObject* item, uint64_t* out) {
  PyObject* number = PyNumber_Index(item);
  if (number == NULL) {
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Format(PyExc_TypeError, "excluded line numbers must be integers, not %.100s", Py_TYPE(item)->tp_name);
    }
    return -1;
  }
  const unsigned long long value = PyLong_AsUnsignedLongLong(number);
  Py_DECREF(number);
  if (value == (unsigned long long)-1 && PyErr_Occurred()) {
    if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return -1;
    PyErr_Clear();
    PyErr_SetString(PyExc_ValueError, "excluded line numbers must be from 0 to 2**64 - 1");
    return -1;
  }
  *out = value;
  return 0;
}

/* Reads `excluded`, an iterable of (first, last) pairs, into r->excluded.
 * The iterable is first copied into a tuple, and each list pair into a
 * tuple, so that the items are held by this function while their
 * __index__ runs: whatever that code does to the caller's objects (clear
 * the list, remove the pair) changes nothing already read. */
static int read_ranges(PyObject* excluded, scan_request* r) {
  r->excluded = NULL;
  r->excluded_count = 0;
  if (excluded == NULL || excluded == Py_None) return 0;
  if (PyUnicode_Check(excluded) || PyBytes_Check(excluded) || PyByteArray_Check(excluded)) {
    PyErr_SetString(PyExc_TypeError, "excluded must be an iterable of (first, last) pairs");
    return -1;
  }
  if (!PyTuple_Check(excluded) && !PyList_Check(excluded) && Py_TYPE(excluded)->tp_iter == NULL &&
      !PySequence_Check(excluded)) {
    PyErr_SetString(PyExc_TypeError, "excluded must be an iterable of (first, last) pairs");
    return -1;
  }
  PyObject* all = PySequence_Tuple(excluded);
  if (all == NULL) return -1;
  const Py_ssize_t n = PyTuple_GET_SIZE(all);
  rscan_range* items = n > 0 ? PyMem_New(rscan_range, (size_t)n) : NULL;
  if (n > 0 && items == NULL) {
    Py_DECREF(all);
    PyErr_NoMemory();
    return -1;
  }
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyTuple_GET_ITEM(all, i);
    PyObject* pair;
    if (PyTuple_Check(item)) {
      Py_INCREF(item);
      pair = item;
    } else if (PyList_Check(item)) {
      pair = PyList_AsTuple(item);
      if (pair == NULL) goto fail;
    } else {
      PyErr_Format(PyExc_TypeError, "each excluded range must be a (first, last) pair, not %.100s",
                   Py_TYPE(item)->tp_name);
      goto fail;
    }
    const Py_ssize_t size = PyTuple_GET_SIZE(pair);
    if (size != 2) {
      PyErr_Format(PyExc_ValueError, "each excluded range must be a (first, last) pair, not %zd values", size);
      Py_DECREF(pair);
      goto fail;
    }
    const int failed = read_line_number(PyTuple_GET_ITEM(pair, 0), &items[i].first) < 0 ||
                       read_line_number(PyTuple_GET_ITEM(pair, 1), &items[i].last) < 0;
    Py_DECREF(pair);
    if (failed) goto fail;
  }
  Py_DECREF(all);
  r->excluded = items;
  r->excluded_count = (size_t)n;
  return 0;
fail:
  Py_DECREF(all);
  PyMem_Free(items);
  return -1;
}

/* The source text: str (as UTF-8; a lone surrogate gives bytes that are not
 * UTF-8, which the scan rejects as the filter does), bytes, or any object
 * with a contiguous buffer, whose bytes are copied (a bytearray, or a view
 * of one, could change while the scan reads it). Runs no Python code for
 * str and bytes. */
static int read_source(PyObject* source, scan_request* r) {
  r->keep = NULL;
  if (PyUnicode_Check(source)) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(source, &size);
    if (data != NULL) {
      Py_INCREF(source);
      r->keep = source;
      r->data = data;
      r->size = (size_t)size;
      return 0;
    }
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return -1;
    PyErr_Clear();
    r->keep = PyUnicode_AsEncodedString(source, "utf-8", "surrogatepass");
    if (r->keep == NULL) return -1;
  } else if (PyBytes_Check(source)) {
    Py_INCREF(source);
    r->keep = source;
  } else {
    if (!PyObject_CheckBuffer(source)) {
      PyErr_Format(PyExc_TypeError, "source must be str or bytes-like, not %.100s", Py_TYPE(source)->tp_name);
      return -1;
    }
    Py_buffer view;
    if (PyObject_GetBuffer(source, &view, PyBUF_SIMPLE) < 0) return -1;
    r->keep = PyBytes_FromStringAndSize(view.buf, view.len);
    PyBuffer_Release(&view);
    if (r->keep == NULL) return -1;
  }
  r->data = PyBytes_AS_STRING(r->keep);
  r->size = (size_t)PyBytes_GET_SIZE(r->keep);
  return 0;
}

/* Converts (source, excluded) into `r`: 0, or -1 with an exception set and
 * nothing held. */
int request_read(PyObject* source, PyObject* excluded, scan_request* r) {
  r->keep = NULL;
  r->excluded = NULL;
  r->excluded_count = 0;
  if (read_source(source, r) < 0) return -1;
  if (read_ranges(excluded, r) < 0) {
    request_release(r);
    return -1;
  }
  return 0;
}

static rscan_result* request_scan(const scan_request* r) {
  return rscan_scan_ranges(r->data, r->size, r->excluded, r->excluded_count);
}

static const char* kind_name(int kind) {
  switch (kind) {
    case RSCAN_ERROR_NOT_RUST:
      return "not_rust";
    case RSCAN_ERROR_TOO_DEEP:
      return "too_deep";
    case RSCAN_ERROR_NOT_UTF8:
      return "not_utf8";
    case RSCAN_ERROR_TOO_LARGE:
      return "too_large";
    default:
      return "unknown";
  }
}

/* The exception (not raised) for a result that was not accepted, or for
 * NULL: ScanError for a source the library refuses, MemoryError when
 * memory ran out. NULL, with an exception set, when not even that could be
 * made. */
static PyObject* scan_failure(module_state* st, const rscan_result* result) {
  size_t length = 0;
  const char* message = rscan_result_error_message(result, &length);
  const int kind = rscan_result_error_kind(result);
  if (result == NULL || kind == RSCAN_ERROR_OUT_OF_MEMORY) {
    return result == NULL ? PyObject_CallObject(PyExc_MemoryError, NULL)
                          : PyObject_CallFunction(PyExc_MemoryError, "s#", message, (Py_ssize_t)length);
  }
  if (kind == RSCAN_ERROR_INVALID_ARGUMENT) {
    /* The module passes only what it has checked: this is its own fault. */
    return PyObject_CallFunction(PyExc_SystemError, "s#", message, (Py_ssize_t)length);
  }
  if (st->scan_error == NULL) {
    PyErr_SetString(PyExc_RuntimeError, "the rscan module is being torn down");
    return NULL;
  }
  PyObject* error = PyObject_CallFunction(st->scan_error, "s#", message, (Py_ssize_t)length);
  if (error == NULL) return NULL;
  PyObject* line = PyLong_FromUnsignedLongLong(rscan_result_error_line(result));
  PyObject* column = PyLong_FromUnsignedLongLong(rscan_result_error_column(result));
  PyObject* kind_text = PyUnicode_FromString(kind_name(kind));
  if (line == NULL || column == NULL || kind_text == NULL || PyObject_SetAttrString(error, "line", line) < 0 ||
      PyObject_SetAttrString(error, "column", column) < 0 || PyObject_SetAttrString(error, "kind", kind_text) < 0) {
    Py_CLEAR(error);
  }
  Py_XDECREF(line);
  Py_XDECREF(column);
  Py_XDECREF(kind_text);
  return error;
}

/* Raises the exception scan_failure makes. */
static void raise_failure(module_state* st, const rscan_result* result) {
  PyObject* error = scan_failure(st, result);
  if (error == NULL) return;
  PyErr_SetObject((PyObject*)Py_TYPE(error), error);
  Py_DECREF(error);
}

/* Parses scan's and scan_json's arguments, scans (with the interpreter lock
 * released for a source of SCAN_KEEP_LOCK_BELOW bytes or more) and returns
 * an accepted result, or NULL with an exception set. With `lists`, the
 * result's lists are written (see rscan.h) in the same stretch. */
static rscan_result* scan_objects(PyObject* module, PyObject* source, PyObject* excluded, int lists);

static rscan_result* scan_arguments(PyObject* module, PyObject* args, PyObject* kwargs, int lists) {
  static char* keywords[] = {"source", "excluded", NULL};
  PyObject* source = NULL;
  PyObject* excluded = NULL;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:scan", keywords, &source, &excluded)) return NULL;
  return scan_objects(module, source, excluded, lists);
}

/* scan_arguments with the arguments parsed. */
static rscan_result* scan_objects(PyObject* module, PyObject* source, PyObject* excluded, int lists) {
  scan_request request;
  if (request_read(source, excluded, &request) < 0) return NULL;
  rscan_result* result;
  if (request.size < SCAN_KEEP_LOCK_BELOW) {
    result = request_scan(&request);
    if (lists && result != NULL) (void)rscan_result_definition(result, 0, NULL);
  } else {
    Py_BEGIN_ALLOW_THREADS
    result = request_scan(&request);
    /* The first read of any list writes them all. */
    if (lists && result != NULL) (void)rscan_result_definition(result, 0, NULL);
    Py_END_ALLOW_THREADS
  }
  request_release(&request);
  if (!rscan_result_ok(result)) {
    raise_failure(state_of(module), result);
    rscan_result_free(result);
    return NULL;
  }
  return result;
}

/* A str from the library's UTF-8 text. Names are mostly ASCII, which is
 * copied without decoding. */
static PyObject* text_object(const char* data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if ((unsigned char)data[i] >= 0x80) return PyUnicode_DecodeUTF8(data, (Py_ssize_t)length, "strict");
  }
  PyObject* text = PyUnicode_New((Py_ssize_t)length, 127);
  if (text != NULL) memcpy(PyUnicode_DATA(text), data, length);
  return text;
}

/* What one reply is built with: the module's kept strings, and the line
 * object of the last path, for the paths on the same line. */
typedef struct {
  text_slot* texts;
  PyObject** lines;
  uint64_t last_line;
  PyObject* last_line_object;
} builder;

static void builder_free(builder* b) { Py_XDECREF(b->last_line_object); }

/* The `n` bytes at `p` (0 to 8) as one word, read in at most two loads
 * that may overlap: the same bytes give the same word. */
static uint64_t short_word(const unsigned char* p, size_t n) {
  uint32_t a;
  uint32_t b;
  uint16_t c;
  uint16_t d;
  if (n >= 4) {
    memcpy(&a, p, 4);
    memcpy(&b, p + n - 4, 4);
    return (uint64_t)a | (uint64_t)b << 32;
  }
  if (n >= 2) {
    memcpy(&c, p, 2);
    memcpy(&d, p + n - 2, 2);
    return (uint64_t)c | (uint64_t)d << 16;
  }
  return n == 1 ? p[0] : 0;
}

/* The words a text is read in: whole words, then what is left, as one
 * word. Texts of the same length are read alike. */
static uint64_t word_at(const unsigned char* p, size_t length, size_t i) {
  uint64_t word;
  if (i + 8 <= length) {
    memcpy(&word, p + i, 8);
    return word;
  }
  return short_word(p + i, length - i);
}

/* Whether the `length` bytes at `a` and `b` are the same; for the short
 * texts of a reply, without a call. */
static int same_bytes(const void* a, const void* b, size_t length) {
  for (size_t i = 0; i < length; i += 8) {
    if (word_at(a, length, i) != word_at(b, length, i)) return 0;
  }
  return 1;
}

/* A new reference to the str of the text at `data`. */
static PyObject* builder_text(builder* b, const char* data, size_t length) {
  if (b->texts == NULL || length > TEXT_LONGEST) return text_object(data, length);
  const unsigned char* bytes = (const unsigned char*)data;
  uint64_t key[2] = {word_at(bytes, length, 0), length > 8 ? word_at(bytes, length, 8) : 0};
  uint64_t high = key[0] | key[1];
  if (length > 16) {
    /* A multiply-and-rotate mix of the rest of its words. */
    uint64_t hash = key[0] ^ key[1] * 0x9E3779B97F4A7C15u;
    for (size_t i = 16; i < length; i += 8) {
      const uint64_t word = word_at(bytes, length, i);
      high |= word;
      hash = (hash ^ word) * 0xFF51AFD7ED558CCDu;
      hash ^= hash >> 32;
    }
    key[0] = hash;
    key[1] = 0;
  }
  if ((high & 0x8080808080808080u) != 0) return text_object(data, length);
  uint64_t mix = (key[0] ^ (key[1] + length) * 0x9E3779B97F4A7C15u) * 0xFF51AFD7ED558CCDu;
  text_slot* slot = &b->texts[(mix >> 40) & (TEXT_SLOTS - 1)];
  if (slot->text != NULL && slot->length == length && slot->key[0] == key[0] && slot->key[1] == key[1] &&
      (length <= 16 || same_bytes(PyUnicode_DATA(slot->text), data, length))) {
    Py_INCREF(slot->text);
    return slot->text;
  }
  PyObject* text = PyUnicode_New((Py_ssize_t)length, 127);
  if (text == NULL) return NULL;
  memcpy(PyUnicode_DATA(text), data, length);
  Py_INCREF(text);
  Py_XSETREF(slot->text, text);
  slot->key[0] = key[0];
  slot->key[1] = key[1];
  slot->length = length;
  return text;
}

static PyObject* builder_line(builder* b, uint64_t line) {
  if (b->lines != NULL && line < KEPT_LINES) {
    PyObject** kept = &b->lines[line];
    if (*kept == NULL) {
      *kept = PyLong_FromUnsignedLongLong(line);
      if (*kept == NULL) return NULL;
    }
    Py_INCREF(*kept);
    return *kept;
  }
  if (b->last_line_object == NULL || b->last_line != line) {
    PyObject* object = PyLong_FromUnsignedLongLong(line);
    if (object == NULL) return NULL;
    Py_XSETREF(b->last_line_object, object);
    b->last_line = line;
  }
  Py_INCREF(b->last_line_object);
  return b->last_line_object;
}

/* A list of `n` new objects made by `make(b, result, i)`. */
static PyObject* make_list(builder* b, const rscan_result* result, size_t n,
                           PyObject* (*make)(builder*, const rscan_result*, size_t)) {
  PyObject* list = PyList_New((Py_ssize_t)n);
  if (list == NULL) return NULL;
  for (size_t i = 0; i < n; ++i) {
    PyObject* item = make(b, result, i);
    if (item == NULL) {
      Py_DECREF(list);
      return NULL;
    }
    PyList_SET_ITEM(list, (Py_ssize_t)i, item);
  }
  return list;
}

static PyObject* definition(builder* b, const rscan_result* result, size_t i) {
  size_t length = 0;
  const char* name = rscan_result_definition(result, i, &length);
  return builder_text(b, name, length);
}

/* (first, second), taking both references. The pair holds a str and a str
 * or an int, which can never lead back to it, so the cycle collector is
 * told to leave it alone (as it would itself decide on its first pass):
 * a reply's few hundred pairs then cost its passes nothing. */
static PyObject* pair(PyObject* first, PyObject* second) {
  if (first == NULL || second == NULL) {
    Py_XDECREF(first);
    Py_XDECREF(second);
    return NULL;
  }
  PyObject* tuple = PyTuple_New(2);
  if (tuple == NULL) {
    Py_DECREF(first);
    Py_DECREF(second);
    return NULL;
  }
  PyTuple_SET_ITEM(tuple, 0, first);
  PyTuple_SET_ITEM(tuple, 1, second);
  PyObject_GC_UnTrack(tuple);
  return tuple;
}

static PyObject* import(builder* b, const rscan_result* result, size_t i) {
  size_t local_length = 0;
  size_t full_length = 0;
  const char* local = rscan_result_import_local_name(result, i, &local_length);
  const char* full = rscan_result_import_full_path(result, i, &full_length);
  PyObject* local_text = builder_text(b, local, local_length);
  return pair(local_text, local_text ? builder_text(b, full, full_length) : NULL);
}

static PyObject* path(builder* b, const rscan_result* result, size_t i) {
  size_t length = 0;
  const char* text = rscan_result_path_text(result, i, &length);
  PyObject* line = builder_line(b, rscan_result_path_line(result, i));
  return pair(line, line ? builder_text(b, text, length) : NULL);
}

PyDoc_STRVAR(scan_doc,
             "scan(source, excluded=(), *, tolerant=False)\n--\n\n"
             "Scans one Rust source file and returns {\"definitions\": [name, ...],\n"
             "\"imports\": [(local, path), ...], \"paths\": [(line, text), ...]}: the rscan\n"
             "filter's reply to the same request, each import and path a tuple\n"
             "(json.dumps of it, with separators=(\",\", \":\"), is the filter's line).\n\n"
             "source is str or bytes-like (UTF-8); excluded holds (first, last) line\n"
             "pairs, both inclusive. Raises ScanError when the source is not accepted,\n"
             "TypeError or ValueError for arguments of the wrong type or value,\n"
             "MemoryError when memory runs out. The interpreter lock is released\n"
             "while the library scans a source of 4 KiB or more; an interrupt\n"
             "(Ctrl-C) is seen when the scan ends.\n\n"
             "With tolerant=True, a source that is not Rust still gives the lists of\n"
             "what lies outside the lines left out for its damage, and the reply has a\n"
             "\"problems\" list, as scan_tolerant() gives it; ScanError only for the\n"
             "limits (not UTF-8, too large, nested too deeply).");

/* The reply dict of an accepted result whose lists are written. */
static PyObject* build_reply(module_state* st, const rscan_result* result) {
  PyObject* reply = NULL;
  const size_t definition_count = rscan_result_definition_count(result);
  const size_t import_count = rscan_result_import_count(result);
  const size_t path_count = rscan_result_path_count(result);
  builder b = {st->texts, st->lines, 0, NULL};
  PyObject* definitions = make_list(&b, result, definition_count, definition);
  PyObject* imports = definitions ? make_list(&b, result, import_count, import) : NULL;
  PyObject* paths = imports ? make_list(&b, result, path_count, path) : NULL;
  builder_free(&b);
  if (paths != NULL && st->key_definitions != NULL) {
    reply = PyDict_New();
    if (reply != NULL && (PyDict_SetItem(reply, st->key_definitions, definitions) < 0 ||
                          PyDict_SetItem(reply, st->key_imports, imports) < 0 ||
                          PyDict_SetItem(reply, st->key_paths, paths) < 0)) {
      Py_CLEAR(reply);
    }
  }
  Py_XDECREF(definitions);
  Py_XDECREF(imports);
  Py_XDECREF(paths);
  return reply;
}

/* The reply line of an accepted result, as bytes. */
static PyObject* build_json(const rscan_result* result) {
  size_t length = 0;
  const char* reply = rscan_result_reply_json(result, &length);
  return PyBytes_FromStringAndSize(reply, (Py_ssize_t)length);
}

/* What a batch gives in a result's place: its reply (a dict, or the
 * reply line with `json`), or the exception for it, not raised. NULL only
 * when that could not be made (an exception is set). */
static PyObject* reply_or_failure(module_state* st, const rscan_result* result, int json) {
  if (!rscan_result_ok(result)) return scan_failure(st, result);
  return json ? build_json(result) : build_reply(st, result);
}

static PyObject* scan(PyObject* module, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"source", "excluded", "tolerant", NULL};
  PyObject* source = NULL;
  PyObject* excluded = NULL;
  int tolerant = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O$p:scan", keywords, &source, &excluded, &tolerant)) return NULL;
  if (tolerant) return rscan_python_tolerant_scan(module, source, excluded);
  rscan_result* result = scan_objects(module, source, excluded, 1);
  if (result == NULL) return NULL;
  PyObject* reply = build_reply(state_of(module), result);
  rscan_result_free(result);
  return reply;
}

PyDoc_STRVAR(scan_json_doc,
             "scan_json(source, excluded=())\n--\n\n"
             "The rscan filter's reply to (source, excluded) as bytes, byte for byte,\n"
             "without its line feed. Arguments and errors as for scan().");

static PyObject* scan_json(PyObject* module, PyObject* args, PyObject* kwargs) {
  rscan_result* result = scan_arguments(module, args, kwargs, 0);
  if (result == NULL) return NULL;
  PyObject* bytes = build_json(result);
  rscan_result_free(result);
  return bytes;
}

/* The scans of many sources in one call (scan_many, scan_files): the
 * sources are converted first, then scanned by a batch of worker threads
 * (batch.c) while this thread, holding the interpreter lock, builds each
 * reply as soon as it and those before it are ready. */

/* Workers stay this many jobs ahead of the reply being built, per worker:
 * enough that a long file does not hold the others up, few enough that
 * the results waiting to be built stay small. */
#define WINDOW_PER_JOB 16
#define WINDOW_LEAST 64
/* Workers start no job beyond the next reply while the sources of the
 * results waiting to be built hold more than this (see batch.h). */
#ifndef BYTES_AHEAD
#define BYTES_AHEAD ((size_t)256 << 20)
#endif
/* More threads than this are never started, whatever `jobs` says. */
#define MOST_JOBS 1024

/* `jobs` as a thread count: None for the CPUs this process may use, else an
 * integer from 1. */
static int read_jobs(PyObject* jobs, size_t* out) {
  if (jobs == NULL || jobs == Py_None) {
    *out = batch_cpu_count();
  } else {
    if (!PyLong_Check(jobs)) {
      PyErr_Format(PyExc_TypeError, "jobs must be an int or None, not %.100s", Py_TYPE(jobs)->tp_name);
      return -1;
    }
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(jobs, &overflow);
    if (n == -1 && PyErr_Occurred()) return -1;
    if (overflow < 0 || (overflow == 0 && n < 1)) {
      PyErr_SetString(PyExc_ValueError, "jobs must be at least 1");
      return -1;
    }
    *out = overflow > 0 || n > MOST_JOBS ? MOST_JOBS : (size_t)n;
  }
  if (*out > MOST_JOBS) *out = MOST_JOBS;
  return 0;
}

/* rscan.symbols's record for a symbol scan's result, in symbols.c. */
PyObject* rscan_python_symbols_reply(PyObject* module, const rscan_symbols* s);

/* The reply for a finished job, as the single-source function of its mode
 * gives it, or the exception for it, not raised (see reply_or_failure). */
static PyObject* job_reply(PyObject* module, const batch_job* job, int json) {
  switch (job->mode) {
    case BATCH_TOLERANT:
      return rscan_python_tolerant_reply(module, job->tolerant);
    case BATCH_SYMBOLS:
    case BATCH_TOLERANT | BATCH_SYMBOLS:
      return rscan_python_symbols_reply(module, job->symbols);
    default:
      return reply_or_failure(state_of(module), job->result, json);
  }
}

/* The mode of scan_many's and scan_files's keywords; -1, with an exception
 * set, for a combination it does not take. */
static int read_mode(int tolerant, int symbols, int json) {
  if (json && (tolerant || symbols)) {
    PyErr_SetString(PyExc_ValueError, "json=True gives the filter's replies: it takes neither tolerant nor symbols");
    return -1;
  }
  return (tolerant ? BATCH_TOLERANT : 0) | (symbols ? BATCH_SYMBOLS : 0);
}

/* Waits for job `i` with the interpreter lock released. */
static void wait_for_job(batch* b, size_t i) {
  if (batch_done(b, i)) return;
  Py_BEGIN_ALLOW_THREADS
  batch_wait(b, i);
  Py_END_ALLOW_THREADS
}

static void stop_batch(batch* b) {
  Py_BEGIN_ALLOW_THREADS
  batch_stop(b);
  Py_END_ALLOW_THREADS
}

/* With one job, the calling thread scans (and reads) each source itself,
 * as a loop of scan() would: a worker would only add the hand-over of each
 * result between threads. The interpreter lock is released as scan()
 * releases it, and for every file. */
static void run_here(batch_job* job, int lists) {
  if (job->path == NULL && job->length < SCAN_KEEP_LOCK_BELOW) {
    batch_run(job, lists);
  } else {
    Py_BEGIN_ALLOW_THREADS
    batch_run(job, lists);
    Py_END_ALLOW_THREADS
  }
}

static int start_batch(batch* b, batch_job* jobs, size_t count, size_t threads, int lists) {
  const int error = batch_start(b, jobs, count, threads, WINDOW_PER_JOB * threads + WINDOW_LEAST, BYTES_AHEAD, lists);
  if (error == 0) return 0;
  if (error == ENOMEM) {
    PyErr_NoMemory();
  } else {
    errno = error;
    PyErr_SetFromErrno(PyExc_RuntimeError);
  }
  return -1;
}

PyDoc_STRVAR(scan_many_doc,
             "scan_many(sources, *, jobs=None, json=False, tolerant=False, symbols=False)\n--\n\n"
             "Scans many sources on `jobs` threads (default: the CPUs this process may\n"
             "use) and returns a list in the same order: for each source the reply\n"
             "scan() gives (with json=True, the reply line scan_json() gives), or, in\n"
             "its place and not raised, the ScanError (or MemoryError) for it.\n"
             "tolerant=True gives scan(source, tolerant=True)'s replies, symbols=True\n"
             "symbols(source)'s records, and both symbols(source, tolerant=True)'s;\n"
             "neither goes with json=True.\n\n"
             "Each item is a source (str or bytes-like) or a (source, excluded) tuple.\n"
             "Every item is read before any scan starts; TypeError or ValueError for\n"
             "a wrong one is raised then. The threads scan with the interpreter lock\n"
             "released while this thread builds the replies in order. An interrupt\n"
             "(Ctrl-C) is seen when the reply being waited for is ready.");

static PyObject* scan_many(PyObject* module, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"sources", "jobs", "json", "tolerant", "symbols", NULL};
  PyObject* sources = NULL;
  PyObject* jobs_argument = NULL;
  int json = 0;
  int tolerant = 0;
  int symbols = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$Oppp:scan_many", keywords, &sources, &jobs_argument, &json,
                                   &tolerant, &symbols)) {
    return NULL;
  }
  const int mode = read_mode(tolerant, symbols, json);
  if (mode < 0) return NULL;
  size_t threads = 0;
  if (read_jobs(jobs_argument, &threads) < 0) return NULL;
  if (PyUnicode_Check(sources) || PyBytes_Check(sources) || PyByteArray_Check(sources)) {
    PyErr_SetString(PyExc_TypeError, "sources must be an iterable of sources, not one source");
    return NULL;
  }
  PyObject* items = PySequence_Tuple(sources);
  if (items == NULL) return NULL;
  const size_t count = (size_t)PyTuple_GET_SIZE(items);
  PyObject* replies = PyList_New((Py_ssize_t)count);
  scan_request* requests = count > 0 ? PyMem_Calloc(count, sizeof(scan_request)) : NULL;
  batch_job* jobs = count > 0 ? PyMem_Calloc(count, sizeof(batch_job)) : NULL;
  size_t read = 0;
  if (replies == NULL || (count > 0 && (requests == NULL || jobs == NULL))) {
    if (replies != NULL) PyErr_NoMemory();
    goto fail;
  }
  for (; read < count; ++read) {
    PyObject* item = PyTuple_GET_ITEM(items, (Py_ssize_t)read);
    int status;
    if (PyTuple_Check(item)) {
      if (PyTuple_GET_SIZE(item) != 2) {
        PyErr_Format(PyExc_ValueError, "a scan_many item that is a tuple must be (source, excluded), not %zd values",
                     PyTuple_GET_SIZE(item));
        goto fail;
      }
      status = request_read(PyTuple_GET_ITEM(item, 0), PyTuple_GET_ITEM(item, 1), &requests[read]);
    } else {
      status = request_read(item, NULL, &requests[read]);
    }
    if (status < 0) goto fail;
    batch_job* job = &jobs[read];
    job->source = requests[read].data;
    job->length = requests[read].size;
    job->excluded = requests[read].excluded;
    job->excluded_count = requests[read].excluded_count;
    job->mode = mode;
  }
  if (count > 0 && (threads == 1 || count == 1)) {
    size_t i = 0;
    for (; i < count; ++i) {
      run_here(&jobs[i], !json);
      PyObject* reply = job_reply(module, &jobs[i], json);
      batch_free_result(&jobs[i]);
      if (reply == NULL) break;
      PyList_SET_ITEM(replies, (Py_ssize_t)i, reply);
      if (PyErr_CheckSignals() < 0) break;
    }
    if (i < count) goto fail;
  } else if (count > 0) {
    batch b;
    if (start_batch(&b, jobs, count, threads, !json) < 0) goto fail;
    size_t i = 0;
    for (; i < count; ++i) {
      wait_for_job(&b, i);
      PyObject* reply = job_reply(module, &jobs[i], json);
      batch_consumed(&b, i);
      if (reply == NULL) break;
      PyList_SET_ITEM(replies, (Py_ssize_t)i, reply);
      if (PyErr_CheckSignals() < 0) break;
    }
    stop_batch(&b);
    if (i < count) goto fail;
  }
  for (size_t i = 0; i < read; ++i) request_release(&requests[i]);
  PyMem_Free(requests);
  PyMem_Free(jobs);
  Py_DECREF(items);
  return replies;
fail:
  for (size_t i = 0; i < read; ++i) request_release(&requests[i]);
  PyMem_Free(requests);
  PyMem_Free(jobs);
  Py_DECREF(items);
  Py_XDECREF(replies);
  return NULL;
}

/* The iterator scan_files returns: the paths as given, the requests their
 * files are scanned with (the path, as bytes, and the ranges), and the batch
 * reading and scanning them. */
typedef struct {
  PyObject_HEAD
  PyObject* module;
  PyObject* paths;
  PyObject** names;
  rscan_range** excluded;
  batch_job* jobs;
  size_t count;
  size_t next;
  int json;
  int running;
  int busy;
  batch b;
} file_scan;

static void file_scan_finish(file_scan* self) {
  if (self->running) {
    self->running = 0;
    stop_batch(&self->b);
  }
}

static void file_scan_free_requests(file_scan* self) {
  for (size_t i = 0; i < self->count; ++i) {
    if (self->names != NULL) Py_XDECREF(self->names[i]);
    if (self->excluded != NULL) PyMem_Free(self->excluded[i]);
  }
  PyMem_Free(self->names);
  PyMem_Free(self->excluded);
  PyMem_Free(self->jobs);
  self->names = NULL;
  self->excluded = NULL;
  self->jobs = NULL;
  self->count = 0;
}

static int file_scan_traverse(file_scan* self, visitproc visit, void* arg) {
  Py_VISIT(self->module);
  Py_VISIT(self->paths);
  return 0;
}

static int file_scan_clear(file_scan* self) {
  Py_CLEAR(self->paths);
  return 0;
}

static void file_scan_dealloc(file_scan* self) {
  PyObject_GC_UnTrack(self);
  file_scan_finish(self);
  file_scan_free_requests(self);
  Py_CLEAR(self->paths);
  Py_CLEAR(self->module);
  PyObject_GC_Del(self);
}

/* The OSError (a subclass as the errno says) for a file that was not read. */
static PyObject* read_failure(const batch_job* job, PyObject* path) {
  if (job->read_status == BATCH_NOT_REGULAR) {
    return PyObject_CallFunction(PyExc_OSError, "isO", job->read_error, "Not a regular file", path);
  }
  if (job->read_error == ENOMEM) return PyObject_CallObject(PyExc_MemoryError, NULL);
  return PyObject_CallFunction(PyExc_OSError, "isO", job->read_error, strerror(job->read_error), path);
}

static PyObject* file_scan_next(file_scan* self) {
  if (self->paths == NULL || self->next >= self->count) {
    file_scan_finish(self);
    return NULL;
  }
  if (self->busy) {
    PyErr_SetString(PyExc_RuntimeError, "scan_files: the iterator is already being read by another thread");
    return NULL;
  }
  if (self->running && !batch_ours(&self->b)) {
    PyErr_SetString(PyExc_RuntimeError, "scan_files: the iterator's threads are in the parent process (os.fork)");
    return NULL;
  }
  self->busy = 1;
  const size_t i = self->next;
  batch_job* job = &self->jobs[i];
  PyObject* path = PyTuple_GET_ITEM(self->paths, (Py_ssize_t)i);
  Py_INCREF(path);
  if (self->running) {
    wait_for_job(&self->b, i);
  } else {
    run_here(job, !self->json);
  }
  PyObject* value = job->read_status != BATCH_READ_OK ? read_failure(job, path)
                                                      : job_reply(self->module, job, self->json);
  if (self->running) {
    batch_consumed(&self->b, i);
  } else {
    batch_free_result(job);
  }
  self->next = i + 1;
  if (self->next == self->count) file_scan_finish(self);
  self->busy = 0;
  PyObject* entry = value != NULL ? PyTuple_Pack(2, path, value) : NULL;
  Py_XDECREF(value);
  Py_DECREF(path);
  return entry;
}

static PyTypeObject file_scan_type = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "rscan.FileScan",
    .tp_basicsize = sizeof(file_scan),
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC,
    .tp_doc = PyDoc_STR("The iterator scan_files returns: (path, reply or error) for each path, in order."),
    .tp_dealloc = (destructor)file_scan_dealloc,
    .tp_traverse = (traverseproc)file_scan_traverse,
    .tp_clear = (inquiry)file_scan_clear,
    .tp_iter = PyObject_SelfIter,
    .tp_iternext = (iternextfunc)file_scan_next,
};

/* The ranges `excluded` (a mapping from path to ranges, or None) gives for
 * `path`: 0 with none found, or -1 with an exception set. */
static int file_ranges(PyObject* excluded, PyObject* path, scan_request* r) {
  r->excluded = NULL;
  r->excluded_count = 0;
  if (excluded == NULL || excluded == Py_None) return 0;
  PyObject* ranges = PyObject_GetItem(excluded, path);
  if (ranges == NULL) {
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) return -1;
    PyErr_Clear();
    return 0;
  }
  const int status = read_ranges(ranges, r);
  Py_DECREF(ranges);
  return status;
}

PyDoc_STRVAR(scan_files_doc,
             "scan_files(paths, *, jobs=None, excluded=None, json=False, tolerant=False, symbols=False)\n--\n\n"
             "Reads and scans the files at `paths` (str, bytes or os.PathLike) on\n"
             "`jobs` threads (default: the CPUs this process may use) and returns an\n"
             "iterator of (path, reply) in the order given, the path as given and the\n"
             "reply as scan() (or, with json=True, scan_json()) gives it; in its place\n"
             "and not raised, the ScanError for a file not accepted, or the OSError\n"
             "(FileNotFoundError, IsADirectoryError...) for a file that could not be\n"
             "read. Only regular files are read. excluded maps a path, as given, to\n"
             "its (first, last) ranges; paths it does not hold have none. tolerant and\n"
             "symbols choose the replies as for scan_many().\n\n"
             "Every path and range is read before any file is; TypeError or\n"
             "ValueError for a wrong one is raised then. Files are read and scanned\n"
             "ahead of the iteration, a bounded number at a time.");

static PyObject* scan_files(PyObject* module, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"paths", "jobs", "excluded", "json", "tolerant", "symbols", NULL};
  PyObject* paths_argument = NULL;
  PyObject* jobs_argument = NULL;
  PyObject* excluded = NULL;
  int json = 0;
  int tolerant = 0;
  int symbols = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$OOppp:scan_files", keywords, &paths_argument, &jobs_argument,
                                   &excluded, &json, &tolerant, &symbols)) {
    return NULL;
  }
  const int mode = read_mode(tolerant, symbols, json);
  if (mode < 0) return NULL;
  size_t threads = 0;
  if (read_jobs(jobs_argument, &threads) < 0) return NULL;
  if (PyUnicode_Check(paths_argument) || PyBytes_Check(paths_argument)) {
    PyErr_SetString(PyExc_TypeError, "paths must be an iterable of paths, not one path");
    return NULL;
  }
  if (excluded != NULL && excluded != Py_None && !PyDict_Check(excluded) && !PyObject_HasAttrString(excluded, "keys")) {
    PyErr_SetString(PyExc_TypeError, "excluded must be a mapping from path to (first, last) ranges, or None");
    return NULL;
  }
  PyObject* paths = PySequence_Tuple(paths_argument);
  if (paths == NULL) return NULL;
  file_scan* self = PyObject_GC_New(file_scan, &file_scan_type);
  if (self == NULL) {
    Py_DECREF(paths);
    return NULL;
  }
  Py_INCREF(module);
  self->module = module;
  self->paths = paths;
  self->count = (size_t)PyTuple_GET_SIZE(paths);
  self->next = 0;
  self->json = json;
  self->running = 0;
  self->busy = 0;
  self->names = self->count > 0 ? PyMem_Calloc(self->count, sizeof(PyObject*)) : NULL;
  self->excluded = self->count > 0 ? PyMem_Calloc(self->count, sizeof(rscan_range*)) : NULL;
  self->jobs = self->count > 0 ? PyMem_Calloc(self->count, sizeof(batch_job)) : NULL;
  PyObject_GC_Track(self);
  if (self->count > 0 && (self->names == NULL || self->excluded == NULL || self->jobs == NULL)) {
    PyErr_NoMemory();
    goto fail;
  }
  for (size_t i = 0; i < self->count; ++i) {
    PyObject* path = PyTuple_GET_ITEM(paths, (Py_ssize_t)i);
    if (!PyUnicode_FSConverter(path, &self->names[i])) goto fail;
    scan_request ranges;
    if (file_ranges(excluded, path, &ranges) < 0) goto fail;
    self->excluded[i] = ranges.excluded;
    batch_job* job = &self->jobs[i];
    job->path = PyBytes_AS_STRING(self->names[i]);
    job->excluded = ranges.excluded;
    job->excluded_count = ranges.excluded_count;
    job->mode = mode;
  }
  if (self->count > 1 && threads > 1) {
    if (start_batch(&self->b, self->jobs, self->count, threads, !json) < 0) goto fail;
    self->running = 1;
  }
  return (PyObject*)self;
fail:
  Py_DECREF(self);
  return NULL;
}

PyDoc_STRVAR(version_doc,
             "version()\n--\n\n"
             "The library's version, \"MAJOR.MINOR.PATCH\" (also rscan.__version__).");

static PyObject* version(PyObject* module, PyObject* unused) {
  (void)module;
  (void)unused;
  return PyUnicode_FromString(rscan_version());
}

/* rscan.symbols, in symbols.c. */
PyObject* rscan_symbols_function(PyObject* module, PyObject* args, PyObject* kwargs);
extern const char rscan_symbols_doc[];

static PyMethodDef methods[] = {
    {"symbols", (PyCFunction)(void (*)(void))rscan_symbols_function, METH_VARARGS | METH_KEYWORDS, rscan_symbols_doc},
    {"scan", (PyCFunction)(void (*)(void))scan, METH_VARARGS | METH_KEYWORDS, scan_doc},
    {"scan_json", (PyCFunction)(void (*)(void))scan_json, METH_VARARGS | METH_KEYWORDS, scan_json_doc},
    {"scan_many", (PyCFunction)(void (*)(void))scan_many, METH_VARARGS | METH_KEYWORDS, scan_many_doc},
    {"scan_files", (PyCFunction)(void (*)(void))scan_files, METH_VARARGS | METH_KEYWORDS, scan_files_doc},
    {"version", version, METH_NOARGS, version_doc},
    {"scan_tolerant", (PyCFunction)(void (*)(void))rscan_python_scan_tolerant, METH_VARARGS | METH_KEYWORDS,
     rscan_python_scan_tolerant_doc},
    {NULL, NULL, 0, NULL},
};

PyDoc_STRVAR(scan_error_doc,
             "The source was not accepted. str(error) says why, as the rscan filter's\n"
             "diagnostic does (without \"rscan: \"), e.g. \"parsing the source: line 1,\n"
             "column 11: ...\" or \"the source is not UTF-8 at line 2, column 7\".\n"
             "line and column (from 1, the column in characters) say where, 0 when\n"
             "there is no place (a source too large); kind says why: \"not_rust\",\n"
             "\"too_deep\", \"not_utf8\" or \"too_large\".");

static int module_exec(PyObject* module) {
  module_state* st = state_of(module);
  PyObject* defaults = Py_BuildValue("{s:i,s:i,s:s}", "line", 0, "column", 0, "kind", "");
  if (defaults == NULL) return -1;
  st->scan_error = PyErr_NewExceptionWithDoc("rscan.ScanError", scan_error_doc, PyExc_ValueError, defaults);
  Py_DECREF(defaults);
  if (st->scan_error == NULL) return -1;
  st->key_definitions = PyUnicode_InternFromString("definitions");
  st->key_imports = PyUnicode_InternFromString("imports");
  st->key_paths = PyUnicode_InternFromString("paths");
  if (st->key_definitions == NULL || st->key_imports == NULL || st->key_paths == NULL) return -1;
  st->texts = PyMem_Calloc(TEXT_SLOTS, sizeof(text_slot));
  st->lines = PyMem_Calloc(KEPT_LINES, sizeof(PyObject*));
  if (st->texts == NULL || st->lines == NULL) {
    PyErr_NoMemory();
    return -1;
  }
  Py_INCREF(st->scan_error);
  if (PyModule_AddObject(module, "ScanError", st->scan_error) < 0) {
    Py_DECREF(st->scan_error);
    return -1;
  }
  if (PyModule_AddStringConstant(module, "__version__", rscan_version()) < 0) return -1;
  if (PyType_Ready(&file_scan_type) < 0) return -1;
  PyObject* all = Py_BuildValue("[ssssssss]", "ScanError", "scan", "scan_files", "scan_json", "scan_many",
                                "scan_tolerant", "symbols", "version");
  if (all == NULL || PyModule_AddObject(module, "__all__", all) < 0) {
    Py_XDECREF(all);
    return -1;
  }
  return 0;
}

static int module_traverse(PyObject* module, visitproc visit, void* arg) {
  module_state* st = state_of(module);
  Py_VISIT(st->scan_error);
  return 0;
}

static int module_clear(PyObject* module) {
  module_state* st = state_of(module);
  Py_CLEAR(st->scan_error);
  Py_CLEAR(st->key_definitions);
  Py_CLEAR(st->key_imports);
  Py_CLEAR(st->key_paths);
  if (st->texts != NULL) {
    for (size_t i = 0; i < TEXT_SLOTS; ++i) Py_CLEAR(st->texts[i].text);
    PyMem_Free(st->texts);
    st->texts = NULL;
  }
  if (st->lines != NULL) {
    for (size_t i = 0; i < KEPT_LINES; ++i) Py_CLEAR(st->lines[i]);
    PyMem_Free(st->lines);
    st->lines = NULL;
  }
  return 0;
}

static void module_free(void* module) { module_clear((PyObject*)module); }

PyDoc_STRVAR(module_doc,
             "rscan: the scan of Rust source files, through librscan.\n\n"
             "    import rscan\n"
             "    reply = rscan.scan(open(\"lib.rs\", \"rb\").read(), excluded=[(5, 7)])\n"
             "    reply[\"definitions\"]   # [\"main\", ...]\n"
             "    reply[\"imports\"]       # [(\"fmt\", \"std::fmt\"), ...]\n"
             "    reply[\"paths\"]         # [(3, \"fmt::foo\"), ...]\n\n"
             "scan() returns the rscan filter's reply to the same request, each\n"
             "import and path a tuple; scan_json() gives the reply's text. Both raise\n"
             "ScanError when the source is not accepted. scan_many() scans many\n"
             "sources, and scan_files() many files, on threads of their own.");

static struct PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    .m_name = "rscan",
    .m_doc = module_doc,
    .m_size = sizeof(module_state),
    .m_methods = methods,
    .m_traverse = module_traverse,
    .m_clear = module_clear,
    .m_free = module_free,
};

/* Exported whatever the default visibility: before 3.9, PyMODINIT_FUNC does
 * not say so itself. */
#if defined(__GNUC__) || defined(__clang__)
__attribute__((visibility("default")))
#endif
PyMODINIT_FUNC PyInit_rscan(void) {
  PyObject* module = PyModule_Create(&module_def);
  if (module != NULL && module_exec(module) < 0) Py_CLEAR(module);
  return module;
}
