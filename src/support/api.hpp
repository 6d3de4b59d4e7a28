// Thin throwing wrappers over the C API calls the engine modules use most.
#pragma once
#include <array>

#include "names.hpp"

namespace ve {

inline Ref attr(PyObject* o, PyObject* name) { return Ref::own(PyObject_GetAttr(o, name)); }
inline Ref attr(PyObject* o, const char* name) { return Ref::own(PyObject_GetAttrString(o, name)); }
inline void set_attr(PyObject* o, PyObject* name, PyObject* v) { check(PyObject_SetAttr(o, name, v)); }
inline void set_attr(PyObject* o, const char* name, PyObject* v) { check(PyObject_SetAttrString(o, name, v)); }

#if PY_VERSION_HEX >= 0x03090000
#define VE_VECTORCALL PyObject_Vectorcall
#else
#define VE_VECTORCALL _PyObject_Vectorcall
#endif

// f(*args): every argument is a borrowed PyObject* (or a Ref).
template <class... A>
Ref call(PyObject* f, const A&... a) {
  PyObject* argv[] = {nullptr, static_cast<PyObject*>(a)...};
  return Ref::own(VE_VECTORCALL(f, argv + 1, sizeof...(A) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// f(*args, **kw) where kwnames is a tuple naming the trailing arguments.
template <class... A>
Ref call_kw(PyObject* f, PyObject* kwnames, const A&... a) {
  PyObject* argv[] = {nullptr, static_cast<PyObject*>(a)...};
  Py_ssize_t npos = static_cast<Py_ssize_t>(sizeof...(A)) - PyTuple_GET_SIZE(kwnames);
  return Ref::own(VE_VECTORCALL(f, argv + 1, npos | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames));
}

// o.name(*args), looked up on the object so overrides apply.
template <class... A>
Ref call_method(PyObject* o, PyObject* name, const A&... a) {
#if PY_VERSION_HEX >= 0x03090000
  PyObject* argv[] = {o, static_cast<PyObject*>(a)...};
  return Ref::own(PyObject_VectorcallMethod(name, argv, (sizeof...(A) + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
#else
  Ref f = attr(o, name);
  return call(f, a...);
#endif
}

inline bool truth(PyObject* o) { return check(PyObject_IsTrue(o)) != 0; }
// Python's comparison operators: no shortcut for identical objects (nan == nan is False).
inline bool compare(PyObject* a, PyObject* b, int op) { return truth(Ref::own(PyObject_RichCompare(a, b, op))); }
inline bool equal(PyObject* a, PyObject* b) { return compare(a, b, Py_EQ); }
inline bool callable(PyObject* o) { return PyCallable_Check(o) != 0; }

inline Ref integer(long long v) { return Ref::own(PyLong_FromLongLong(v)); }
inline Ref real(double v) { return Ref::own(PyFloat_FromDouble(v)); }
inline Ref text(const char* s) { return Ref::own(PyUnicode_FromString(s)); }

inline double as_double(PyObject* o) {
  double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) fail();
  return v;
}
inline long long as_longlong(PyObject* o) {
  long long v = PyLong_AsLongLong(o);
  if (v == -1 && PyErr_Occurred()) fail();
  return v;
}

// A plain float, or an int small enough that it and the difference of two such are exact
// doubles: C arithmetic on them gives what the host's float arithmetic gives.
inline bool exact_double(PyObject* o, double& out) {
  if (PyFloat_CheckExact(o)) {
    out = PyFloat_AS_DOUBLE(o);
    return true;
  }
  if (!PyLong_CheckExact(o)) return false;
  int overflow = 0;
  long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
  constexpr long long kLimit = 1LL << 52;
  if (overflow || v > kLimit || v < -kLimit) return false;
  out = static_cast<double>(v);
  return true;
}

// Arithmetic through the number protocol: int stays int, / gives float.
inline Ref add(PyObject* a, PyObject* b) { return Ref::own(PyNumber_Add(a, b)); }
inline Ref sub(PyObject* a, PyObject* b) { return Ref::own(PyNumber_Subtract(a, b)); }
inline Ref mul(PyObject* a, PyObject* b) { return Ref::own(PyNumber_Multiply(a, b)); }
inline Ref truediv(PyObject* a, PyObject* b) { return Ref::own(PyNumber_TrueDivide(a, b)); }
inline Ref floordiv(PyObject* a, PyObject* b) { return Ref::own(PyNumber_FloorDivide(a, b)); }
inline Ref rem(PyObject* a, PyObject* b) { return Ref::own(PyNumber_Remainder(a, b)); }
inline Ref neg(PyObject* a) { return Ref::own(PyNumber_Negative(a)); }
inline Ref to_int(PyObject* a) { return Ref::own(PyNumber_Long(a)); }  // int(): toward zero

inline Ref item(PyObject* seq, Py_ssize_t i) { return Ref::own(PySequence_GetItem(seq, i)); }
inline Ref getitem(PyObject* o, PyObject* key) { return Ref::own(PyObject_GetItem(o, key)); }
inline void setitem(PyObject* o, PyObject* key, PyObject* v) { check(PyObject_SetItem(o, key, v)); }

template <class... A>
Ref list_of(const A&... a) {
  Ref l = Ref::own(PyList_New(sizeof...(A)));
  Py_ssize_t i = 0;
  ((Py_INCREF(static_cast<PyObject*>(a)), PyList_SET_ITEM(l.get(), i++, static_cast<PyObject*>(a))), ...);
  return l;
}
template <class... A>
Ref tuple_of(const A&... a) {
  Ref t = Ref::own(PyTuple_New(sizeof...(A)));
  Py_ssize_t i = 0;
  ((Py_INCREF(static_cast<PyObject*>(a)), PyTuple_SET_ITEM(t.get(), i++, static_cast<PyObject*>(a))), ...);
  return t;
}
inline void append(PyObject* list, PyObject* v) { check(PyList_Append(list, v)); }

// o[key], or an empty Ref when o has no entry for key (the lookup raises IndexError or KeyError).
Ref entry(PyObject* o, PyObject* key);

// True at the first item of the iterable for which pred(item) is true; the rest is not taken.
template <class F>
bool any_of(PyObject* iterable, F&& pred) {
  Ref it = Ref::own(PyObject_GetIter(iterable));
  while (PyObject* next = PyIter_Next(it)) {
    Ref item = Ref::own(next);
    if (pred(item.get())) return true;
  }
  if (PyErr_Occurred()) fail();
  return false;
}
template <class F>
void for_each(PyObject* iterable, F&& f) {
  any_of(iterable, [&](PyObject* item) { return f(item), false; });
}

[[noreturn]] void unpack_count_error(size_t expected, Py_ssize_t got);
[[noreturn]] void not_iterable(PyObject* v);

// `a, b, ... = v` as the host unpacks it, with its messages; an iterator is taken no further
// than one item past N.
template <size_t N>
std::array<Ref, N> unpack(PyObject* v) {
  std::array<Ref, N> out;
  if (PyList_CheckExact(v) || PyTuple_CheckExact(v)) {
    if (static_cast<size_t>(PySequence_Fast_GET_SIZE(v)) != N) unpack_count_error(N, PySequence_Fast_GET_SIZE(v));
    for (size_t i = 0; i < N; ++i) out[i] = Ref::borrow(PySequence_Fast_GET_ITEM(v, i));
    return out;
  }
  if (!Py_TYPE(v)->tp_iter && !PySequence_Check(v)) not_iterable(v);
  Ref it = Ref::own(PyObject_GetIter(v));
  for (size_t i = 0;; ++i) {
    PyObject* next = PyIter_Next(it);
    if (!next) {
      if (PyErr_Occurred()) fail();
      if (i == N) return out;
      unpack_count_error(N, static_cast<Py_ssize_t>(i));
    }
    Ref item = Ref::own(next);
    if (i == N) unpack_count_error(N, static_cast<Py_ssize_t>(N + 1));
    out[i] = std::move(item);
  }
}

// import a module by absolute name
inline Ref import(const char* name) { return Ref::own(PyImport_ImportModule(name)); }

// `from velk_engine import <name>`: a sibling bound on the package by the package initialisation.
Ref sibling(const char* name);
// `from <module> import <name>`
Ref import_from(const char* module, const char* name);

}  // namespace ve
