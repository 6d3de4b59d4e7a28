// Functions, methods, classes and modules: how an engine module presents itself to the host.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <new>

#include "args.hpp"

namespace ve {

// An engine function body: self is the instance for methods, the module for module
// functions, NULL for staticmethods.
using Body = Ref (*)(PyObject* self, const Args& a);

// Runs a body and turns every C++ exception into a Python error at the boundary.
template <class F>
PyObject* guard(F&& f) noexcept {
  try {
    return f().release();
  } catch (const PyErrorSet&) {
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "velk_engine: unexpected internal error");
  }
  return nullptr;
}

template <Body F>
inline Sig sig_of{};

// A thread's stack: entries are free in [floor, floor + room) and refused in the margin
// [floor - margin, floor). Outside both (another stack the thread switched to) they are free.
struct StackRange {
  uintptr_t floor = 0, room = 0, margin = 0;
};
// The main thread's, set at its first entry: its check needs no thread-local lookup.
extern StackRange main_stack;
// The check for every other case: false, with RecursionError set, in the thread's margin.
bool stack_left(uintptr_t here) noexcept;

// Every turn of a callback that re-enters the engine spends C stack. An entry is refused
// while less than a safe margin of the thread's stack is left: a raised recursion limit may
// allow more turns than the stack holds. Up to 3.11 the host's recursion guard counts an entry
// as it counts the frame of the same code in Python; later hosts count C calls only against a
// stack guard of their own, which the check here stands for.
inline bool enter() noexcept {
  char probe;
  uintptr_t here = reinterpret_cast<uintptr_t>(&probe);
  if (here - main_stack.floor >= main_stack.room && !stack_left(here)) return false;
#if PY_VERSION_HEX < 0x030C0000
  return Py_EnterRecursiveCall("") == 0;
#else
  return true;
#endif
}

inline void leave() noexcept {
#if PY_VERSION_HEX < 0x030C0000
  Py_LeaveRecursiveCall();
#endif
}

template <Body F>
PyObject* trampoline(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  if (!enter()) return nullptr;
  PyObject* result = guard([&] { return F(self, Args(sig_of<F>, args, nargs, kwnames)); });
  leave();
  return result;
}

struct Fn {
  const char* name;
  PyCFunction meth;
  Sig* sig;
};

// fn<body>("name", {"param", "param=default", ...}, "docstring"): the parameters as Python
// declares them; those with a default come last and may be omitted.
template <Body F>
Fn fn(const char* name, std::initializer_list<const char*> params, const char* doc) {
  sig_of<F>.define(name, params, doc);
  return {name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(trampoline<F>)), &sig_of<F>};
}
template <Body F>
Fn fn(const char* name, const char* doc) {
  return fn<F>(name, {}, doc);
}


// The host's assertion statement: raises AssertionError(msg) unless running under -O.
// msg NULL raises it without a message. Returns when the check is skipped or holds.
void assert_that(bool ok, const char* msg);
bool assertions_enabled();

// What inspect.signature(cls) reads for a class whose __init__ is the engine's `init`.
void describe_constructor(PyObject* cls, const Sig& init);

class Module {
  PyObject* m_;
  const char* dotted_;

 public:
  Module(PyObject* m, const char* dotted) : m_(m), dotted_(dotted) {}
  PyObject* get() const { return m_; }
  const char* dotted() const { return dotted_; }

  void set(const char* name, PyObject* value) const;
  void functions(std::initializer_list<Fn> fns) const;
  // type(name, bases, ns) with __module__ the dotted name and `doc` its docstring (headed by
  // "Name(params)\n--\n\n" where the class has no __init__ of its own to tell its signature);
  // methods become method descriptors, statics staticmethods. Returns a new reference; also
  // set on the module.
  Ref add_class(const char* name, const char* doc, PyObject* bases, std::initializer_list<Fn> methods,
                std::initializer_list<Fn> statics = {}) const;

};

// Shared Py_mod_exec logic: enters sys.modules[dotted] unless taken, then runs the body.
int run_exec(PyObject* m, const char* dotted, void (*body)(const Module&)) noexcept;

}  // namespace ve

// The library hides every other symbol; Python 3.8's PyMODINIT_FUNC does not export by itself.
#define VE_EXPORT __attribute__((visibility("default")))

// Defines a module of the library: its PyModuleDef (multi-phase) with its docstring and
// PyInit_<ID>, then opens the body that runs at module execution.
#define VE_MODULE_DEF(ID, KEY, DOTTED, DOC)                                              \
  static void ve_body_##ID(const ::ve::Module& module);                                 \
  static int ve_exec_##ID(PyObject* m) { return ::ve::run_exec(m, DOTTED, ve_body_##ID); } \
  static PyModuleDef_Slot ve_slots_##ID[] = {                                           \
      {Py_mod_exec, reinterpret_cast<void*>(ve_exec_##ID)}, {0, nullptr}};              \
  static PyModuleDef ve_def_##ID = {PyModuleDef_HEAD_INIT, KEY, DOC, 0, nullptr,        \
                                    ve_slots_##ID, nullptr, nullptr, nullptr};          \
  extern "C" VE_EXPORT PyObject* PyInit_##ID(void);                                     \
  PyMODINIT_FUNC PyInit_##ID(void) { return PyModuleDef_Init(&ve_def_##ID); }           \
  static void ve_body_##ID(const ::ve::Module& module)

// An engine module: registered under "velk_engine_<NAME>", presenting "velk_engine.<NAME>".
#define VE_MODULE(NAME, DOC) VE_MODULE_DEF(NAME, "velk_engine_" #NAME, "velk_engine." #NAME, DOC)
