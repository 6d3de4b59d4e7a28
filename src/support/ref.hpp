// Owning reference and the one C++ exception that means "a Python exception is set".
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <vector>

namespace ve {

// Thrown after a C API call failed; the Python error indicator is already set.
struct PyErrorSet {};

[[noreturn]] inline void fail() { throw PyErrorSet{}; }

[[noreturn]] inline void raise(PyObject* type, const char* msg) {
  PyErr_SetString(type, msg);
  fail();
}

// Move-only owner of one strong reference.
class Ref {
  PyObject* p_ = nullptr;

 public:
  Ref() noexcept = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  Ref& operator=(Ref&& o) noexcept {
    PyObject* old = p_;
    p_ = o.p_;
    o.p_ = nullptr;
    Py_XDECREF(old);
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }

  // Takes over a new reference from a C API call; NULL means that call failed.
  static Ref own(PyObject* p) {
    if (!p) fail();
    return Ref(p);
  }
  // Adds a reference to a borrowed (non-NULL) object.
  static Ref borrow(PyObject* p) noexcept {
    Py_XINCREF(p);
    return Ref(p);
  }
  static Ref none() noexcept { return borrow(Py_None); }
  static Ref boolean(bool b) noexcept { return borrow(b ? Py_True : Py_False); }

  PyObject* get() const noexcept { return p_; }
  PyObject* release() noexcept {
    PyObject* p = p_;
    p_ = nullptr;
    return p;
  }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  operator PyObject*() const noexcept { return p_; }

 private:
  explicit Ref(PyObject* p) noexcept : p_(p) {}
};

// Process-wide state an engine module keeps from its run, in `slot`: a module run again (taken
// out of sys.modules and imported anew) replaces what the earlier run kept, and releases it.
template <class T>
T* retain(T*& slot, Ref value) noexcept {
  T* old = slot;
  slot = reinterpret_cast<T*>(value.release());
  Py_XDECREF(reinterpret_cast<PyObject*>(old));
  return slot;
}

// The table of process-wide entries (each with release()) that one run of a module keeps,
// built whole beside the earlier run's and then put in its place: code that runs meanwhile (a
// lookup, a collection, a release) meets a whole table, and a run that fails leaves the earlier
// one as it was. What this object holds last (the earlier entries) goes with it.
template <class Entry>
class NextTable {
  std::vector<Entry> entries_;

 public:
  NextTable() = default;
  NextTable(const NextTable&) = delete;
  NextTable& operator=(const NextTable&) = delete;
  ~NextTable() {
    for (const Entry& e : entries_) e.release();
  }
  const Entry& add(Entry e) {
    entries_.push_back(e);
    return entries_.back();
  }
  void replace(std::vector<Entry>& kept) noexcept { entries_.swap(kept); }
};

// Checks the int status of a C API call (-1 means failure).
inline int check(int status) {
  if (status < 0) fail();
  return status;
}

}  // namespace ve
