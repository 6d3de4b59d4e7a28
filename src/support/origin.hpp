// The host's and pygame's own functions and types, known by what they are. A program may have
// replaced any of them before it imported the engine, so what stood in a module then proves
// nothing: a fast path that stands for "pygame's scale" or "math.atan" asks these checks of
// whatever the ordinary path would call now. Each check reads C structures only: it runs no
// code, allocates nothing and cannot fail.
#pragma once
#include <Python.h>

namespace ve {

// A built-in function of an extension module, made over the entry `name` of the method table
// of the module whose C definition is named `module` ("math", "builtins", "transform"). No
// program makes such a function over another C function, whatever it names it.
class CFunction {
  const char* module_;
  const char* name_;
  const PyMethodDef* entry_ = nullptr;  // once found: a static table lives as long as the process

 public:
  constexpr CFunction(const char* module, const char* name) : module_(module), name_(name) {}
  bool is(PyObject* f) noexcept;
};

// A static (C) type by its C name ("pygame.surface.Surface") and, where the engine reads its
// instances' fields, the instance size of the layout it reads (0: any). No program makes a
// static type; a subclass of one is a heap type and fails.
class CType {
  const char* name_;
  Py_ssize_t size_;
  PyTypeObject* found_ = nullptr;  // once found: a static type is never freed

 public:
  constexpr CType(const char* name, Py_ssize_t size = 0) : name_(name), size_(size) {}
  bool is(PyTypeObject* t) noexcept;
  bool of(PyObject* o) noexcept { return is(Py_TYPE(o)); }
};

// A function written in Python: a plain function whose code was compiled from a file whose
// path ends in `file` ("pygame/sprite.py", either separator), under the qualified name
// `qualname` ("Group.add"; nullptr: any).
bool is_python_function(PyObject* f, const char* file, const char* qualname) noexcept;

}  // namespace ve
