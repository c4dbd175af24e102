// The compiled half of the tesmora package.  Counts come in as an (n, 6)
// object with the buffer protocol (an (n, 3) one for the Hardy-Weinberg
// test; a numpy array of any integer or float type, any strides), as six (or
// three) column buffers (a data frame's columns), or as a sequence of rows.  They are checked and copied into 32-bit counts under the
// interpreter lock; the rows are then tested with the lock released, on the
// calling thread and on workers, and between chunks the calling thread takes
// the lock back to let Python handle a signal (Ctrl-C).  The stratified test
// takes the same counts, one row per stratum, with each row's marker and
// ploidy, and tests the markers in the same way.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <type_traits>

#include "row_chunks.h"
#include "strata_markers.h"
#include "test_row.h"

namespace {

using tesmora_rows::kColumnNames;
using tesmora_rows::kColumns;
using tesmora_rows::MISSING;
using tesmora_rows::TestRow;

constexpr const char *kCountRange = "counts are integers from 0 to 2147483647";

// The conversion loops, which hold the interpreter lock, let Python handle a
// signal (Ctrl-C) every this many values: 20 million rows of objects take
// seconds, this many well under a millisecond.
constexpr Py_ssize_t kValuesBetweenSignalChecks = 1 << 14;

// False with KeyboardInterrupt (or what a handler raised) set when a signal
// handler raised; checked every kValuesBetweenSignalChecks rows.
inline bool no_signal_at(Py_ssize_t row) {
  return row % kValuesBetweenSignalChecks != 0 || PyErr_CheckSignals() == 0;
}

// Set by the Python side at import: the types whose values are truth values,
// not counts, although they convert to integers (bool, numpy.bool_); the
// types of a missing value besides None and NaN (pandas.NA); and the float
// types besides Python's float (numpy's).
PyObject *bool_types = nullptr;
PyObject *missing_types = nullptr;
PyObject *float_types = nullptr;

// Where a bad count was found: a row and column, or a whole argument, and
// the names of the columns (the allele test's, or the caller's for the
// Hardy-Weinberg test's three).
struct Place {
  Py_ssize_t row;  // -1 for p_value's arguments
  int column;
  const char *const *names;
};

void describe(const Place &place, char *out, size_t size) {
  if (place.row < 0)
    snprintf(out, size, "%s", place.names[place.column]);
  else
    snprintf(out, size, "row %zd (%s)", place.row, place.names[place.column]);
}

// Raises ValueError for a bad value at `place`; returns false.
bool bad_object(const Place &place, PyObject *value, const char *reason) {
  char where[320];
  describe(place, where, sizeof where);
  PyObject *repr = PyObject_Repr(value);
  if (repr == nullptr) return false;
  PyErr_Format(PyExc_ValueError, "%s: %U %s; %s", where, repr, reason, kCountRange);
  Py_DECREF(repr);
  return false;
}

bool bad_integer(const Place &place, long long value, bool is_unsigned, const char *reason) {
  char where[320];
  describe(place, where, sizeof where);
  if (is_unsigned)
    PyErr_Format(PyExc_ValueError, "%s: %llu %s; %s", where,
                 static_cast<unsigned long long>(value), reason, kCountRange);
  else
    PyErr_Format(PyExc_ValueError, "%s: %lld %s; %s", where, value, reason, kCountRange);
  return false;
}

bool bad_double(const Place &place, double value, const char *reason) {
  PyObject *object = PyFloat_FromDouble(value);
  if (object == nullptr) return false;
  bad_object(place, object, reason);
  Py_DECREF(object);
  return false;
}

bool is_instance(PyObject *value, PyObject *types, bool *yes) {
  *yes = false;
  if (types == nullptr) return true;
  const int found = PyObject_IsInstance(value, types);
  if (found < 0) return false;
  *yes = found != 0;
  return true;
}

// A long double shown with the fewest digits that read back as it, so that
// 3 + 2**-60 is not shown as 3.
bool bad_long_double(const Place &place, long double value, const char *reason) {
  char where[320], shown[64];
  describe(place, where, sizeof where);
  for (int digits = 15; digits <= 21; ++digits) {
    snprintf(shown, sizeof shown, "%.*Lg", digits, value);
    if (strtold(shown, nullptr) == value) break;
  }
  PyErr_Format(PyExc_ValueError, "%s: %s %s; %s", where, shown, reason, kCountRange);
  return false;
}

// A double or long double count: NaN is missing, a whole number from 0 to
// 2**31 - 1 a count.  The checks are made in the value's own type, so a long
// double just off a whole number is not rounded onto it.
template <typename T>
bool count_from_float(T v, const Place &place, int32_t *count) {
  if (isnan(v)) {
    *count = MISSING;
    return true;
  }
  const char *reason = v < 0 ? "is negative" : v > INT32_MAX ? "is beyond 32 bits"
                       : static_cast<T>(static_cast<int32_t>(v)) != v ? "is not a whole number"
                                                                       : nullptr;
  if (reason == nullptr) {
    *count = static_cast<int32_t>(v);
    return true;
  }
  if constexpr (sizeof(T) > sizeof(double)) return bad_long_double(place, v, reason);
  else return bad_double(place, static_cast<double>(v), reason);
}

bool count_from_double(double v, const Place &place, int32_t *count) {
  return count_from_float(v, place, count);
}

// IEEE half precision (numpy.float16, buffer format 'e'): every value is a
// double exactly.
struct Half {
  uint16_t bits;
  double value() const {
    const int exponent = (bits >> 10) & 0x1f;
    const int fraction = bits & 0x3ff;
    const double sign = (bits & 0x8000) != 0 ? -1.0 : 1.0;
    if (exponent == 0x1f) return fraction != 0 ? NAN : sign * INFINITY;
    if (exponent == 0) return sign * ldexp(fraction, -24);  // subnormal
    return sign * ldexp(fraction + 1024, exponent - 25);
  }
};

// One count from a Python object: an int or anything with __index__ (numpy
// integer scalars), a float holding a whole number, or a missing value (None,
// NaN, pandas.NA); not a bool.
bool count_from_object(PyObject *value, const Place &place, int32_t *count) {
  bool yes;
  if (value == Py_None) {
    *count = MISSING;
    return true;
  }
  if (!is_instance(value, missing_types, &yes)) return false;
  if (yes) {
    *count = MISSING;
    return true;
  }
  if (PyBool_Check(value)) return bad_object(place, value, "is a bool, not a count");
  if (!is_instance(value, bool_types, &yes)) return false;
  if (yes) return bad_object(place, value, "is a bool, not a count");
  bool is_float = PyFloat_Check(value);
  if (!is_float && !is_instance(value, float_types, &is_float)) return false;
  if (is_float) {
    const double v = PyFloat_AsDouble(value);
    if (v == -1.0 && PyErr_Occurred()) return false;
    if (!isnan(v) && (v < 0 || v > INT32_MAX || floor(v) != v)) {
      return bad_object(place, value,
                        v < 0 ? "is negative" : v > INT32_MAX ? "is beyond 32 bits"
                                                              : "is not a whole number");
    }
    if (!isnan(v) && !PyFloat_CheckExact(value)) {
      // A wider float (numpy.longdouble) may lie off the double it rounds to.
      PyObject *rounded = PyFloat_FromDouble(v);
      if (rounded == nullptr) return false;
      const int same = PyObject_RichCompareBool(value, rounded, Py_EQ);
      Py_DECREF(rounded);
      if (same < 0) return false;
      if (same == 0) return bad_object(place, value, "is not a whole number");
    }
    return count_from_double(v, place, count);
  }
  PyObject *index = PyNumber_Index(value);
  if (index == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
    PyErr_Clear();
    return bad_object(place, value, "is not a count");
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

// The element types of the struct module's format codes, which the buffer
// protocol uses.
struct Element {
  bool is_integer, is_unsigned, is_float, is_bool, is_object, swap;
  char float_format;  // 'e', 'f', 'd' or 'g' (half, float, double, long double)
};

bool host_is_big_endian() {
  const uint16_t one = 1;
  unsigned char first;
  memcpy(&first, &one, 1);
  return first == 0;
}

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
  const bool host_big_endian = host_is_big_endian();
  if (format[0] == '\0' || format[1] != '\0') return e;  // not a single scalar
  const bool sized = view.itemsize == 1 || view.itemsize == 2 || view.itemsize == 4 ||
                     view.itemsize == 8;
  if (strchr("bhilqn", *format) != nullptr) e.is_integer = sized;
  if (strchr("BHILQN", *format) != nullptr) e.is_integer = e.is_unsigned = sized;
  // A long double's padding bytes make a swapped one meaningless; numpy
  // gives them in the host's order.
  e.is_float = (*format == 'e' && view.itemsize == 2) || (*format == 'f' && view.itemsize == 4) ||
               (*format == 'd' && view.itemsize == 8) ||
               (*format == 'g' && view.itemsize == sizeof(long double) && native_order);
  if (e.is_float) e.float_format = *format;
  e.is_bool = *format == '?';
  e.is_object = *format == 'O' && view.itemsize == sizeof(PyObject *);
  e.swap = !native_order && big_endian_data != host_big_endian && view.itemsize > 1;
  return e;
}

template <typename T>
T byte_swapped(T v) {
  if constexpr (std::is_same<T, Half>::value) {
    v.bits = static_cast<uint16_t>((v.bits >> 8) | (v.bits << 8));
    return v;
  }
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

// One column of counts, read from a buffer: rows `stride` bytes apart, into
// rows of `width` counts.
struct Column {
  const char *base;
  Py_ssize_t stride;
  Element element;
  Py_ssize_t itemsize;
  const char *format;
  int width;
  const char *const *names;
};

// Copies rows 0 .. limit-1 of one column of T into column c of the row-major
// counts.  Returns the first bad row (its error raised) or `limit`.
template <typename T>
Py_ssize_t copy_numbers(const Column &column, int c, Py_ssize_t limit, int32_t *counts) {
  for (Py_ssize_t r = 0; r < limit; ++r) {
    if (!no_signal_at(r)) return r;
    T v;
    memcpy(&v, column.base + r * column.stride, sizeof v);
    if (column.element.swap) v = byte_swapped(v);
    const Place place{r, c, column.names};
    if constexpr (std::is_same<T, Half>::value) {
      if (!count_from_double(v.value(), place, &counts[r * column.width + c])) return r;
    } else if constexpr (std::is_floating_point<T>::value) {
      // A float is checked as the double it is exactly (2**31 - 1 is no float).
      using Wide = typename std::conditional<sizeof(T) < sizeof(double), double, T>::type;
      if (!count_from_float(static_cast<Wide>(v), place, &counts[r * column.width + c])) return r;
    } else {
      if constexpr (std::is_signed<T>::value)
        if (v < 0) {
          bad_integer(place, static_cast<long long>(v), false, "is negative");
          return r;
        }
      if (static_cast<uint64_t>(v) > static_cast<uint64_t>(INT32_MAX)) {
        bad_integer(place, static_cast<long long>(v), std::is_unsigned<T>::value,
                    "is beyond 32 bits");
        return r;
      }
      counts[r * column.width + c] = static_cast<int32_t>(v);
    }
  }
  return limit;
}

Py_ssize_t copy_column(const Column &column, int c, Py_ssize_t limit, int32_t *counts) {
  const Element &e = column.element;
  switch (e.float_format) {
    case 'e': return copy_numbers<Half>(column, c, limit, counts);
    case 'f': return copy_numbers<float>(column, c, limit, counts);
    case 'd': return copy_numbers<double>(column, c, limit, counts);
    case 'g': return copy_numbers<long double>(column, c, limit, counts);
    default: break;
  }
  if (e.is_integer) {
    switch (column.itemsize * (e.is_unsigned ? -1 : 1)) {
      case 1: return copy_numbers<int8_t>(column, c, limit, counts);
      case 2: return copy_numbers<int16_t>(column, c, limit, counts);
      case 4: return copy_numbers<int32_t>(column, c, limit, counts);
      case 8: return copy_numbers<int64_t>(column, c, limit, counts);
      case -1: return copy_numbers<uint8_t>(column, c, limit, counts);
      case -2: return copy_numbers<uint16_t>(column, c, limit, counts);
      case -4: return copy_numbers<uint32_t>(column, c, limit, counts);
      default: return copy_numbers<uint64_t>(column, c, limit, counts);
    }
  }
  if (e.is_object) {
    for (Py_ssize_t r = 0; r < limit; ++r) {
      if (!no_signal_at(r)) return r;
      PyObject *value;
      memcpy(&value, column.base + r * column.stride, sizeof value);
      if (value == nullptr) value = Py_None;
      // Held while its __index__ runs, which may let other threads change the array.
      Py_INCREF(value);
      const bool ok =
          count_from_object(value, Place{r, c, column.names}, &counts[r * column.width + c]);
      Py_DECREF(value);
      if (!ok) return r;
    }
    return limit;
  }
  if (limit == 0) return 0;
  char where[320];
  describe(Place{0, c, column.names}, where, sizeof where);
  PyErr_Format(PyExc_ValueError, "%s: the elements (buffer format '%s') are %s; %s", where,
               column.format, e.is_bool ? "bools, not counts" : "not numbers", kCountRange);
  return 0;
}

// Copies the columns (six, or three) into the row-major counts.  On a bad
// count, raises for the first bad row, and the first bad column in it, and
// returns false.
bool copy_columns(const Column *columns, int width, Py_ssize_t rows, int32_t *counts) {
  Py_ssize_t bad_row = rows;
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  for (int c = 0; c < width; ++c) {
    const Py_ssize_t first = copy_column(columns[c], c, bad_row, counts);
    if (first < bad_row) {
      // An earlier column's error at a later row gives way.
      Py_XDECREF(type);
      Py_XDECREF(value);
      Py_XDECREF(traceback);
      PyErr_Fetch(&type, &value, &traceback);
      bad_row = first;
      if (type == nullptr) return false;  // cannot happen: a bad row raises
      if (!PyErr_GivenExceptionMatches(type, PyExc_ValueError)) break;  // MemoryError and the like
    }
  }
  if (type == nullptr) return true;
  PyErr_Restore(type, value, traceback);
  return false;
}

Column column_of(const Py_buffer &view, Py_ssize_t offset, Py_ssize_t stride, int width,
                 const char *const *names) {
  return Column{static_cast<const char *>(view.buf) + offset, stride, element_type(view),
                view.itemsize, view.format != nullptr ? view.format : "B", width, names};
}

// Copies a tuple of rows, each a sequence of `width` counts, into `counts`.
// Rows are taken as tuples (a tuple row as it is), which nothing can change
// while a count's __index__ runs.
bool counts_from_rows(PyObject *rows, Py_ssize_t n, int width, const char *const *names,
                      int32_t *counts) {
  for (Py_ssize_t r = 0; r < n; ++r) {
    if (!no_signal_at(r)) return false;
    PyObject *row = PySequence_Tuple(PyTuple_GET_ITEM(rows, r));
    if (row == nullptr) {
      if (!PyErr_ExceptionMatches(PyExc_TypeError)) return false;
      PyErr_Clear();
      PyErr_Format(PyExc_ValueError, "row %zd: %R is not a row of %s counts", r,
                   PyTuple_GET_ITEM(rows, r), width == kColumns ? "six" : "three");
      return false;
    }
    const Py_ssize_t length = PyTuple_GET_SIZE(row);
    bool ok = length == width;
    if (!ok)
      PyErr_Format(PyExc_ValueError, "row %zd has %zd counts; %s are needed", r, length,
                   width == kColumns ? "six" : "three");
    for (int c = 0; ok && c < width; ++c)
      ok = count_from_object(PyTuple_GET_ITEM(row, c), Place{r, c, names}, &counts[r * width + c]);
    Py_DECREF(row);
    if (!ok) return false;
  }
  return true;
}

// Runs a job of chunks on `threads` threads, the calling one included.
// Returns false with the exception set when a signal handler raised
// (Ctrl-C): the workers then stop at the end of their chunks.
template <typename Chunked>
bool run_chunks(Chunked &job, Py_ssize_t threads) {
  using clock = std::chrono::steady_clock;
  constexpr auto kCheckEvery = std::chrono::milliseconds(20);
  bool more = true, ok = true;
  Py_BEGIN_ALLOW_THREADS
  job.start(threads);
  Py_END_ALLOW_THREADS
  while (more) {
    Py_BEGIN_ALLOW_THREADS
    const auto until = clock::now() + kCheckEvery;
    while ((more = job.step()) && clock::now() < until) {}
    Py_END_ALLOW_THREADS
    if (more && PyErr_CheckSignals() != 0) {
      ok = false;
      break;
    }
  }
  Py_BEGIN_ALLOW_THREADS
  if (ok) job.join();
  else job.stop_and_join();
  Py_END_ALLOW_THREADS
  return ok;
}

bool test_rows(const TestRow &test, const int32_t *counts, double *p, Py_ssize_t rows,
               Py_ssize_t threads) {
  tesmora_rows::RowChunks<TestRow> job(counts, p, rows, test, test.width());
  return run_chunks(job, threads);
}

// What the Python side asks for: a mode of these bits, and for the
// Hardy-Weinberg test the names of its three columns.
constexpr long kModeMidp = 1, kModeLog10 = 2, kModeHwe = 4;

struct Request {
  TestRow test;
  const char *names[kColumns];
};

// Reads a mode and a tuple of column names (ignored for the allele test,
// whose six are fixed).
bool parse_request(long mode, PyObject *names, Request *request) {
  if (mode < 0 || mode > (kModeMidp | kModeLog10 | kModeHwe)) {
    PyErr_Format(PyExc_ValueError, "unknown mode %ld", mode);
    return false;
  }
  request->test.hwe = (mode & kModeHwe) != 0;
  request->test.flags = (mode & kModeMidp) != 0 ? TESMORA_MIDP : 0u;
  request->test.neg_log10 = (mode & kModeLog10) != 0;
  const int width = request->test.width();
  if (!request->test.hwe) {
    for (int c = 0; c < kColumns; ++c) request->names[c] = kColumnNames[c];
    return true;
  }
  if (!PyTuple_Check(names) || PyTuple_GET_SIZE(names) != width) {
    PyErr_SetString(PyExc_ValueError, "three column names are needed");
    return false;
  }
  for (int c = 0; c < width; ++c) {
    // Held by the tuple, which the call's arguments hold.
    request->names[c] = PyUnicode_AsUTF8(PyTuple_GET_ITEM(names, c));
    if (request->names[c] == nullptr) return false;
  }
  return true;
}

// p_value(mode, names, *counts): one marker's result.
PyObject *p_value(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
  Request request;
  if (nargs < 2) {
    PyErr_SetString(PyExc_TypeError, "p_value() takes a mode, names and the counts");
    return nullptr;
  }
  const long mode = PyLong_AsLong(args[0]);
  if (mode == -1 && PyErr_Occurred()) return nullptr;
  if (!parse_request(mode, args[1], &request)) return nullptr;
  const int width = request.test.width();
  if (nargs - 2 != width) {
    PyErr_Format(PyExc_TypeError, "%d counts are needed (%zd given)", width, nargs - 2);
    return nullptr;
  }
  int32_t g[kColumns];
  for (int c = 0; c < width; ++c)
    if (!count_from_object(args[2 + c], Place{-1, c, request.names}, &g[c])) return nullptr;
  return PyFloat_FromDouble(request.test(g));
}

// Tests the copied counts and builds (results as a bytearray of float64,
// rows the library refused, first of them or -1).  Frees `counts`.
PyObject *tested(const TestRow &test, int32_t *counts, Py_ssize_t rows, Py_ssize_t threads) {
  PyObject *out = PyByteArray_FromStringAndSize(nullptr, rows * static_cast<Py_ssize_t>(sizeof(double)));
  PyObject *result = nullptr;
  if (out != nullptr) {
    double *p = reinterpret_cast<double *>(PyByteArray_AS_STRING(out));
    if (test_rows(test, counts, p, rows, threads)) {
      Py_ssize_t refused = 0, first_refused = -1;
      for (Py_ssize_t r = 0; r < rows; ++r) {
        if (p[r] < 0) {
          p[r] = NAN;
          if (refused++ == 0) first_refused = r;
        }
      }
      result = Py_BuildValue("Onn", out, refused, first_refused);
    }
  }
  Py_XDECREF(out);
  PyMem_RawFree(counts);
  return result;
}

int32_t *allocate_counts(Py_ssize_t rows) {
  if (rows > PY_SSIZE_T_MAX / (kColumns * static_cast<Py_ssize_t>(sizeof(double)))) {
    PyErr_NoMemory();
    return nullptr;
  }
  int32_t *counts =
      static_cast<int32_t *>(PyMem_RawMalloc(rows > 0 ? rows * kColumns * sizeof(int32_t) : 1));
  if (counts == nullptr) PyErr_NoMemory();
  return counts;
}

// The counts of an (n, width) buffer or a sequence of rows, checked and
// copied into new row-major counts (to be freed with PyMem_RawFree); NULL
// with the exception set on a bad count or shape.
int32_t *counts_of(PyObject *source, int width, const char *const *names, Py_ssize_t *rows_out) {
  if (!PyObject_CheckBuffer(source)) {
    // A tuple of the rows as they are now: a list could shrink under us.
    PyObject *rows_seq = PySequence_Tuple(source);
    if (rows_seq == nullptr) return nullptr;
    const Py_ssize_t rows = PyTuple_GET_SIZE(rows_seq);
    int32_t *counts = allocate_counts(rows);
    const bool ok = counts != nullptr && counts_from_rows(rows_seq, rows, width, names, counts);
    Py_DECREF(rows_seq);
    if (!ok) {
      PyMem_RawFree(counts);
      return nullptr;
    }
    *rows_out = rows;
    return counts;
  }

  Py_buffer view;
  if (PyObject_GetBuffer(source, &view, PyBUF_RECORDS_RO) != 0) return nullptr;
  if (view.ndim != 2 || view.shape[1] != width) {
    if (view.ndim == 2)
      PyErr_Format(PyExc_ValueError, "counts must have shape (n, %d), not (%zd, %zd)", width,
                   view.shape[0], view.shape[1]);
    else
      PyErr_Format(PyExc_ValueError, "counts must have shape (n, %d) or (%d,), not %d-dimensional",
                   width, width, view.ndim);
    PyBuffer_Release(&view);
    return nullptr;
  }
  const Py_ssize_t rows = view.shape[0];
  const Py_ssize_t row_stride = view.strides != nullptr ? view.strides[0] : width * view.itemsize;
  const Py_ssize_t column_stride = view.strides != nullptr ? view.strides[1] : view.itemsize;
  Column columns[kColumns];
  for (int c = 0; c < width; ++c)
    columns[c] = column_of(view, c * column_stride, row_stride, width, names);
  int32_t *counts = allocate_counts(rows);
  const bool ok = counts != nullptr && copy_columns(columns, width, rows, counts);
  PyBuffer_Release(&view);
  if (!ok) {
    PyMem_RawFree(counts);
    return nullptr;
  }
  *rows_out = rows;
  return counts;
}

// The counts of a tuple of `width` one-dimensional buffers of one length,
// each of its own type (a data frame's columns), as counts_of gives them.
int32_t *counts_by_column(PyObject *sources, int width, const char *const *names,
                          Py_ssize_t *rows_out) {
  if (!PyTuple_Check(sources) || PyTuple_GET_SIZE(sources) != width) {
    PyErr_SetString(PyExc_ValueError, "a buffer per column is needed");
    return nullptr;
  }
  Py_buffer views[kColumns];
  int held = 0;
  Column columns[kColumns];
  Py_ssize_t rows = 0;
  int32_t *counts = nullptr;
  bool ok = true;
  for (; held < width; ++held) {
    if (PyObject_GetBuffer(PyTuple_GET_ITEM(sources, held), &views[held], PyBUF_RECORDS_RO) != 0) {
      ok = false;
      break;
    }
    const Py_buffer &v = views[held];
    if (v.ndim != 1 || (held > 0 && v.shape[0] != rows)) {
      PyErr_SetString(PyExc_ValueError, "the columns must be one-dimensional, of one length");
      ++held;
      ok = false;
      break;
    }
    rows = v.shape[0];
    columns[held] = column_of(v, 0, v.strides != nullptr ? v.strides[0] : v.itemsize, width, names);
  }
  if (ok) {
    counts = allocate_counts(rows);
    ok = counts != nullptr && copy_columns(columns, width, rows, counts);
  }
  for (int c = 0; c < held; ++c) PyBuffer_Release(&views[c]);
  if (!ok) {
    PyMem_RawFree(counts);
    return nullptr;
  }
  *rows_out = rows;
  return counts;
}

// p_values(counts, threads, mode, names): counts an (n, 6) buffer (n, 3 for
// the Hardy-Weinberg test) or a sequence of rows.
PyObject *p_values(PyObject *, PyObject *args) {
  PyObject *source, *names;
  Py_ssize_t threads;
  long mode;
  Request request;
  if (!PyArg_ParseTuple(args, "OnlO:p_values", &source, &threads, &mode, &names)) return nullptr;
  if (threads < 1) {
    PyErr_SetString(PyExc_ValueError, "threads must be at least 1");
    return nullptr;
  }
  if (!parse_request(mode, names, &request)) return nullptr;
  Py_ssize_t rows = 0;
  int32_t *counts = counts_of(source, request.test.width(), request.names, &rows);
  if (counts == nullptr) return nullptr;
  return tested(request.test, counts, rows, threads);
}

// p_values_by_column(columns, threads, mode, names): six (or three)
// one-dimensional buffers of one length, each of its own type (a data
// frame's columns).
PyObject *p_values_by_column(PyObject *, PyObject *args) {
  PyObject *sources, *names;
  Py_ssize_t threads;
  long mode;
  Request request;
  if (!PyArg_ParseTuple(args, "O!nlO:p_values_by_column", &PyTuple_Type, &sources, &threads,
                        &mode, &names))
    return nullptr;
  if (!parse_request(mode, names, &request)) return nullptr;
  if (threads < 1) {
    PyErr_SetString(PyExc_ValueError, "a buffer per column and at least one thread are needed");
    return nullptr;
  }
  Py_ssize_t rows = 0;
  int32_t *counts = counts_by_column(sources, request.test.width(), request.names, &rows);
  if (counts == nullptr) return nullptr;
  return tested(request.test, counts, rows, threads);
}

// A one-dimensional C-contiguous buffer of int32 (numpy.int32), held in
// *view; false with the exception set otherwise.
bool int32_vector(PyObject *source, Py_buffer *view, const char *what) {
  if (PyObject_GetBuffer(source, view, PyBUF_ND | PyBUF_FORMAT) != 0) return false;
  const char *format = view->format != nullptr ? view->format : "B";
  if (*format == '@' || *format == '=' || (*format == '<' && !host_is_big_endian()) ||
      (*format == '>' && host_is_big_endian()))
    ++format;
  if (view->ndim != 1 || view->itemsize != 4 || strlen(format) != 1 || strchr("il", *format) == nullptr) {
    PyErr_Format(PyExc_ValueError, "%s must be a one-dimensional array of int32", what);
    PyBuffer_Release(view);
    return false;
  }
  return true;
}

// strata_p_values(counts, by_column, marker, markers, ploidy, threads, mode):
// counts as p_values or p_values_by_column take them (by_column), one row
// per stratum; marker each row's marker, 0 .. markers-1, and ploidy 1 or 2
// for every row or one per row (int32 arrays the Python side has checked).
// Returns (results as a bytearray of float64, one per marker; markers with
// a stratum beyond 2**31 - 1 people, first of them or -1; markers beyond
// the library's fixed workspace, first of them or -1).
PyObject *strata_p_values(PyObject *, PyObject *args) {
  using tesmora_rows::StrataPlan;
  PyObject *source, *marker_source, *ploidy_source;
  int by_column;
  Py_ssize_t markers, threads;
  long mode;
  if (!PyArg_ParseTuple(args, "OpOnOnl:strata_p_values", &source, &by_column, &marker_source,
                        &markers, &ploidy_source, &threads, &mode))
    return nullptr;
  if (threads < 1 || markers < 0 || markers > INT32_MAX || mode < 0 ||
      mode > (kModeMidp | kModeLog10)) {
    PyErr_SetString(PyExc_ValueError, "bad threads, markers or mode");
    return nullptr;
  }
  Py_ssize_t rows = 0;
  int32_t *counts = by_column ? counts_by_column(source, kColumns, kColumnNames, &rows)
                              : counts_of(source, kColumns, kColumnNames, &rows);
  if (counts == nullptr) return nullptr;
  Py_buffer marker_view, ploidy_view;
  if (!int32_vector(marker_source, &marker_view, "marker")) {
    PyMem_RawFree(counts);
    return nullptr;
  }
  if (!int32_vector(ploidy_source, &ploidy_view, "ploidy")) {
    PyBuffer_Release(&marker_view);
    PyMem_RawFree(counts);
    return nullptr;
  }
  const int32_t *marker = static_cast<const int32_t *>(marker_view.buf);
  const int32_t *ploidy = static_cast<const int32_t *>(ploidy_view.buf);
  const bool one_ploidy = ploidy_view.shape[0] == 1;
  PyObject *out = nullptr, *result = nullptr;
  int column;
  const Py_ssize_t bad = static_cast<Py_ssize_t>(
      tesmora_rows::first_haploid_heterozygote(counts, ploidy, one_ploidy, rows, &column));
  bool ok = true;
  if (marker_view.shape[0] != rows || (!one_ploidy && ploidy_view.shape[0] != rows)) {
    PyErr_SetString(PyExc_ValueError, "a marker and a ploidy per stratum are needed");
    ok = false;
  } else if (bad < rows) {
    PyErr_Format(PyExc_ValueError,
                 "row %zd (%s): %d heterozygotes in a haploid stratum; its people carry one "
                 "allele each, A (counted as AA) or B (as BB)",
                 bad, kColumnNames[column], static_cast<int>(counts[bad * kColumns + column]));
    ok = false;
  }
  for (Py_ssize_t r = 0; ok && r < rows; ++r) {
    if (marker[r] < 0 || marker[r] >= markers) {
      PyErr_SetString(PyExc_ValueError, "marker numbers run from 0 to markers - 1");
      ok = false;
    }
  }
  StrataPlan plan;
  // No more threads than markers: each needs its own 256 KiB workspace.
  const Py_ssize_t used = std::max<Py_ssize_t>(1, std::min(threads, markers));
  if (ok && !plan.make(marker, rows, markers, used)) {
    PyErr_NoMemory();
    ok = false;
  }
  if (ok && plan.most_strata() > INT32_MAX) {
    PyErr_SetString(PyExc_ValueError,
                    "a marker has more than 2147483647 strata, more than the library takes");
    ok = false;
  }
  if (ok) out = PyByteArray_FromStringAndSize(nullptr, markers * static_cast<Py_ssize_t>(sizeof(double)));
  if (out != nullptr) {
    double *p = reinterpret_cast<double *>(PyByteArray_AS_STRING(out));
    tesmora_rows::Chunks<tesmora_rows::StrataMarkers> job(
        markers,
        plan.body(counts, ploidy, one_ploidy, (mode & kModeMidp) != 0 ? TESMORA_MIDP : 0u,
                  (mode & kModeLog10) != 0, p),
        tesmora_rows::kStrataChunk);
    if (run_chunks(job, used)) {
      tesmora_rows::StrataRefusals refused;
      refused.tally(p, markers);
      if (refused.unexpected > 0)
        PyErr_Format(PyExc_RuntimeError,
                     "the library refused %lld markers that the package's checks passed",
                     static_cast<long long>(refused.unexpected));
      else
        result = Py_BuildValue("OLLLL", out, static_cast<long long>(refused.too_large),
                               static_cast<long long>(refused.first_too_large),
                               static_cast<long long>(refused.beyond),
                               static_cast<long long>(refused.first_beyond));
    }
  }
  Py_XDECREF(out);
  PyBuffer_Release(&ploidy_view);
  PyBuffer_Release(&marker_view);
  PyMem_RawFree(counts);
  return result;
}

PyObject *set_value_types(PyObject *, PyObject *args) {
  PyObject *bools, *missing, *floats;
  if (!PyArg_ParseTuple(args, "O!O!O!:set_value_types", &PyTuple_Type, &bools, &PyTuple_Type,
                        &missing, &PyTuple_Type, &floats))
    return nullptr;
  Py_INCREF(bools);
  Py_XSETREF(bool_types, bools);
  Py_INCREF(missing);
  Py_XSETREF(missing_types, missing);
  Py_INCREF(floats);
  Py_XSETREF(float_types, floats);
  Py_RETURN_NONE;
}

PyMethodDef methods[] = {
    {"p_value", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(p_value)),
     METH_FASTCALL,
     "p_value(mode, names, *counts) -> float (NaN if missing, -1.0 beyond 2**31 - 1 individuals); "
     "mode: 1 mid-p, 2 -log10, 4 the Hardy-Weinberg test of three counts named by names"},
    {"p_values", p_values, METH_VARARGS,
     "p_values(counts, threads, mode, names) -> (bytearray of float64, rows beyond 2**31 - 1 "
     "individuals, first of them or -1)"},
    {"p_values_by_column", p_values_by_column, METH_VARARGS,
     "p_values_by_column(columns, threads, mode, names) -> as p_values, from a buffer per column"},
    {"strata_p_values", strata_p_values, METH_VARARGS,
     "strata_p_values(counts, by_column, marker, markers, ploidy, threads, mode) -> (bytearray "
     "of float64 per marker, markers with a stratum beyond 2**31 - 1 people, first of them or -1, "
     "markers beyond the fixed workspace, first of them or -1)"},
    {"set_value_types", set_value_types, METH_VARARGS,
     "set_value_types(bools, missing, floats): the types refused as bools, taken as missing, "
     "read as floats"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module = {
    PyModuleDef_HEAD_INIT, "tesmora._native",
    "The tesmora library's test over buffers and sequences of genotype counts.", -1, methods,
    nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__native(void) { return PyModule_Create(&module); }
