// Interned attribute and keyword names: each NAME("x") site interns its text once.
#pragma once
#include "ref.hpp"

namespace ve {

inline PyObject* intern(const char* text) {
  PyObject* s = PyUnicode_InternFromString(text);
  if (!s) fail();
  return s;  // kept for the life of the process
}

}  // namespace ve

#define NAME(text)                                              \
  ([]() -> PyObject* {                                          \
    static PyObject* const interned_name = ::ve::intern(text);  \
    return interned_name;                                       \
  }())
