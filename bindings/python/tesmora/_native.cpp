// The compiled half of the tesmora package.  Counts come in as any object with
// the buffer protocol (a numpy array of any integer type, any strides) or as a
// sequence of rows; they are checked and copied into 32-bit counts under the
// interpreter lock, then tested with the lock released, on one or more
// threads.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <pthread.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <cmath>
#include <type_traits>

#include "tesmora.h"

namespace {

constexpr int kColumns = 6;
constexpr int64_t kMostIndividuals = TABLE_OF_LOG_FACTORIALS_SIZE - 1;
constexpr const char *kColumnNames[kColumns] = {"group1AA", "group1AB", "group1BB",
                                                "group2AA", "group2AB", "group2BB"};
constexpr const char *kCountRange = "counts are integers from 0 to 2147483647";

// Types whose values are truth values, not counts, although they convert to
// integers: bool and numpy.bool_, set by the Python side at import.
PyObject *bool_types = nullptr;

// Where a bad count was found: a row and column, or a whole argument.
struct Place {
  Py_ssize_t row;  // -1 for p_value's arguments
  int column;
};

void describe(const Place &place, char *out, size_t size) {
  if (place.row < 0)
    snprintf(out, size, "%s", kColumnNames[place.column]);
  else
    snprintf(out, size, "row %zd (%s)", place.row, kColumnNames[place.column]);
}

// Raises ValueError for a bad value at `place`; returns false.
bool bad_object(const Place &place, PyObject *value, const char *reason) {
  char where[64];
  describe(place, where, sizeof where);
  PyObject *repr = PyObject_Repr(value);
  if (repr == nullptr) return false;
  PyErr_Format(PyExc_ValueError, "%s: %U %s; %s", where, repr, reason, kCountRange);
  Py_DECREF(repr);
  return false;
}

bool bad_integer(const Place &place, long long value, bool is_unsigned, const char *reason) {
  char where[64];
  describe(place, where, sizeof where);
  if (is_unsigned)
    PyErr_Format(PyExc_ValueError, "%s: %llu %s; %s", where,
                 static_cast<unsigned long long>(value), reason, kCountRange);
  else
    PyErr_Format(PyExc_ValueError, "%s: %lld %s; %s", where, value, reason, kCountRange);
  return false;
}

// One count from a Python object: an int or anything with __index__ (numpy
// integer scalars), but not a bool.
bool count_from_object(PyObject *value, const Place &place, int32_t *count) {
  int is_bool = PyBool_Check(value);
  if (!is_bool && bool_types != nullptr) {
    is_bool = PyObject_IsInstance(value, bool_types);
    if (is_bool < 0) return false;
  }
  if (is_bool) return bad_object(place, value, "is a bool, not a count");
  PyObject *index = PyNumber_Index(value);
  if (index == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
    PyErr_Clear();
    return bad_object(place, value, "is not an integer");
  }
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index, &overflow);
  Py_DECREF(index);
  if (v == -1 && PyErr_Occurred()) return false;
  if (overflow < 0 || (overflow == 0 && v < 0)) return bad_object(place, value, "is negative");
  if (overflow > 0 || v > INT32_MAX) return bad_object(place, value, "is beyond 32 bits");
  *count = static_cast<int32_t>(v);
  return true;
}

// The integer element types of the struct module's format codes, which the
// buffer protocol uses.
struct Element {
  bool is_integer, is_unsigned, is_bool, is_object, swap;
};

Element element_type(const Py_buffer &view) {
  Element e{};
  const char *format = view.format != nullptr ? view.format : "B";
  bool big_endian_data = false, native_order = true;
  switch (*format) {
    case '@': case '=': ++format; break;
    case '<': ++format; native_order = false; break;
    case '>': case '!': ++format; native_order = false; big_endian_data = true; break;
    default: break;
  }
  const bool host_big_endian = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__;
  if (format[0] == '\0' || format[1] != '\0') return e;  // not a single scalar
  if (strchr("bhilqn", *format) != nullptr) e.is_integer = true;
  if (strchr("BHILQN", *format) != nullptr) e.is_integer = e.is_unsigned = true;
  e.is_bool = *format == '?';
  e.is_object = *format == 'O' && view.itemsize == sizeof(PyObject *);
  e.swap = !native_order && big_endian_data != host_big_endian && view.itemsize > 1;
  return e;
}

template <typename T>
T byte_swapped(T v) {
  unsigned char bytes[sizeof(T)];
  memcpy(bytes, &v, sizeof v);
  for (size_t i = 0; i < sizeof(T) / 2; ++i) {
    const unsigned char t = bytes[i];
    bytes[i] = bytes[sizeof(T) - 1 - i];
    bytes[sizeof(T) - 1 - i] = t;
  }
  memcpy(&v, bytes, sizeof v);
  return v;
}

// Copies an (n, 6) buffer of integers of type T, any strides, into `counts`,
// stopping at the first bad count.  One loop per element type keeps this
// copy a small part of the call.
template <typename T>
bool copy_integers(const char *base, Py_ssize_t rows, Py_ssize_t row_stride,
                   Py_ssize_t column_stride, bool swap, int32_t *counts) {
  for (Py_ssize_t r = 0; r < rows; ++r) {
    const char *row = base + r * row_stride;
    for (int c = 0; c < kColumns; ++c) {
      T v;
      memcpy(&v, row + c * column_stride, sizeof v);
      if (swap) v = byte_swapped(v);
      if constexpr (std::is_signed<T>::value)
        if (v < 0) return bad_integer(Place{r, c}, static_cast<long long>(v), false, "is negative");
      if (static_cast<uint64_t>(v) > static_cast<uint64_t>(INT32_MAX))
        return bad_integer(Place{r, c}, static_cast<long long>(v), std::is_unsigned<T>::value,
                           "is beyond 32 bits");
      counts[r * kColumns + c] = static_cast<int32_t>(v);
    }
  }
  return true;
}

bool copy_integers(const Py_buffer &view, const Element &e, Py_ssize_t row_stride,
                   Py_ssize_t column_stride, int32_t *counts) {
  const char *base = static_cast<const char *>(view.buf);
  const Py_ssize_t rows = view.shape[0];
  switch (view.itemsize * (e.is_unsigned ? -1 : 1)) {
    case 1: return copy_integers<int8_t>(base, rows, row_stride, column_stride, false, counts);
    case 2: return copy_integers<int16_t>(base, rows, row_stride, column_stride, e.swap, counts);
    case 4: return copy_integers<int32_t>(base, rows, row_stride, column_stride, e.swap, counts);
    case 8: return copy_integers<int64_t>(base, rows, row_stride, column_stride, e.swap, counts);
    case -1: return copy_integers<uint8_t>(base, rows, row_stride, column_stride, false, counts);
    case -2: return copy_integers<uint16_t>(base, rows, row_stride, column_stride, e.swap, counts);
    case -4: return copy_integers<uint32_t>(base, rows, row_stride, column_stride, e.swap, counts);
    default: return copy_integers<uint64_t>(base, rows, row_stride, column_stride, e.swap, counts);
  }
}

// Copies an (n, 6) buffer of integers (or of Python objects) into `counts`.
bool counts_from_buffer(const Py_buffer &view, int32_t *counts) {
  const Py_ssize_t rows = view.shape[0];
  const Py_ssize_t row_stride = view.strides != nullptr ? view.strides[0] : kColumns * view.itemsize;
  const Py_ssize_t column_stride = view.strides != nullptr ? view.strides[1] : view.itemsize;
  const Element e = element_type(view);
  const bool readable_integer = e.is_integer && (view.itemsize == 1 || view.itemsize == 2 ||
                                                 view.itemsize == 4 || view.itemsize == 8);
  if (!readable_integer && !e.is_object) {
    if (rows == 0) return true;
    char where[64];
    describe(Place{0, 0}, where, sizeof where);
    PyErr_Format(PyExc_ValueError, "%s: the array's elements (buffer format '%s') are %s; %s",
                 where, view.format != nullptr ? view.format : "B",
                 e.is_bool ? "bools, not counts" : "not integers", kCountRange);
    return false;
  }
  if (readable_integer) return copy_integers(view, e, row_stride, column_stride, counts);
  const char *base = static_cast<const char *>(view.buf);
  for (Py_ssize_t r = 0; r < rows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      PyObject *value;
      memcpy(&value, base + r * row_stride + c * column_stride, sizeof value);
      if (value == nullptr) value = Py_None;
      // Held while its __index__ runs, which may let other threads change the array.
      Py_INCREF(value);
      const bool ok = count_from_object(value, Place{r, c}, &counts[r * kColumns + c]);
      Py_DECREF(value);
      if (!ok) return false;
    }
  }
  return true;
}

// Copies a tuple of rows, each a sequence of six counts, into `counts`.  Rows
// are taken as tuples (a tuple row as it is), which nothing can change while a
// count's __index__ runs.
bool counts_from_rows(PyObject *rows, Py_ssize_t n, int32_t *counts) {
  for (Py_ssize_t r = 0; r < n; ++r) {
    PyObject *row = PySequence_Tuple(PyTuple_GET_ITEM(rows, r));
    if (row == nullptr) {
      if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
      PyErr_Clear();
      PyErr_Format(PyExc_ValueError, "row %zd: %R is not a row of six counts", r,
                   PyTuple_GET_ITEM(rows, r));
      return false;
    }
    const Py_ssize_t length = PyTuple_GET_SIZE(row);
    bool ok = length == kColumns;
    if (!ok)
      PyErr_Format(PyExc_ValueError, "row %zd has %zd counts; six are needed", r, length);
    for (int c = 0; ok && c < kColumns; ++c)
      ok = count_from_object(PyTuple_GET_ITEM(row, c), Place{r, c}, &counts[r * kColumns + c]);
    Py_DECREF(row);
    if (!ok) return false;
  }
  return true;
}

// The test of one row, or NaN for a sample the library's table cannot cover
// (it is not asked, so its refusal line is never printed).
double test_row(const int32_t *g) {
  int64_t individuals = 0;
  for (int c = 0; c < kColumns; ++c) individuals += g[c];
  if (individuals > kMostIndividuals) return NAN;
  return approximatePearsonAllelicExactTestOnGenotypicData(g[0], g[1], g[2], g[3], g[4], g[5]);
}

// Rows are handed out in blocks from a shared counter, so that threads that
// draw cheap rows take more of them.
struct Work {
  const int32_t *counts;
  double *p;
  Py_ssize_t rows;
  Py_ssize_t block;
  std::atomic<Py_ssize_t> next{0};
};

void *test_blocks(void *arg) {
  Work &work = *static_cast<Work *>(arg);
  for (;;) {
    const Py_ssize_t first = work.next.fetch_add(work.block, std::memory_order_relaxed);
    if (first >= work.rows) break;
    const Py_ssize_t last = first + work.block < work.rows ? first + work.block : work.rows;
    for (Py_ssize_t r = first; r < last; ++r) work.p[r] = test_row(&work.counts[r * kColumns]);
  }
  return nullptr;
}

// Runs every row on `threads` threads, the caller's among them.  Threads that
// cannot be started leave their share to the others.
void test_all(const int32_t *counts, double *p, Py_ssize_t rows, Py_ssize_t threads) {
  Work work;
  work.counts = counts;
  work.p = p;
  work.rows = rows;
  work.block = threads > 1 ? 256 : rows;
  constexpr Py_ssize_t kMostThreads = 256;
  pthread_t helpers[kMostThreads];
  Py_ssize_t started = 0;
  for (; started + 1 < threads && started < kMostThreads; ++started)
    if (pthread_create(&helpers[started], nullptr, test_blocks, &work) != 0) break;
  test_blocks(&work);
  for (Py_ssize_t i = 0; i < started; ++i) pthread_join(helpers[i], nullptr);
}

PyObject *p_value(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
  if (nargs != kColumns) {
    PyErr_Format(PyExc_TypeError, "p_value() takes six counts (%zd given)", nargs);
    return nullptr;
  }
  int32_t g[kColumns];
  for (int c = 0; c < kColumns; ++c)
    if (!count_from_object(args[c], Place{-1, c}, &g[c])) return nullptr;
  double p;
  Py_BEGIN_ALLOW_THREADS
  p = test_row(g);
  Py_END_ALLOW_THREADS
  return PyFloat_FromDouble(p);
}

// p_values(counts, threads) -> (bytearray of float64 p-values, rows beyond
// the table, the first of them or -1).
PyObject *p_values(PyObject *, PyObject *args) {
  PyObject *source;
  Py_ssize_t threads;
  if (!PyArg_ParseTuple(args, "On:p_values", &source, &threads)) return nullptr;
  if (threads < 1) {
    PyErr_SetString(PyExc_ValueError, "threads must be at least 1");
    return nullptr;
  }

  Py_buffer view;
  bool have_view = false;
  PyObject *rows_seq = nullptr;
  Py_ssize_t rows;
  if (PyObject_CheckBuffer(source)) {
    if (PyObject_GetBuffer(source, &view, PyBUF_RECORDS_RO) != 0) return nullptr;
    have_view = true;
    if (view.ndim != 2 || view.shape[1] != kColumns) {
      if (view.ndim == 2)
        PyErr_Format(PyExc_ValueError, "counts must have shape (n, 6), not (%zd, %zd)",
                     view.shape[0], view.shape[1]);
      else
        PyErr_Format(PyExc_ValueError, "counts must have shape (n, 6), not %d-dimensional",
                     view.ndim);
      PyBuffer_Release(&view);
      return nullptr;
    }
    rows = view.shape[0];
  } else {
    // A tuple of the rows as they are now: a list could shrink under us.
    rows_seq = PySequence_Tuple(source);
    if (rows_seq == nullptr) return nullptr;
    rows = PyTuple_GET_SIZE(rows_seq);
  }

  PyObject *result = nullptr;
  PyObject *out = nullptr;
  int32_t *counts = nullptr;
  if (rows > PY_SSIZE_T_MAX / (kColumns * static_cast<Py_ssize_t>(sizeof(double)))) {
    PyErr_NoMemory();
    goto done;
  }
  counts = static_cast<int32_t *>(PyMem_RawMalloc(rows > 0 ? rows * kColumns * sizeof(int32_t) : 1));
  out = PyByteArray_FromStringAndSize(nullptr, rows * static_cast<Py_ssize_t>(sizeof(double)));
  if (counts == nullptr || out == nullptr) {
    if (counts == nullptr) PyErr_NoMemory();
    goto done;
  }
  if (!(have_view ? counts_from_buffer(view, counts) : counts_from_rows(rows_seq, rows, counts)))
    goto done;
  if (have_view) {
    PyBuffer_Release(&view);
    have_view = false;
  }
  Py_CLEAR(rows_seq);

  {
    double *p = reinterpret_cast<double *>(PyByteArray_AS_STRING(out));
    const Py_ssize_t workers = threads < rows ? threads : (rows > 0 ? rows : 1);
    Py_BEGIN_ALLOW_THREADS
    test_all(counts, p, rows, workers);
    Py_END_ALLOW_THREADS
    Py_ssize_t beyond = 0, first_beyond = -1;
    for (Py_ssize_t r = 0; r < rows; ++r)
      if (std::isnan(p[r]) && beyond++ == 0) first_beyond = r;
    result = Py_BuildValue("Onn", out, beyond, first_beyond);
  }

done:
  if (have_view) PyBuffer_Release(&view);
  Py_XDECREF(rows_seq);
  Py_XDECREF(out);
  PyMem_RawFree(counts);
  return result;
}

PyObject *set_bool_types(PyObject *, PyObject *types) {
  Py_INCREF(types);
  Py_XSETREF(bool_types, types);
  Py_RETURN_NONE;
}

PyMethodDef methods[] = {
    {"p_value", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(p_value)),
     METH_FASTCALL, "p_value(g1AA, g1AB, g1BB, g2AA, g2AB, g2BB) -> float (NaN beyond the table)"},
    {"p_values", p_values, METH_VARARGS,
     "p_values(counts, threads) -> (bytearray of float64, rows beyond the table, first of them or -1)"},
    {"set_bool_types", set_bool_types, METH_O,
     "set_bool_types(types): the types, besides bool, whose values are refused as counts"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {
    PyModuleDef_HEAD_INIT, "tesmora._native",
    "The tesmora library's test over buffers and sequences of genotype counts.", -1, methods,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__native(void) { return PyModule_Create(&module); }
