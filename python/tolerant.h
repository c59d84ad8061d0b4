/* rscan.scan_tolerant, the Python form of rscan_scan_tolerant (tolerant.c). */
#ifndef RSCAN_PYTHON_TOLERANT_H
#define RSCAN_PYTHON_TOLERANT_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "rscan/rscan.h"

PyObject* rscan_python_scan_tolerant(PyObject* module, PyObject* args, PyObject* kwargs);
extern const char rscan_python_scan_tolerant_doc[];

/* The tolerant scan of (source, excluded), as scan_tolerant answers it:
 * the reply, or NULL with the exception raised. */
PyObject* rscan_python_tolerant_scan(PyObject* module, PyObject* source, PyObject* excluded);

/* The reply for a tolerant result, or, for one that is not ok (or NULL,
 * when memory ran out), the exception scan_tolerant raises for it, made
 * and not raised. NULL, with an exception set, when neither can be made. */
PyObject* rscan_python_tolerant_reply(PyObject* module, const rscan_tolerant_result* r);

/* One problem as a dict {"line", "column", "message", "first_line",
 * "last_line"}; NULL with an exception set. */
PyObject* rscan_python_problem(const rscan_problem* p);

#endif
