/*
 * The Python module rscan: the scan of Rust source files through librscan,
 * as a C extension. A scan lets go of the interpreter lock while the library
 * works, then builds the reply's lists straight from the result's strings.
 * The interface is described in rscan.pyi beside the module.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <rscan/rscan.h>
#include <string.h>

#include "tolerant.h"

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

/* The excluded ranges of one call: a few on the stack, more on the heap. */
typedef struct {
  rscan_range* items;
  size_t count;
  rscan_range local[16];
} ranges;

static void ranges_free(ranges* r) {
  if (r->items != r->local) PyMem_Free(r->items);
}

/* One line number of a range: an integer (anything with __index__) from 0
 * to 2**64 - 1. */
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

/* Reads `excluded`, an iterable of (first, last) pairs, into `r`. */
static int read_ranges(PyObject* excluded, ranges* r) {
  r->items = r->local;
  r->count = 0;
  if (excluded == NULL || excluded == Py_None) return 0;
  if (PyUnicode_Check(excluded) || PyBytes_Check(excluded) || PyByteArray_Check(excluded)) {
    PyErr_SetString(PyExc_TypeError, "excluded must be an iterable of (first, last) pairs");
    return -1;
  }
  PyObject* list = PySequence_Fast(excluded, "excluded must be an iterable of (first, last) pairs");
  if (list == NULL) return -1;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(list);
  if ((size_t)n > sizeof r->local / sizeof r->local[0]) {
    r->items = PyMem_New(rscan_range, (size_t)n);
    if (r->items == NULL) {
      r->items = r->local;
      Py_DECREF(list);
      PyErr_NoMemory();
      return -1;
    }
  }
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* pair = PySequence_Fast_GET_ITEM(list, i);
    if (!PyTuple_Check(pair) && !PyList_Check(pair)) {
      PyErr_Format(PyExc_TypeError, "each excluded range must be a (first, last) pair, not %.100s",
                   Py_TYPE(pair)->tp_name);
      goto fail;
    }
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(pair);
    if (size != 2) {
      PyErr_Format(PyExc_ValueError, "each excluded range must be a (first, last) pair, not %zd values", size);
      goto fail;
    }
    PyObject** items = PySequence_Fast_ITEMS(pair);
    if (read_line_number(items[0], &r->items[i].first) < 0 || read_line_number(items[1], &r->items[i].last) < 0) {
      goto fail;
    }
  }
  r->count = (size_t)n;
  Py_DECREF(list);
  return 0;
fail:
  Py_DECREF(list);
  ranges_free(r);
  r->items = r->local;
  return -1;
}

/* The source text of one call: str (as UTF-8; a lone surrogate gives bytes
 * that are not UTF-8, which the scan rejects as the filter does) or any
 * object with a contiguous buffer of bytes. */
typedef struct {
  const char* data;
  Py_ssize_t size;
  PyObject* owner;
  Py_buffer view;
  int has_view;
} source_text;

static int read_source(PyObject* source, source_text* s) {
  s->owner = NULL;
  s->has_view = 0;
  if (PyUnicode_Check(source)) {
    s->data = PyUnicode_AsUTF8AndSize(source, &s->size);
    if (s->data != NULL) return 0;
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return -1;
    PyErr_Clear();
    s->owner = PyUnicode_AsEncodedString(source, "utf-8", "surrogatepass");
    if (s->owner == NULL) return -1;
    s->data = PyBytes_AS_STRING(s->owner);
    s->size = PyBytes_GET_SIZE(s->owner);
    return 0;
  }
  if (!PyObject_CheckBuffer(source)) {
    PyErr_Format(PyExc_TypeError, "source must be str or bytes-like, not %.100s", Py_TYPE(source)->tp_name);
    return -1;
  }
  if (PyObject_GetBuffer(source, &s->view, PyBUF_SIMPLE) < 0) return -1;
  s->has_view = 1;
  s->data = s->view.buf;
  s->size = s->view.len;
  return 0;
}

static void source_release(source_text* s) {
  if (s->has_view) PyBuffer_Release(&s->view);
  Py_XDECREF(s->owner);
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

/* Raises ScanError for a result that was not accepted. */
static void raise_scan_error(module_state* st, const rscan_result* result) {
  size_t length = 0;
  const char* message = rscan_result_error_message(result, &length);
  PyObject* error = PyObject_CallFunction(st->scan_error, "s#", message, (Py_ssize_t)length);
  if (error == NULL) return;
  PyObject* line = PyLong_FromUnsignedLongLong(rscan_result_error_line(result));
  PyObject* column = PyLong_FromUnsignedLongLong(rscan_result_error_column(result));
  PyObject* kind = PyUnicode_FromString(kind_name(rscan_result_error_kind(result)));
  if (line != NULL && column != NULL && kind != NULL && PyObject_SetAttrString(error, "line", line) == 0 &&
      PyObject_SetAttrString(error, "column", column) == 0 && PyObject_SetAttrString(error, "kind", kind) == 0) {
    PyErr_SetObject(st->scan_error, error);
  }
  Py_XDECREF(line);
  Py_XDECREF(column);
  Py_XDECREF(kind);
  Py_DECREF(error);
}

/* Parses the arguments, scans with the interpreter lock released and
 * returns the result, or NULL with an exception set. With `lists`, the
 * result's lists are made ready (their strings are written on first use)
 * while the lock is still released. */
static rscan_result* scan_arguments(PyObject* module, PyObject* args, PyObject* kwargs, int lists) {
  static char* keywords[] = {"source", "excluded", NULL};
  PyObject* source = NULL;
  PyObject* excluded = NULL;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:scan", keywords, &source, &excluded)) return NULL;
  source_text text;
  if (read_source(source, &text) < 0) return NULL;
  ranges r;
  if (read_ranges(excluded, &r) < 0) {
    source_release(&text);
    return NULL;
  }
  rscan_result* result;
  Py_BEGIN_ALLOW_THREADS
  result = rscan_scan_ranges(text.data, (size_t)text.size, r.items, r.count);
  if (lists && result != NULL) {
    /* The first read of any list writes them all. */
    (void)rscan_result_definition(result, 0, NULL);
    (void)rscan_result_import_local_name(result, 0, NULL);
    (void)rscan_result_path_line(result, 0);
  }
  Py_END_ALLOW_THREADS
  ranges_free(&r);
  source_release(&text);
  if (result == NULL) {
    PyErr_NoMemory();
    return NULL;
  }
  if (!rscan_result_ok(result)) {
    raise_scan_error(state_of(module), result);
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
             "scan(source, excluded=())\n--\n\n"
             "Scans one Rust source file and returns {\"definitions\": [name, ...],\n"
             "\"imports\": [(local, path), ...], \"paths\": [(line, text), ...]}: the rscan\n"
             "filter's reply to the same request, each import and path a tuple\n"
             "(json.dumps of it, with separators=(\",\", \":\"), is the filter's line).\n\n"
             "source is str or bytes-like (UTF-8); excluded holds (first, last) line\n"
             "pairs, both inclusive. Raises ScanError when the source is not accepted,\n"
             "TypeError or ValueError for arguments of the wrong type or value. The\n"
             "interpreter lock is released while the library scans.");

static PyObject* scan(PyObject* module, PyObject* args, PyObject* kwargs) {
  rscan_result* result = scan_arguments(module, args, kwargs, 1);
  if (result == NULL) return NULL;
  module_state* st = state_of(module);
  PyObject* reply = NULL;
  const size_t definition_count = rscan_result_definition_count(result);
  const size_t import_count = rscan_result_import_count(result);
  const size_t path_count = rscan_result_path_count(result);
  builder b = {st->texts, st->lines, 0, NULL};
  PyObject* definitions = make_list(&b, result, definition_count, definition);
  PyObject* imports = definitions ? make_list(&b, result, import_count, import) : NULL;
  PyObject* paths = imports ? make_list(&b, result, path_count, path) : NULL;
  builder_free(&b);
  if (paths != NULL) {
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
  size_t length = 0;
  const char* reply = rscan_result_reply_json(result, &length);
  PyObject* bytes = PyBytes_FromStringAndSize(reply, (Py_ssize_t)length);
  rscan_result_free(result);
  return bytes;
}

PyDoc_STRVAR(version_doc,
             "version()\n--\n\n"
             "The library's version, \"MAJOR.MINOR.PATCH\" (also rscan.__version__).");

static PyObject* version(PyObject* module, PyObject* unused) {
  (void)module;
  (void)unused;
  return PyUnicode_FromString(rscan_version());
}

static PyMethodDef methods[] = {
    {"scan", (PyCFunction)(void (*)(void))scan, METH_VARARGS | METH_KEYWORDS, scan_doc},
    {"scan_json", (PyCFunction)(void (*)(void))scan_json, METH_VARARGS | METH_KEYWORDS, scan_json_doc},
    {"version", version, METH_NOARGS, version_doc},
    {"scan_tolerant", (PyCFunction)(void (*)(void))rscan_python_scan_tolerant, METH_VARARGS | METH_KEYWORDS,
     rscan_python_scan_tolerant_doc},
    {NULL, NULL, 0, NULL},
};

PyDoc_STRVAR(scan_error_doc,
             "The source was not accepted. str(error) is the rscan filter's diagnostic\n"
             "without \"rscan: \", e.g. \"parsing the source: line 1, column 11: ...\".\n"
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
  PyObject* all = Py_BuildValue("[ssss]", "ScanError", "scan", "scan_json", "version");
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
             "ScanError when the source is not accepted, and release the interpreter\n"
             "lock while scanning, so threads scan in parallel.");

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

PyMODINIT_FUNC PyInit_rscan(void) {
  PyObject* module = PyModule_Create(&module_def);
  if (module != NULL && module_exec(module) < 0) Py_CLEAR(module);
  return module;
}
