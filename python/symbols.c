/*
 * rscan.symbols: the symbol scan of librscan (rscan_scan_symbols, or
 * rscan_scan_symbols_tolerant with tolerant=True) for Python. The arguments
 * are copied into C memory first (the ranges, then the source's bytes), the
 * library scans with the interpreter lock released, and the records come
 * back as named tuples (structseq types made on the first call):
 * Symbols(symbols, imports, paths) of Symbol, Import and Path, with the
 * tolerant scan's problems as the attribute `problems`, outside the tuple.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <rscan/rscan.h>
#include <string.h>
#include <structmember.h>

#include "tolerant.h"

/* Turns one Python call into a library scan, and the C result into either a record or an
   exception. The entry function makes the record types, copies the ranges and then the source,
   scans, frees the copies and only then reads the result. A second function builds the same reply
   from a result the caller already holds, handing back the exception object instead of raising it.
   The types and kind names are shared statics that must exist before a record is built. The
   converters return a new reference, or NULL with an exception set. */
PyObject* rscan_symbols_function(PyObject* module, PyObject* args, PyObject* kwargs);
PyObject* rscan_python_symbols_reply(PyObject* module, const rscan_symbols* s);
extern const char rscan_symbols_doc[];

/* The first line, closed by "--" and a blank line, is the form from which CPython takes the
   signature shown by help() and inspect; the rest becomes the docstring. */
const char rscan_symbols_doc[] =
    "symbols(source, excluded=None, *, tolerant=False)\n--\n\n"
    "The symbol scan: Symbols(symbols, imports, paths), lists of Symbol, Import\n"
    "and Path named tuples. Every named thing of the source with its kind, the\n"
    "line and column of its name, its scope and parent; the imports and paths\n"
    "of scan() in the same order, with columns. Arguments and errors as for\n"
    "scan(); the interpreter lock is released while the library scans.\n\n"
    "With tolerant=True, a source that is not Rust still gives the records of\n"
    "what lies outside the lines left out for its damage, and the attribute\n"
    "`problems` (not part of the tuple) lists them as scan(tolerant=True)\n"
    "does; ScanError only for the limits. `problems` is [] otherwise.";

/* The order here is the tuple's order, and symbol_record fills its values by position: kind is
   item 0, parent item 7. Moving or adding a field means changing that array, its length and the
   count in symbol_desc together. */
static PyStructSequence_Field symbol_fields[] = {
    {"kind", "the kind: \"function\", \"struct\", \"impl\", \"method\", \"field\"..."},
    {"name", "the name, as the lists spell names"},
    {"line", "the line of the name's first character, from 1"},
    {"column", "its column, in characters from 1"},
    {"item_line", "the line where the item begins, after its attributes"},
    {"end_line", "the line of the item's last token"},
    {"scope", "the enclosing names joined by \"::\" (\"\" at the top)"},
    {"parent", "the index of the enclosing symbol in the list, or None"},
    {"detail", "impl: the self type; extern crate: the alias; module: its #[path]"},
    {"trait_path", "impl: the trait, for a trait impl"},
    {"is_pub", "whether it is declared pub"},
    {"out_of_line", "a module declared `mod name;`"},
    {NULL, NULL},
};

static PyStructSequence_Field import_fields[] = {
    {"local_name", "the name brought into scope (\"*\" for a glob)"},
    {"full_path", "the full path"},
    {"line", "the line of the local name (of the `*` for a glob)"},
    {"column", "its column, in characters from 1"},
    {"is_pub", "whether the use declaration is pub (a re-export)"},
    {NULL, NULL},
};

static PyStructSequence_Field path_fields[] = {
    {"text", "the path, segments joined by \"::\""},
    {"line", "the line of its first token"},
    {"column", "its column, in characters from 1"},
    {NULL, NULL},
};

/* Only the first three entries are tuple items, so `problems` must stay last; symbols_record fills
   all four by position. */
static PyStructSequence_Field result_fields[] = {
    {"symbols", "the list of Symbol records"},
    {"imports", "the list of Import records"},
    {"paths", "the list of Path records"},
    {"problems", "a tolerant scan's problems, dicts as scan(tolerant=True) gives them; [] otherwise"},
    {NULL, NULL},
};

/* The closing number is how many fields belong to the tuple. Here it equals the entries of the
   field table before its NULL end mark, so len() of a Symbol is 12. */
static PyStructSequence_Desc symbol_desc = {"rscan.Symbol", "One named thing of a source.", symbol_fields, 12};
static PyStructSequence_Desc import_desc = {"rscan.Import", "One import pair with its place.", import_fields, 5};
static PyStructSequence_Desc path_desc = {"rscan.Path", "One path with its place.", path_fields, 3};
/* Three fields in the tuple; `problems` is an attribute only, so that the
 * record unpacks as it always has. */
static PyStructSequence_Desc result_desc = {"rscan.Symbols", "The symbols, imports and paths of a source.",
                                            result_fields, 3};

/* NULL until make_types has run. result_type also serves as the mark that the setup is done. */
static PyTypeObject* symbol_type;
static PyTypeObject* import_type;
static PyTypeObject* path_type;
static PyTypeObject* result_type;
/* The kinds' names as str, made once. */
static PyObject* kind_names[32];

/* Returns 0 at once when the types exist, so callers may run it before every use; -1 means an
   exception is set. */
static int make_types(void) {
  if (result_type != NULL) return 0;
  symbol_type = PyStructSequence_NewType(&symbol_desc);
  /* Each step runs only if the one before it succeeded, so a single test of `result` covers all
     four types. */
  import_type = symbol_type ? PyStructSequence_NewType(&import_desc) : NULL;
  path_type = import_type ? PyStructSequence_NewType(&path_desc) : NULL;
  PyTypeObject* result = path_type ? PyStructSequence_NewType(&result_desc) : NULL;
  if (result == NULL) {
    Py_CLEAR(symbol_type);
    Py_CLEAR(import_type);
    Py_CLEAR(path_type);
    return -1;
  }
  /* Number 0 gets no entry, and numbers the library has no name for stay NULL; symbol_record turns
     both into None. The bound must match the size of kind_names and the range check there. */
  for (int k = 1; k < 32; ++k) {
    const char* name = rscan_symbol_kind_name(k);
    if (name[0] == '\0') continue;
    kind_names[k] = PyUnicode_InternFromString(name);
    if (kind_names[k] == NULL) {
      Py_DECREF(result);
      return -1;
    }
  }
  /* Stored last, because a non-NULL result_type makes later calls skip the whole setup, kind names
     included. */
  result_type = result;
  return 0;
}

/* The ranges, copied. */
static int copy_ranges(PyObject* excluded, rscan_range** out, size_t* count) {
  *out = NULL;
  *count = 0;
  /* No ranges is a NULL pointer with count 0, which the caller can still pass to PyMem_Free. */
  if (excluded == NULL || excluded == Py_None) return 0;
  /* These are iterable themselves, so without this test an empty string would count as an empty
     list of ranges. */
  if (PyUnicode_Check(excluded) || PyBytes_Check(excluded) || PyByteArray_Check(excluded)) {
    PyErr_SetString(PyExc_TypeError, "excluded must be an iterable of (first, last) pairs");
    return -1;
  }
  /* Takes any iterable, generators included. The new list keeps the length and the items fixed
     while the conversions below run Python code. */
  PyObject* list = PySequence_List(excluded);
  if (list == NULL) return -1;
  const Py_ssize_t n = PyList_GET_SIZE(list);
  /* At least one element is asked for, so an empty list also gets a real block and NULL can only
     mean that memory ran out. */
  rscan_range* ranges = PyMem_Calloc(n > 0 ? (size_t)n : 1, sizeof(rscan_range));
  if (ranges == NULL) {
    Py_DECREF(list);
    PyErr_NoMemory();
    return -1;
  }
  for (Py_ssize_t i = 0; i < n; ++i) {
    /* A pair may be any iterable of two items. If it is not iterable, the exception already set is
       kept; only a wrong length gets the ValueError below. */
    PyObject* pair = PySequence_Tuple(PyList_GET_ITEM(list, i));
    if (pair == NULL || PyTuple_GET_SIZE(pair) != 2) {
      if (pair != NULL) {
        PyErr_SetString(PyExc_ValueError, "each excluded range must be a (first, last) pair");
        Py_DECREF(pair);
      }
      goto fail;
    }
    uint64_t values[2];
    for (int k = 0; k < 2; ++k) {
      /* Accepts int and objects with __index__; a float such as 3.0 raises TypeError here rather
         than being rounded. */
      PyObject* number = PyNumber_Index(PyTuple_GET_ITEM(pair, k));
      if (number == NULL) {
        Py_DECREF(pair);
        goto fail;
      }
      values[k] = PyLong_AsUnsignedLongLong(number);
      Py_DECREF(number);
      /* The error value is also the largest valid number, so PyErr_Occurred decides. 2**64 - 1
         passes, while -1 and 2**64 overflow and have their OverflowError replaced by this
         ValueError. */
      if (values[k] == (uint64_t)-1 && PyErr_Occurred()) {
        PyErr_SetString(PyExc_ValueError, "excluded line numbers must be from 0 to 2**64 - 1");
        Py_DECREF(pair);
        goto fail;
      }
    }
    Py_DECREF(pair);
    ranges[i].first = values[0];
    ranges[i].last = values[1];
  }
  Py_DECREF(list);
  *out = ranges;
  *count = (size_t)n;
  return 0;
/* Every jump here has already released its pair. *out is still NULL, so the caller has nothing to
   free after a failure. */
fail:
  Py_DECREF(list);
  PyMem_Free(ranges);
  return -1;
}

/* The source's bytes, copied: str as UTF-8 (a lone surrogate gives bytes
 * that are not UTF-8, which the scan rejects), or a contiguous buffer. */
static int copy_source(PyObject* source, char** out, size_t* size) {
  PyObject* owner = NULL;
  const char* data;
  Py_ssize_t n;
  Py_buffer view;
  int has_view = 0;
  if (PyUnicode_Check(source)) {
    /* The bytes belong to the str object and last as long as it does, so there is nothing to
       release on this branch. */
    data = PyUnicode_AsUTF8AndSize(source, &n);
    if (data == NULL) {
      /* Only an encoding failure gets the second attempt; running out of memory, for one, is
         passed on. With "surrogatepass" the lone surrogate U+D800 becomes the bytes ED A0 80. */
      if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return -1;
      PyErr_Clear();
      owner = PyUnicode_AsEncodedString(source, "utf-8", "surrogatepass");
      if (owner == NULL) return -1;
      data = PyBytes_AS_STRING(owner);
      n = PyBytes_GET_SIZE(owner);
    }
  } else if (PyObject_CheckBuffer(source)) {
    /* PyBUF_SIMPLE asks for plain contiguous bytes. While the view is held, an exporter such as
       bytearray refuses to be resized, so `data` stays valid until the release below. */
    if (PyObject_GetBuffer(source, &view, PyBUF_SIMPLE) < 0) return -1;
    has_view = 1;
    data = view.buf;
    n = view.len;
  } else {
    PyErr_Format(PyExc_TypeError, "source must be str or bytes-like, not %.100s", Py_TYPE(source)->tp_name);
    return -1;
  }
  /* A private copy is needed because other threads run during the scan and could write to a
     bytearray. Empty input still gets one byte, so NULL means only that memory ran out. */
  char* copy = PyMem_Malloc(n > 0 ? (size_t)n : 1);
  if (copy != NULL) memcpy(copy, data, (size_t)n);
  /* Both releases come before the test of `copy`, so the failure path gives up the view and the
     encoded bytes too. */
  if (has_view) PyBuffer_Release(&view);
  Py_XDECREF(owner);
  if (copy == NULL) {
    PyErr_NoMemory();
    return -1;
  }
  *out = copy;
  *size = (size_t)n;
  return 0;
}

/* Bytes that are not valid UTF-8 give NULL with UnicodeDecodeError set, which fill then passes on
   as a failed value. */
static PyObject* text(rscan_string s) { return PyUnicode_DecodeUTF8(s.data, (Py_ssize_t)s.length, "strict"); }

/* A new record of `type` holding `values` (new references, NULL for a
 * failure, with the exception set); NULL, with the values released, when any
 * is NULL. */
static PyObject* fill(PyTypeObject* type, PyObject** values, int n) {
  /* All values are checked first, so callers can list their conversions in one array without
     testing each. `n` must be the number of fields of `type`. */
  int ok = 1;
  for (int i = 0; i < n; ++i) ok = ok && values[i] != NULL;
  PyObject* record = ok ? PyStructSequence_New(type) : NULL;
  if (record == NULL) {
    for (int i = 0; i < n; ++i) Py_XDECREF(values[i]);
    return NULL;
  }
  /* Each reference moves into the record, so the values must not be released after this. */
  for (int i = 0; i < n; ++i) PyStructSequence_SET_ITEM(record, i, values[i]);
  return record;
}

static PyObject* symbol_record(const rscan_symbol* s) {
  /* The range test comes before the lookup to keep the index inside the table; a number without a
     name is shown as None. */
  PyObject* kind = s->kind > 0 && s->kind < 32 ? kind_names[s->kind] : NULL;
  if (kind == NULL) kind = Py_None;
  /* fill consumes its values, so the shared kind string, or None, needs a reference of its own. */
  Py_INCREF(kind);
  PyObject* parent;
  /* Index 0 is a real parent, the first symbol of the list, so the lack of one is shown as None. */
  if (s->parent == RSCAN_NO_PARENT) {
    Py_INCREF(Py_None);
    parent = Py_None;
  } else {
    parent = PyLong_FromSize_t(s->parent);
  }
  PyObject* values[12] = {
      kind,
      text(s->name),
      PyLong_FromUnsignedLongLong(s->line),
      PyLong_FromUnsignedLongLong(s->column),
      PyLong_FromUnsignedLongLong(s->item_line),
      PyLong_FromUnsignedLongLong(s->end_line),
      text(s->scope),
      parent,
      text(s->detail),
      text(s->trait_path),
      PyBool_FromLong((s->flags & RSCAN_SYMBOL_PUB) != 0),
      PyBool_FromLong((s->flags & RSCAN_SYMBOL_OUT_OF_LINE) != 0),
  };
  return fill(symbol_type, values, 12);
}

static PyObject* import_record(const rscan_import* s) {
  PyObject* values[5] = {
      text(s->local_name),
      text(s->full_path),
      PyLong_FromUnsignedLongLong(s->line),
      PyLong_FromUnsignedLongLong(s->column),
      PyBool_FromLong(s->is_pub),
  };
  return fill(import_type, values, 5);
}

static PyObject* path_record(const rscan_path* s) {
  PyObject* values[3] = {
      text(s->text),
      PyLong_FromUnsignedLongLong(s->line),
      PyLong_FromUnsignedLongLong(s->column),
  };
  return fill(path_type, values, 3);
}

/* Makes a function that builds a list of exactly `count` records, leaving `items` unread when that
   is 0. PyList_SET_ITEM takes over each record. When one fails, dropping the list releases those
   already stored, and its unfilled slots are allowed to be NULL. */
#define RECORD_LIST(name, type, make)                                         \
  static PyObject* name(const type* items, size_t count) {                    \
    PyObject* list = PyList_New((Py_ssize_t)count);                           \
    if (list == NULL) return NULL;                                            \
    for (size_t i = 0; i < count; ++i) {                                      \
      PyObject* record = make(&items[i]);                                     \
      if (record == NULL) {                                                   \
        Py_DECREF(list);                                                      \
        return NULL;                                                          \
      }                                                                       \
      PyList_SET_ITEM(list, (Py_ssize_t)i, record);                           \
    }                                                                         \
    return list;                                                              \
  }
RECORD_LIST(symbol_list, rscan_symbol, symbol_record)
RECORD_LIST(import_list, rscan_import, import_record)
RECORD_LIST(path_list, rscan_path, path_record)

/* The exception (not raised) for a failed scan, or for NULL: rscan.ScanError
 * (looked up on the module) for a source the library refuses; as scan()
 * answers them, running out of memory is MemoryError, and an argument the
 * library refuses can only be this module's fault (SystemError). NULL, with
 * an exception set, when it cannot be made. */
static PyObject* scan_error(PyObject* module, const rscan_symbols* s) {
  /* NULL is tested first, so the library is not asked for the error kind of a missing result. */
  if (s == NULL || rscan_symbols_error_kind(s) == RSCAN_ERROR_OUT_OF_MEMORY) {
    return PyObject_CallObject(PyExc_MemoryError, NULL);
  }
  size_t length = 0;
  const char* message = rscan_symbols_error_message(s, &length);
  if (rscan_symbols_error_kind(s) == RSCAN_ERROR_INVALID_ARGUMENT) {
    return PyObject_CallFunction(PyExc_SystemError, "s#", message, (Py_ssize_t)length);
  }
  /* Looked up at each failure, so the class raised is the one the module holds at that moment. */
  PyObject* type = PyObject_GetAttrString(module, "ScanError");
  if (type == NULL) return NULL;
  PyObject* error = PyObject_CallFunction(type, "s#", message, (Py_ssize_t)length);
  Py_DECREF(type);
  if (error == NULL) return NULL;
  /* Indexed by the library's error number: 3 gives "not_utf8". Entry 0 only fills its place, since
     numbers outside 1 to 4 become "unknown". */
  static const char* const kinds[] = {"", "not_rust", "too_deep", "not_utf8", "too_large"};
  const int k = rscan_symbols_error_kind(s);
  PyObject* line = PyLong_FromUnsignedLongLong(rscan_symbols_error_line(s));
  PyObject* column = PyLong_FromUnsignedLongLong(rscan_symbols_error_column(s));
  PyObject* kind = PyUnicode_FromString(k >= 1 && k <= 4 ? kinds[k] : "unknown");
  /* The NULL tests come first, so no missing value reaches PyObject_SetAttrString. Setting an
     attribute does not take over the reference, hence the releases below on both paths. */
  if (line == NULL || column == NULL || kind == NULL || PyObject_SetAttrString(error, "line", line) < 0 ||
      PyObject_SetAttrString(error, "column", column) < 0 || PyObject_SetAttrString(error, "kind", kind) < 0) {
    Py_CLEAR(error);
  }
  Py_XDECREF(line);
  Py_XDECREF(column);
  Py_XDECREF(kind);
  return error;
}

/* The Symbols record of an accepted scan; NULL with an exception set. */
static PyObject* symbols_record(const rscan_symbols* s) {
  size_t n_symbols, n_imports, n_paths;
  const rscan_symbol* symbols = rscan_symbols_symbols(s, &n_symbols);
  const rscan_import* imports = rscan_symbols_imports(s, &n_imports);
  const rscan_path* paths = rscan_symbols_paths(s, &n_paths);
  const size_t n_problems = rscan_symbols_problem_count(s);
  PyObject* values[4];
  /* Each list is built only if the one before it succeeded. If the imports fail, values[1] to
     values[3] are NULL, no record is made, and the loop below releases just the symbols. */
  values[0] = symbol_list(symbols, n_symbols);
  values[1] = values[0] ? import_list(imports, n_imports) : NULL;
  values[2] = values[1] ? path_list(paths, n_paths) : NULL;
  values[3] = values[2] ? PyList_New((Py_ssize_t)n_problems) : NULL;
  for (size_t i = 0; values[3] != NULL && i < n_problems; ++i) {
    PyObject* problem = rscan_python_problem(rscan_symbols_problem(s, i));
    if (problem == NULL) {
      /* Clearing the list drops the problems stored so far and also keeps the record from being
         made. */
      Py_CLEAR(values[3]);
      break;
    }
    PyList_SET_ITEM(values[3], (Py_ssize_t)i, problem);
  }
  PyObject* record = values[3] != NULL ? PyStructSequence_New(result_type) : NULL;
  if (record == NULL) {
    for (int i = 0; i < 4; ++i) Py_XDECREF(values[i]);
    return NULL;
  }
  /* `problems` lies past the tuple's end: set through the function, which
   * knows the record's whole size. */
  for (int i = 0; i < 4; ++i) PyStructSequence_SetItem(record, i, values[i]);
  return record;
}

/* For a failed scan the exception object is the return value and nothing is raised, so the caller
   must tell it from a record. NULL means that building the reply itself failed. The result is not
   freed here and stays the caller's. */
PyObject* rscan_python_symbols_reply(PyObject* module, const rscan_symbols* s) {
  if (make_types() < 0) return NULL;
  return rscan_symbols_ok(s) ? symbols_record(s) : scan_error(module, s);
}

PyObject* rscan_symbols_function(PyObject* module, PyObject* args, PyObject* kwargs) {
  static char* keywords[] = {"source", "excluded", "tolerant", NULL};
  PyObject* source = NULL;
  PyObject* excluded = NULL;
  int tolerant = 0;
  /* `source` is required, `excluded` may be given by position or name, and `tolerant` by name
     only, with any object taken by its truth value. The objects are borrowed, so they are not
     released here. */
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O$p:symbols", keywords, &source, &excluded, &tolerant)) {
    return NULL;
  }
  /* Done before anything is allocated, so a failure here needs no cleanup. */
  if (make_types() < 0) return NULL;
  /* The ranges first: reading them may run Python code, which could change
   * a buffer the source is read from. */
  rscan_range* ranges;
  size_t range_count;
  if (copy_ranges(excluded, &ranges, &range_count) < 0) return NULL;
  char* data;
  size_t size;
  if (copy_source(source, &data, &size) < 0) {
    PyMem_Free(ranges);
    return NULL;
  }
  rscan_symbols* s;
  /* Without the lock no Python object may be touched, so the scan gets only the C copies and plain
     numbers. */
  Py_BEGIN_ALLOW_THREADS
  s = tolerant ? rscan_scan_symbols_tolerant(data, size, ranges, range_count)
               : rscan_scan_symbols(data, size, ranges, range_count);
  Py_END_ALLOW_THREADS
  PyMem_Free(data);
  /* PyMem_Free needs the interpreter lock, so the copies are freed only once it is held again.
     They go before the result is read, which relies on the result not pointing into them. */
  PyMem_Free(ranges);
  if (s == NULL) return PyErr_NoMemory();
  /* If scan_error returns NULL, its own exception is already set and goes to the caller instead.
     PyErr_SetObject keeps its own references, so ours is dropped. */
  if (!rscan_symbols_ok(s)) {
    PyObject* error = scan_error(module, s);
    if (error != NULL) {
      PyErr_SetObject((PyObject*)Py_TYPE(error), error);
      Py_DECREF(error);
    }
    rscan_symbols_free(s);
    return NULL;
  }
  PyObject* record = symbols_record(s);
  /* The text is already decoded into Python strings, so the result can go; this also runs when
     `record` is NULL. */
  rscan_symbols_free(s);
  return record;
}
