// Knowing the host's and pygame's own functions and types by what they are.
#include "origin.hpp"

#include <cstring>

namespace ve {

bool CFunction::is(PyObject* f) noexcept {
  if (!PyCFunction_Check(f)) return false;
  const PyMethodDef* entry = reinterpret_cast<PyCFunctionObject*>(f)->m_ml;
  if (entry == entry_) return true;
  PyObject* module = PyCFunction_GET_SELF(f);  // a module function is made for its module
  if (!module || !PyModule_Check(module)) return false;
  PyModuleDef* def = PyModule_GetDef(module);  // NULL, with no error, for a module made in Python
  if (!def || !def->m_name || !def->m_methods || std::strcmp(def->m_name, module_) != 0) return false;
  for (const PyMethodDef* e = def->m_methods; e->ml_name; ++e) {
    if (e != entry) continue;
    if (std::strcmp(e->ml_name, name_) != 0) return false;
    entry_ = e;
    return true;
  }
  return false;
}

bool CType::is(PyTypeObject* t) noexcept {
  if (t == found_) return true;
  if ((t->tp_flags & Py_TPFLAGS_HEAPTYPE) || (size_ && t->tp_basicsize != size_) || !t->tp_name ||
      std::strcmp(t->tp_name, name_) != 0)
    return false;
  found_ = t;
  return true;
}

namespace {

bool ready(PyObject* s) noexcept {
#if PY_VERSION_HEX < 0x030C0000
  return PyUnicode_IS_READY(s);
#else
  (void)s;
  return true;
#endif
}

// The last characters of a str are `tail`; '/' in the tail stands for either path separator.
bool ends_with(PyObject* s, const char* tail) noexcept {
  if (!PyUnicode_Check(s) || !ready(s)) return false;
  Py_ssize_t n = static_cast<Py_ssize_t>(std::strlen(tail)), length = PyUnicode_GET_LENGTH(s);
  if (n > length) return false;
  for (Py_ssize_t i = 0; i < n; ++i) {
    Py_UCS4 c = PyUnicode_READ_CHAR(s, length - n + i);
    if (c != static_cast<unsigned char>(tail[i]) && !(tail[i] == '/' && c == '\\')) return false;
  }
  return true;
}

bool equals(PyObject* s, const char* text) noexcept {
  return PyUnicode_Check(s) && ready(s) && PyUnicode_GET_LENGTH(s) == static_cast<Py_ssize_t>(std::strlen(text)) &&
         ends_with(s, text);
}

}  // namespace

bool is_python_function(PyObject* f, const char* file, const char* qualname) noexcept {
  if (!PyFunction_Check(f)) return false;
  auto* fn = reinterpret_cast<PyFunctionObject*>(f);
  if (qualname && !equals(fn->func_qualname, qualname)) return false;
  return ends_with(reinterpret_cast<PyCodeObject*>(fn->func_code)->co_filename, file);
}

}  // namespace ve
