/* rscan.scan_tolerant(source, excluded=None): a tolerant scan from Python.
 * It stands apart from the rest of the module: it reads its own arguments,
 * builds its reply from the C interface alone and finds ScanError on the
 * module object. */
#include "tolerant.h"

#include <stdint.h>
#include <stdlib.h>

#include "request.h"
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

PyObject* rscan_python_problem(const rscan_problem* p) {
  PyObject* message = text(p->message, p->message_length);
  PyObject* problem =
      message != NULL ? Py_BuildValue("{sKsKsOsKsK}", "line", (unsigned long long)p->line, "column",
                                      (unsigned long long)p->column, "message", message, "first_line",
                                      (unsigned long long)p->first_line, "last_line", (unsigned long long)p->last_line)
                      : NULL;
  Py_XDECREF(message);
  return problem;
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
    if (append(problems, rscan_python_problem(rscan_tolerant_result_problem(r, i))) < 0) goto done;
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

/* The exception (not raised) the module's scan() raises for a result it
 * does not accept: MemoryError when memory ran out (or for NULL),
 * SystemError for an argument the library refuses (the module passes only
 * what it has checked), and otherwise the module's ScanError (ValueError if
 * it has none) for a limit. NULL, with an exception set, when it cannot be
 * made. */
static PyObject* limit_error(PyObject* module, const rscan_tolerant_result* r) {
  static const char* const kinds[] = {"unknown", "not_rust", "too_deep", "not_utf8", "too_large"};
  if (r == NULL) return PyObject_CallObject(PyExc_MemoryError, NULL);
  size_t length = 0;
  const char* message = rscan_tolerant_result_error_message(r, &length);
  if (message == NULL) message = "";
  const int kind = rscan_tolerant_result_error_kind(r);
  if (kind == RSCAN_ERROR_OUT_OF_MEMORY) return PyObject_CallObject(PyExc_MemoryError, NULL);
  if (kind == RSCAN_ERROR_INVALID_ARGUMENT) {
    return PyObject_CallFunction(PyExc_SystemError, "s#", message, (Py_ssize_t)length);
  }
  PyObject* type = PyObject_GetAttrString(module, "ScanError");
  if (type == NULL) {
    PyErr_Clear();
    type = PyExc_ValueError;
    Py_INCREF(type);
  }
  PyObject* error = PyObject_CallFunction(type, "s#", message, (Py_ssize_t)length);
  Py_DECREF(type);
  if (error == NULL) return NULL;
  PyObject* name = PyUnicode_FromString(kinds[kind >= 0 && kind <= 4 ? kind : 0]);
  if (name == NULL || PyObject_SetAttrString(error, "kind", name) < 0) Py_CLEAR(error);
  Py_XDECREF(name);
  return error;
}

PyObject* rscan_python_tolerant_reply(PyObject* module, const rscan_tolerant_result* r) {
  return rscan_tolerant_result_ok(r) ? reply_of(r) : limit_error(module, r);
}

PyObject* rscan_python_scan_tolerant(PyObject* module, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"source", "excluded", NULL};
  PyObject* source = NULL;
  PyObject* excluded = NULL;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:scan_tolerant", keywords, &source, &excluded)) return NULL;
  return rscan_python_tolerant_scan(module, source, excluded);
}

PyObject* rscan_python_tolerant_scan(PyObject* module, PyObject* source, PyObject* excluded) {
  /* Every argument is in the module's own memory before the scan: reading
   * the ranges runs Python code (__index__), which may change them. */
  scan_request request;
  if (request_read(source, excluded, &request) < 0) return NULL;
  rscan_tolerant_result* r;
  Py_BEGIN_ALLOW_THREADS
  r = rscan_scan_tolerant(request.data, request.size, request.excluded, request.excluded_count);
  Py_END_ALLOW_THREADS
  request_release(&request);
  if (r == NULL) return PyErr_NoMemory();
  PyObject* reply = NULL;
  if (rscan_tolerant_result_ok(r)) {
    reply = reply_of(r);
  } else {
    PyObject* error = limit_error(module, r);
    if (error != NULL) {
      PyErr_SetObject((PyObject*)Py_TYPE(error), error);
      Py_DECREF(error);
    }
  }
  rscan_tolerant_result_free(r);
  return reply;
}
