/* rscan.scan_tolerant(source, excluded=None): a tolerant scan from Python.
 * It stands apart from the rest of the module: it reads its own arguments,
 * builds its reply from the C interface alone and finds ScanError on the
 * module object. */
#include "tolerant.h"

#include <stdint.h>
#include <stdlib.h>

#include "rscan/rscan.h"

const char rscan_python_scan_tolerant_doc[] =
    "scan_tolerant(source, excluded=None)\n--\n\n"
    "Scans one Rust source file that may be in the middle of an edit: a dict\n"
    "{\"definitions\": [...], \"imports\": [(local, path), ...], \"paths\": [(line,\n"
    "text), ...], \"problems\": [{\"line\", \"column\", \"message\", \"first_line\",\n"
    "\"last_line\"}, ...]}. On a source scan() accepts, its reply and no problem;\n"
    "otherwise each problem's lines (first_line to last_line) are left out and\n"
    "the lists are those of the rest. Raises ScanError only for the limits: a\n"
    "source not UTF-8, too large or nested too deeply. The interpreter lock is\n"
    "released while the library scans.";

/* Reads `excluded` (None or an iterable of (first, last) pairs of
 * non-negative integers) into a new array; -1 with an exception set. */
static int read_excluded(PyObject* excluded, rscan_range** out, size_t* count) {
  *out = NULL;
  *count = 0;
  if (excluded == NULL || excluded == Py_None) return 0;
  PyObject* seq = PySequence_Fast(excluded, "excluded must be an iterable of (first, last) pairs");
  if (seq == NULL) return -1;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
  rscan_range* ranges = PyMem_Malloc(sizeof(rscan_range) * (size_t)(n > 0 ? n : 1));
  if (ranges == NULL) {
    Py_DECREF(seq);
    PyErr_NoMemory();
    return -1;
  }
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* pair = PySequence_Fast(PySequence_Fast_GET_ITEM(seq, i), "each excluded range must be a pair");
    if (pair == NULL) goto fail;
    if (PySequence_Fast_GET_SIZE(pair) != 2) {
      Py_DECREF(pair);
      PyErr_SetString(PyExc_ValueError, "each excluded range must be a (first, last) pair");
      goto fail;
    }
    uint64_t ends[2];
    for (int k = 0; k < 2; ++k) {
      PyObject* index = PyNumber_Index(PySequence_Fast_GET_ITEM(pair, k));
      if (index == NULL) {
        Py_DECREF(pair);
        goto fail;
      }
      ends[k] = PyLong_AsUnsignedLongLong(index);
      Py_DECREF(index);
      if (PyErr_Occurred()) {
        Py_DECREF(pair);
        if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
          PyErr_SetString(PyExc_ValueError, "excluded lines must be integers from 0 to 2**64 - 1");
        }
        goto fail;
      }
    }
    Py_DECREF(pair);
    ranges[i].first = ends[0];
    ranges[i].last = ends[1];
  }
  Py_DECREF(seq);
  *out = ranges;
  *count = (size_t)n;
  return 0;
fail:
  Py_DECREF(seq);
  PyMem_Free(ranges);
  return -1;
}

static PyObject* text(const char* data, size_t length) {
  return PyUnicode_DecodeUTF8(data != NULL ? data : "", (Py_ssize_t)length, "strict");
}

/* Appends the new reference `item` to `list`; consumes it. */
static int append(PyObject* list, PyObject* item) {
  if (item == NULL) return -1;
  const int r = PyList_Append(list, item);
  Py_DECREF(item);
  return r;
}

static PyObject* reply_of(const rscan_tolerant_result* r) {
  PyObject* definitions = PyList_New(0);
  PyObject* imports = PyList_New(0);
  PyObject* paths = PyList_New(0);
  PyObject* problems = PyList_New(0);
  PyObject* reply = NULL;
  if (definitions == NULL || imports == NULL || paths == NULL || problems == NULL) goto done;
  size_t length = 0;
  size_t other = 0;
  for (size_t i = 0, n = rscan_tolerant_result_definition_count(r); i < n; ++i) {
    const char* name = rscan_tolerant_result_definition(r, i, &length);
    if (append(definitions, text(name, length)) < 0) goto done;
  }
  for (size_t i = 0, n = rscan_tolerant_result_import_count(r); i < n; ++i) {
    const char* local = rscan_tolerant_result_import_local_name(r, i, &length);
    const char* full = rscan_tolerant_result_import_full_path(r, i, &other);
    PyObject* a = text(local, length);
    PyObject* b = a != NULL ? text(full, other) : NULL;
    PyObject* pair = b != NULL ? PyTuple_Pack(2, a, b) : NULL;
    Py_XDECREF(a);
    Py_XDECREF(b);
    if (append(imports, pair) < 0) goto done;
  }
  for (size_t i = 0, n = rscan_tolerant_result_path_count(r); i < n; ++i) {
    const char* path = rscan_tolerant_result_path_text(r, i, &length);
    PyObject* line = PyLong_FromUnsignedLongLong(rscan_tolerant_result_path_line(r, i));
    PyObject* t = line != NULL ? text(path, length) : NULL;
    PyObject* pair = t != NULL ? PyTuple_Pack(2, line, t) : NULL;
    Py_XDECREF(line);
    Py_XDECREF(t);
    if (append(paths, pair) < 0) goto done;
  }
  for (size_t i = 0, n = rscan_tolerant_result_problem_count(r); i < n; ++i) {
    const rscan_problem* p = rscan_tolerant_result_problem(r, i);
    PyObject* message = text(p->message, p->message_length);
    PyObject* problem = message != NULL ? Py_BuildValue("{sKsKsOsKsK}", "line", (unsigned long long)p->line, "column",
                                                        (unsigned long long)p->column, "message", message,
                                                        "first_line", (unsigned long long)p->first_line,
                                                        "last_line", (unsigned long long)p->last_line)
                                        : NULL;
    Py_XDECREF(message);
    if (append(problems, problem) < 0) goto done;
  }
  reply = Py_BuildValue("{sOsOsOsO}", "definitions", definitions, "imports", imports, "paths", paths, "problems",
                        problems);
done:
  Py_XDECREF(definitions);
  Py_XDECREF(imports);
  Py_XDECREF(paths);
  Py_XDECREF(problems);
  return reply;
}

/* Raises the module's ScanError (ValueError if it has none) for a limit. */
static void raise_limit(PyObject* module, const rscan_tolerant_result* r) {
  static const char* const kinds[] = {"unknown", "not_rust", "too_deep", "not_utf8", "too_large"};
  size_t length = 0;
  const char* message = rscan_tolerant_result_error_message(r, &length);
  const int kind = rscan_tolerant_result_error_kind(r);
  PyObject* type = PyObject_GetAttrString(module, "ScanError");
  if (type == NULL) {
    PyErr_Clear();
    type = PyExc_ValueError;
    Py_INCREF(type);
  }
  PyObject* error = PyObject_CallFunction(type, "s#", message != NULL ? message : "", (Py_ssize_t)length);
  if (error != NULL) {
    PyObject* name = PyUnicode_FromString(kinds[kind >= 0 && kind <= 4 ? kind : 0]);
    if (name != NULL && PyObject_SetAttrString(error, "kind", name) == 0) PyErr_SetObject(type, error);
    Py_XDECREF(name);
    Py_DECREF(error);
  }
  Py_DECREF(type);
}

PyObject* rscan_python_scan_tolerant(PyObject* module, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"source", "excluded", NULL};
  PyObject* source = NULL;
  PyObject* excluded = NULL;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:scan_tolerant", keywords, &source, &excluded)) return NULL;
  Py_buffer view;
  PyObject* owner = NULL;
  const char* data = NULL;
  Py_ssize_t size = 0;
  int has_view = 0;
  if (PyUnicode_Check(source)) {
    data = PyUnicode_AsUTF8AndSize(source, &size);
    if (data == NULL) return NULL;
  } else {
    if (PyObject_GetBuffer(source, &view, PyBUF_SIMPLE) < 0) return NULL;
    has_view = 1;
    data = view.buf;
    size = view.len;
  }
  (void)owner;
  rscan_range* ranges = NULL;
  size_t count = 0;
  if (read_excluded(excluded, &ranges, &count) < 0) {
    if (has_view) PyBuffer_Release(&view);
    return NULL;
  }
  rscan_tolerant_result* r;
  Py_BEGIN_ALLOW_THREADS
  r = rscan_scan_tolerant(data, (size_t)size, ranges, count);
  Py_END_ALLOW_THREADS
  PyMem_Free(ranges);
  if (has_view) PyBuffer_Release(&view);
  if (r == NULL) return PyErr_NoMemory();
  PyObject* reply = NULL;
  if (rscan_tolerant_result_ok(r)) {
    reply = reply_of(r);
  } else {
    raise_limit(module, r);
  }
  rscan_tolerant_result_free(r);
  return reply;
}
