/* The arguments of a scan, converted into the module's own memory: shared
 * by every function of the module that scans. */
#ifndef RSCAN_PYTHON_REQUEST_H
#define RSCAN_PYTHON_REQUEST_H

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include "rscan/rscan.h"

/* One source and its excluded ranges, converted into C memory before any
 * scan starts: the text stays valid, unchanged, as long as `keep` (an
 * immutable str or bytes object, or a bytes copy of any other buffer) is
 * held, and the ranges are the module's own array. Nothing in it points
 * into an object that Python code could change or free, so a request may
 * be scanned with the interpreter lock released, by any thread. Every call
 * that scans converts its arguments with request_read. */
typedef struct {
  const char* data;
  size_t size;
  PyObject* keep;
  rscan_range* excluded;
  size_t excluded_count;
} scan_request;

/* Names of the module's own, not to be taken for another library's. */
#define request_read rscan_python_request_read
#define request_release rscan_python_request_release

/* Converts (source, excluded) into `r`: 0, or -1 with an exception set and
 * nothing held. `excluded` may be NULL or None. */
int request_read(PyObject* source, PyObject* excluded, scan_request* r);

/* Lets go of what request_read took. */
void request_release(scan_request* r);

#endif
