// Finding a callee as the host would, to know when the engine may run its own body directly.
// A fast path is taken only while the callee found is the engine's own function or the
// original pygame function; any replacement (on the instance, a subclass, the module) is
// called the ordinary way.
#pragma once
#include "define.hpp"

#if PY_VERSION_HEX < 0x03090000 || PY_VERSION_HEX >= 0x030D0000
// Exported by every interpreter we support; only its declaration moved between headers.
extern "C" int _PyObject_GetMethod(PyObject* obj, PyObject* name, PyObject** method);
#endif

namespace ve {

// True when f is the method descriptor or built-in function made over the engine body F.
template <Body F>
bool is_body(PyObject* f) noexcept {
  auto meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(trampoline<F>));
  if (Py_TYPE(f) == &PyMethodDescr_Type) return reinterpret_cast<PyMethodDescrObject*>(f)->d_method->ml_meth == meth;
  return Py_TYPE(f) == &PyCFunction_Type && PyCFunction_GET_FUNCTION(f) == meth;
}

// o.name as `o.name(...)` finds it: the instance dict and attribute hooks first, then the type.
class Method {
  Ref f_;
  PyObject* self_ = nullptr;  // set when f_ is unbound and takes o first

 public:
  Method(PyObject* o, PyObject* name) {
    PyObject* f = nullptr;
    if (_PyObject_GetMethod(o, name, &f)) self_ = o;
    f_ = Ref::own(f);
  }
  // The engine's body F, unshadowed: the caller may run it directly on o.
  template <Body F>
  bool is() const noexcept {
    return self_ && is_body<F>(f_.get());
  }
  // The function `own` kept from the engine's class, unshadowed.
  bool is(PyObject* own) const noexcept { return self_ && f_.get() == own; }
  template <class... A>
  Ref operator()(const A&... a) const {
    if (!self_) return call(f_, a...);
    PyObject* argv[] = {nullptr, self_, static_cast<PyObject*>(a)...};
    return Ref::own(VE_VECTORCALL(f_, argv + 1, (sizeof...(A) + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
  }
};

// Method(o, name).is<F>() or .is(own), false where the lookup itself fails: for the checks
// that choose a path, whose ordinary call then meets the failure itself.
template <class Test>
bool method_holds(PyObject* o, PyObject* name, Test test) noexcept {
  try {
    return test(Method(o, name));
  } catch (const PyErrorSet&) {
    PyErr_Clear();
    return false;
  }
}
template <Body F>
bool finds(PyObject* o, PyObject* name) noexcept {
  return method_holds(o, name, [](const Method& m) { return m.template is<F>(); });
}
inline bool finds(PyObject* o, PyObject* name, PyObject* own) noexcept {
  return method_holds(o, name, [own](const Method& m) { return m.is(own); });
}

// dict[name] without running code or raising (name is a str): NULL when it has none.
PyObject* dict_entry(PyObject* dict, PyObject* name) noexcept;

// module.name as a call finds it, when the module is a plain module: NULL when the module
// misses the name (the ordinary lookup then reports it). `name` is kept for the process
// (interned), as every NAME() is.
PyObject* module_entry(PyObject* module, PyObject* name) noexcept;

// True while module.name is the engine's own F (or, for pygame, `original`).
template <Body F>
bool module_has(PyObject* module, PyObject* name) noexcept {
  PyObject* f = module_entry(module, name);
  return f && is_body<F>(f);
}
inline bool module_has(PyObject* module, PyObject* name, PyObject* original) noexcept {
  return module_entry(module, name) == original;
}

}  // namespace ve
