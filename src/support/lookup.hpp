// Finding a callee as the host would, to know when the engine may run its own body directly.
// A fast path is taken only while the callee found is the engine's own function or the
// original pygame function; any replacement (on the instance, a subclass, the module) is
// called the ordinary way.
//
// Every lookup may run code (a property, a same-hash key's __eq__ inside a dict): what these
// helpers hand back is owned, and what a caller checked before one of them runs it checks again.
//
// The rule for every check that chooses a path: its verdict on anything a program can change
// holds only until the next lookup, call, release of a value or allocation of an object the
// collector tracks (a tuple, list, dict, bound method, a result pygame builds), for any such
// allocation may start a collection that runs gc callbacks, finalisers and weakref callbacks.
// So a window between a check and the work done on its strength either allocates and calls
// nothing, or owns what it uses and checks it again after its last allocation.
#pragma once
#include <cstdint>
#include <iterator>

#include "define.hpp"
#include "origin.hpp"

#if PY_VERSION_HEX < 0x03090000 || PY_VERSION_HEX >= 0x030D0000
// Exported by every interpreter we support; only its declaration moved between headers.
extern "C" int _PyObject_GetMethod(PyObject* obj, PyObject* name, PyObject** method);
#endif

namespace ve {

// After a lookup failed inside a check that chooses a path: an ordinary failure is cleared
// (the ordinary path meets it itself); an interrupt, MemoryError or any other error that is
// not an Exception is passed on (thrown).
void clear_lookup_error();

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
  Ref self_;  // set when f_ is unbound and takes o first

 public:
  Method(PyObject* o, PyObject* name) {
    PyObject* f = nullptr;
    Ref keep = Ref::borrow(o);  // the lookup may drop the caller's last reference
    bool unbound = _PyObject_GetMethod(o, name, &f);
    f_ = Ref::own(f);
    if (unbound) self_ = std::move(keep);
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
    PyObject* argv[] = {nullptr, self_.get(), static_cast<PyObject*>(a)...};
    return Ref::own(VE_VECTORCALL(f_, argv + 1, (sizeof...(A) + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
  }
};

// True when every key of the dict is an exact str: a lookup of a str in it runs no code.
bool plain_keys(PyObject* dict) noexcept;

// o's instance dict, made where it was not yet, with the collector paused: a collection there
// could run code that makes the same dict meanwhile, and the host (3.11 on) would hand both one
// set of values, freed with either. Where the host cannot pause it (before 3.10) the making may
// run code. Empty where o has none or fetching it failed with an ordinary error.
Ref dict_of(PyObject* o);

// The dict the host keeps o's attributes in, where it made one; NULL otherwise (from 3.11 on, a
// class's instances keep their values in a table of the class's own until a dict is asked for).
PyObject* kept_dict(PyObject* o);

// Looking a str up among o's own attributes runs no code: they are kept in a table of str keys,
// a split dict (str keys only) or a dict whose keys are all str.
bool quiet_attributes(PyObject* o);

// dict[key], borrowed, inside a check: NULL where the dict lacks the key or its lookup failed
// with an ordinary error (cleared); any other error is passed on (thrown). So nothing is
// called afterwards with an error set.
PyObject* dict_item(PyObject* dict, PyObject* key);

// module.name as a call finds it, when the module is a plain module whose dict holds str keys
// only, so that nothing runs: empty otherwise, or when the module misses the name (the
// ordinary lookup then meets it). `name` is kept for the process
// (interned), as every NAME() is.
Ref module_entry(PyObject* module, PyObject* name);

// module_entry without the reference, for an identity test that reads nothing of it; NULL for
// a null module too, so that a chain of entries (pygame, then pygame.mask) needs no test between.
PyObject* module_entry_id(PyObject* module, PyObject* name) noexcept;

// The module-level name of an engine module as the module's own code reads it at call time,
// as Python reads a global: the module's dict, then the builtins.
Ref global(PyObject* module, PyObject* name);

// True while module.name is the engine's own F (or, for pygame, `original`).
template <Body F>
bool module_has(PyObject* module, PyObject* name) {
  PyObject* f = module_entry_id(module, name);
  return f && is_body<F>(f);
}
inline bool module_has(PyObject* module, PyObject* name, PyObject* original) {
  return module_entry_id(module, name) == original;
}
// True while module.name, found running no code, is the host's or pygame's own `function`;
// false for a null module (a lookup on the way there that found nothing plain).
inline bool module_has(PyObject* module, PyObject* name, CFunction& function) {
  PyObject* f = module_entry_id(module, name);
  return f && function.is(f);
}

// A verdict on a type that holds while the type stays as it was when it was reached. The host
// gives a type a new version tag with any change to it or to a base; an era ends where it
// may hand out an old tag again (a cleared type cache on 3.8 to 3.10), and with it every verdict.
class TypeVerdicts {
  struct Slot {
    PyTypeObject* type = nullptr;  // only compared: a type at the same address has another tag
    unsigned tag = 0;
    uint64_t era = 0;
    bool verdict = false;
  };
  Slot slots_[16];
  static unsigned tag_of(PyTypeObject* t) noexcept;
  static uint64_t era() noexcept;
  static unsigned fresh_tag(PyTypeObject* t);
  static bool plain_mro(PyTypeObject* t) noexcept;

 public:
  // test(t), remembered for t while it lasts. The test looks names up on the type: a type
  // whose dicts hold a key that is not a str (whose __eq__ may run) fails it unasked, so that
  // no code runs; a verdict reached while the type changed anyway is not remembered.
  template <class Test>
  bool operator()(PyTypeObject* t, Test test) {
    Slot& s = slots_[(reinterpret_cast<uintptr_t>(t) >> 4) % std::size(slots_)];
    unsigned tag = tag_of(t);
    if (s.type == t && tag && s.tag == tag && s.era == era()) return s.verdict;
    if (!plain_mro(t)) return false;
    tag = fresh_tag(t);
    uint64_t now = era();
    bool verdict = test(t);
    if (tag && tag_of(t) == tag && era() == now) s = {t, tag, now, verdict};
    return verdict;
  }
};

// The module an engine module keeps of itself, for the names its code reads at call time. A
// run of the module replaces the one an earlier run kept, releasing it; a read holds the module
// while it may run code (a key's __eq__), which may run the module again.
class KeptModule {
  PyObject* m_ = nullptr;

 public:
  void replace(PyObject* m) noexcept { retain(m_, Ref::borrow(m)); }
  PyObject* get() const noexcept { return m_; }
  Ref global(PyObject* name) const {
    Ref m = Ref::borrow(m_);
    return ve::global(m, name);
  }
};

}  // namespace ve
