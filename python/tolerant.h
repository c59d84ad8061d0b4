/* rscan.scan_tolerant, the Python form of rscan_scan_tolerant (tolerant.c). */
#ifndef RSCAN_PYTHON_TOLERANT_H
#define RSCAN_PYTHON_TOLERANT_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

PyObject* rscan_python_scan_tolerant(PyObject* module, PyObject* args, PyObject* kwargs);
extern const char rscan_python_scan_tolerant_doc[];

#endif
