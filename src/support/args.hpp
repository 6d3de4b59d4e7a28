// Argument parsing for METH_FASTCALL | METH_KEYWORDS functions with Python's own TypeErrors.
#pragma once
#include <initializer_list>
#include <string>
#include <vector>

#include "ref.hpp"

namespace ve {

// A function's parameter list: every parameter by position or by name; the first
// `required` have no default. Declared once, as "name" or "name=default", for both the parser
// and the text that Python's own tools read.
struct Sig {
  std::string qualname;  // "Class.method" or "function", as in the host's messages
  std::vector<PyObject*> names;
  int count = 0;  // names.size()
  int required = 0;
  bool bound = false;  // a method: the host counts self in its messages
  std::string params;  // "a, b=None": the declared list, defaults beside the names
  const char* summary = nullptr;  // the docstring below the signature
  std::string doc;  // "name($self, a, b=None)\n--\n\n" and the summary: the host reads the signature off its head
  PyMethodDef def{};  // what the host calls: one per body, so that a module run again makes no other

  void define(const char* name, std::initializer_list<const char*> declared, const char* docstring);
  // The definition the host calls, its docstring headed by the signature with `receiver`
  // ("$self", "$module" or "") first.
  PyMethodDef* method_def(const char* name, PyCFunction meth, const char* receiver);
};

constexpr int kMaxParams = 16;

// The parsed arguments: a[i] is borrowed, or NULL for an omitted optional parameter.
// Only the signature's own slots are ever set or read.
class Args {
  PyObject* v_[kMaxParams];

  // One loop of a few stores: the compiler would turn two loops into library calls.
  void take_positional(PyObject* const* args, Py_ssize_t nargs, int count) noexcept {
    for (int i = 0; i < count; ++i) v_[i] = i < nargs ? args[i] : nullptr;
  }
  // Keywords, or a count of positional arguments out of range: Python's TypeErrors.
  void parse(const Sig& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

 public:
  Args(const Sig& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    if (kwnames || nargs < sig.required || nargs > sig.count)
      parse(sig, args, nargs, kwnames);
    else
      take_positional(args, nargs, sig.count);
  }
  PyObject* operator[](int i) const noexcept { return v_[i]; }
  PyObject* get(int i, PyObject* fallback) const noexcept { return v_[i] ? v_[i] : fallback; }
  bool given(int i) const noexcept { return v_[i] != nullptr; }
};

}  // namespace ve
