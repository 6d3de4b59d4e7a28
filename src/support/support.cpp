// The support layer's out-of-line parts: argument errors, stack bounds, assertions, classes,
// module start.
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "api.hpp"
#include "define.hpp"
#include "lookup.hpp"

namespace ve {

void Sig::define(const char* name, std::initializer_list<const char*> declared, const char* docstring) {
  qualname = name;
  if (declared.size() > kMaxParams) raise(PyExc_SystemError, "velk_engine: too many parameters");
  std::vector<PyObject*> fresh;
  std::string text;
  int first_default = -1;
  for (const char* p : declared) {
    std::string_view d(p);
    size_t eq = d.find('=');
    if (eq == std::string_view::npos && first_default >= 0)
      raise(PyExc_SystemError, "velk_engine: a parameter without a default after one with");
    if (eq != std::string_view::npos && first_default < 0) first_default = static_cast<int>(fresh.size());
    fresh.push_back(intern(std::string(d.substr(0, eq)).c_str()));
    if (!text.empty()) text += ", ";
    text += d;
  }
  for (PyObject* old : names) Py_DECREF(old);  // a module run again interns the same names
  names = std::move(fresh);
  count = static_cast<int>(names.size());
  required = first_default < 0 ? count : first_default;
  params = std::move(text);
  summary = docstring;
}

PyMethodDef* Sig::method_def(const char* name, PyCFunction meth, const char* receiver) {
  std::string text = std::string(name) + "(" + receiver;
  if (*receiver && !params.empty()) text += ", ";
  text += params + ")\n--\n\n" + summary;
  // Descriptors made earlier read the text where it stands: a body has one declaration, which a
  // module run again repeats, so the text never changes once made.
  if (doc.empty())
    doc = std::move(text);
  else if (doc != text)
    raise(PyExc_SystemError, "velk_engine: one body under two declarations");
  def = {name, meth, METH_FASTCALL | METH_KEYWORDS, doc.c_str()};
  return &def;
}

namespace {

std::string quoted_list(const Sig& sig, const std::vector<int>& idx) {
  std::string out;
  for (size_t k = 0; k < idx.size(); ++k) {
    if (k > 0) out += (idx.size() > 2 ? ", " : " ");
    if (k > 0 && k + 1 == idx.size()) out += "and ";
    out += "'";
    out += PyUnicode_AsUTF8(sig.names[idx[k]]);
    out += "'";
  }
  return out;
}

[[noreturn]] void too_many(const Sig& sig, Py_ssize_t given) {
  int extra = sig.bound ? 1 : 0;
  int total = sig.count + extra;
  // Formatted by the host: std::to_string would export a symbol of the C++ library.
  Ref takes = Ref::own(sig.required == sig.count ? PyUnicode_FromFormat("%d", total)
                                                 : PyUnicode_FromFormat("from %d to %d", sig.required + extra, total));
  PyErr_Format(PyExc_TypeError, "%s() takes %U positional argument%s but %zd %s given", sig.qualname.c_str(),
               takes.get(), total == 1 ? "" : "s", given + extra, given + extra == 1 ? "was" : "were");
  fail();
}

[[noreturn]] void missing(const Sig& sig, PyObject* const* v) {
  std::vector<int> idx;
  for (int i = 0; i < sig.required; ++i)
    if (!v[i]) idx.push_back(i);
  PyErr_Format(PyExc_TypeError, "%s() missing %d required positional argument%s: %s", sig.qualname.c_str(),
               static_cast<int>(idx.size()), idx.size() == 1 ? "" : "s", quoted_list(sig, idx).c_str());
  fail();
}

int keyword_index(const Sig& sig, PyObject* key) {
  int n = static_cast<int>(sig.names.size());
  for (int i = 0; i < n; ++i)
    if (sig.names[i] == key) return i;
  for (int i = 0; i < n; ++i) {
    int eq = PyUnicode_Compare(sig.names[i], key);
    if (eq == -1 && PyErr_Occurred()) fail();
    if (eq == 0) return i;
  }
  return -1;
}

}  // namespace

void Args::parse(const Sig& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (nargs > sig.count) too_many(sig, nargs);
  take_positional(args, nargs, sig.count);
  Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* key = PyTuple_GET_ITEM(kwnames, k);
    int i = keyword_index(sig, key);
    if (i < 0) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", sig.qualname.c_str(), key);
      fail();
    }
    if (v_[i]) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%U'", sig.qualname.c_str(), key);
      fail();
    }
    v_[i] = args[nargs + k];
  }
  for (int i = 0; i < sig.required; ++i)
    if (!v_[i]) missing(sig, v_);
}

StackRange main_stack;

namespace {

// Room for the deepest work between two engine entries, and for raising and unwinding.
constexpr size_t kStackMargin = 256 * 1024;

// This thread's stack, or an empty range (never refusing) when its bounds are unknown.
StackRange this_stack() noexcept {
  pthread_attr_t attr;
  void* low = nullptr;
  size_t size = 0;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return {};
  int status = pthread_attr_getstack(&attr, &low, &size);
  pthread_attr_destroy(&attr);
  if (status != 0) return {};
  size_t margin = std::min(kStackMargin, size / 2);
  return {reinterpret_cast<uintptr_t>(low) + margin, size - margin, margin};
}

}  // namespace

bool stack_left(uintptr_t here) noexcept {
  static thread_local const StackRange own = this_stack();
  if (!main_stack.room && getpid() == gettid()) main_stack = own;  // the main thread outlives every entry
  if (here >= own.floor || own.floor - here > own.margin) return true;
  PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded");
  return false;
}

bool assertions_enabled() {
  static const bool enabled = [] {
    PyObject* flags = PySys_GetObject("flags");  // borrowed
    if (!flags) raise(PyExc_RuntimeError, "sys.flags is missing");
    return as_longlong(attr(flags, "optimize")) == 0;
  }();
  return enabled;
}

void assert_that(bool ok, const char* msg) {
  if (ok || !assertions_enabled()) return;
  if (msg)
    PyErr_SetString(PyExc_AssertionError, msg);
  else
    PyErr_SetNone(PyExc_AssertionError);
  fail();
}

void Module::set(const char* name, PyObject* value) const { set_attr(m_, name, value); }

namespace {

Ref function_object(const Fn& f, PyObject* self, PyObject* modname, const char* receiver) {
  return Ref::own(PyCFunction_NewEx(f.sig->method_def(f.name, f.meth, receiver), self, modname));
}

}  // namespace

void Module::functions(std::initializer_list<Fn> fns) const {
  Ref modname = text(dotted_);
  for (const Fn& f : fns) set(f.name, function_object(f, m_, modname, "$module"));
}

Ref Module::add_class(const char* name, const char* doc, PyObject* bases, std::initializer_list<Fn> methods,
                      std::initializer_list<Fn> statics) const {
  Ref ns = Ref::own(PyDict_New());
  setitem(ns, NAME("__module__"), text(dotted_));
  setitem(ns, NAME("__qualname__"), text(name));
  setitem(ns, NAME("__doc__"), text(doc));
  Ref no_bases;
  if (!bases) bases = no_bases = Ref::own(PyTuple_New(0));
  Ref cls = call(reinterpret_cast<PyObject*>(&PyType_Type), text(name), bases, ns);
  // A class without an __init__ of its own may head its docstring with its signature, as the
  // host's own classes do: its __text_signature__ reads the head, which help() leaves out.
  if (const char* body = std::strstr(doc, "\n--\n\n")) set_attr(cls, NAME("__doc__"), text(body + 5));
  std::string prefix = std::string(name) + ".";
  for (const Fn& f : methods) {
    f.sig->qualname = prefix + f.name;
    f.sig->bound = true;
    PyMethodDef* def = f.sig->method_def(f.name, f.meth, "$self");
    Ref descr = Ref::own(PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(cls.get()), def));
    set_attr(cls, f.name, descr);
    if (std::string_view(f.name) == "__init__") describe_constructor(cls, *f.sig);
  }
  Ref modname = text(dotted_);
  for (const Fn& f : statics) {
    f.sig->qualname = prefix + f.name;
    Ref sm = Ref::own(PyStaticMethod_New(function_object(f, nullptr, modname, "")));
    set_attr(cls, f.name, sm);
  }
  set(name, cls);
  return cls;
}

namespace {

// A class of our own that nothing changes: the host takes its tag (and every tag) back only
// where it may hand tags out again. Made at the first module's start, not inside a check,
// where making it could start a collection.
PyTypeObject* era_probe;

void make_era_probe() {
  if (!era_probe)
    era_probe = reinterpret_cast<PyTypeObject*>(
        call(reinterpret_cast<PyObject*>(&PyType_Type), text("_velk_era"), Ref::own(PyTuple_New(0)),
             Ref::own(PyDict_New()))
            .release());  // kept for the process
}

}  // namespace

int run_exec(PyObject* m, const char* dotted, void (*body)(const Module&)) noexcept {
  PyObject* modules = PyImport_GetModuleDict();
  Ref key;
  PyObject* r = guard([&] {
    key = text(dotted);
    if (!PyDict_SetDefault(modules, key, m)) fail();
    make_era_probe();
    body(Module(m, dotted));
    return Ref::none();
  });
  if (r) {
    Py_DECREF(r);
    return 0;
  }
  // Like the host's own import, leave no half-initialised module behind.
  if (key && PyDict_GetItem(modules, key) == m) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyDict_DelItem(modules, key);
    PyErr_Restore(type, value, tb);
  }
  return -1;
}

Ref entry(PyObject* o, PyObject* key) {
  if ((PyList_CheckExact(o) || PyTuple_CheckExact(o)) && PyLong_CheckExact(key)) {
    // The host's own indexing, without raising for the common miss.
    Py_ssize_t i = PyLong_AsSsize_t(key), n = Py_SIZE(o);
    if (i == -1 && PyErr_Occurred()) {
      PyErr_Clear();  // beyond any index: no entry
      return Ref();
    }
    if (i < 0) i += n;
    if (i < 0 || i >= n) return Ref();
    return Ref::borrow(PyList_CheckExact(o) ? PyList_GET_ITEM(o, i) : PyTuple_GET_ITEM(o, i));
  }
  PyObject* v = PyObject_GetItem(o, key);
  if (v) return Ref::own(v);
  if (!PyErr_ExceptionMatches(PyExc_IndexError) && !PyErr_ExceptionMatches(PyExc_KeyError)) fail();
  PyErr_Clear();
  return Ref();
}

void unpack_count_error(size_t expected, Py_ssize_t got) {
  if (got > static_cast<Py_ssize_t>(expected))
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zu)", expected);
  else
    PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zu, got %zd)", expected, got);
  fail();
}

void not_iterable(PyObject* v) {
  PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(v)->tp_name);
  fail();
}

Ref sibling(const char* name) { return import_from("velk_engine", name); }

Ref import_from(const char* module, const char* name) {
  Ref names = tuple_of(text(name));
  Ref mod = Ref::own(PyImport_ImportModuleLevel(module, nullptr, nullptr, names, 0));
  PyObject* value = PyObject_GetAttrString(mod, name);
  if (!value) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) fail();
    PyErr_Clear();
    PyErr_Format(PyExc_ImportError, "cannot import name '%s' from '%s'", name, module);
    fail();
  }
  return Ref::own(value);
}

void clear_lookup_error() {
  if (!PyErr_ExceptionMatches(PyExc_Exception) || PyErr_ExceptionMatches(PyExc_MemoryError)) fail();
  PyErr_Clear();
}

bool plain_keys(PyObject* dict) noexcept {
  Py_ssize_t place = 0;
  PyObject *key, *value;
  while (PyDict_Next(dict, &place, &key, &value))
    if (!PyUnicode_CheckExact(key)) return false;
  return true;
}

Ref dict_of(PyObject* o) {
#if PY_VERSION_HEX >= 0x030A0000
  int was = PyGC_Disable();  // the host offers the pause from 3.10 on
#endif
  PyObject* dict = PyObject_GenericGetDict(o, nullptr);
#if PY_VERSION_HEX >= 0x030A0000
  if (was) PyGC_Enable();
#endif
  if (dict) return Ref::own(dict);
  clear_lookup_error();
  return Ref();
}

// Found without making one, which would slow every later read of the object's attributes. From
// 3.11 on a dict once made is in the word three before the object (on 3.12 that word holds the
// class's table of values instead, tagged in its lowest bit).
PyObject* kept_dict(PyObject* s) {
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030E0000
  if (Py_TYPE(s)->tp_flags & Py_TPFLAGS_MANAGED_DICT) {
    uintptr_t word = reinterpret_cast<const uintptr_t*>(s)[-3];
    return (word & 1) ? nullptr : reinterpret_cast<PyObject*>(word);
  }
#elif PY_VERSION_HEX >= 0x030E0000
  if (Py_TYPE(s)->tp_flags & Py_TPFLAGS_MANAGED_DICT)
    return dict_of(s).get();  // made, the collector paused; the object holds it
#endif
  PyObject** slot = _PyObject_GetDictPtr(s);
  return slot ? *slot : nullptr;
}

bool quiet_attributes(PyObject* o) {
  PyObject* dict = kept_dict(o);
  return !dict || (PyDict_CheckExact(dict) && (reinterpret_cast<PyDictObject*>(dict)->ma_values || plain_keys(dict)));
}

PyObject* dict_item(PyObject* dict, PyObject* key) {
  PyObject* found = PyDict_GetItemWithError(dict, key);
  if (!found && PyErr_Occurred()) clear_lookup_error();
  return found;
}

namespace {

// dict[name] as a global read finds it; NULL with no error set where the dict lacks it.
PyObject* lookup(PyObject* dict, PyObject* name) {
  PyObject* found = PyDict_GetItemWithError(dict, name);
  if (!found && PyErr_Occurred()) fail();
  return found;
}

}  // namespace

#if PY_VERSION_HEX < 0x030E0000
// Fast paths ask the same few module entries on every call. A dict's version changes with
// every change to it and is never given to another dict, so an answer holds while the version
// does; a small table of recent answers saves most of the lookups.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
static uint64_t version_of(PyObject* dict) noexcept { return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag; }
#pragma GCC diagnostic pop

namespace {

// An answer for a dict whose keys were all str at that version: its lookup ran no code.
struct Seen {
  PyObject* dict;
  PyObject* name;
  uint64_t version;
  PyObject* found;  // borrowed: the dict holds it while its version stays
};
constexpr int kWays = 4;
Seen seen[64][kWays];

// plain_keys(dict), walked again only where the dict changed since its last walk. The fast
// paths ask about a few module dicts, each of which keeps an entry of its own here: a walk of
// a large module's dict costs far more than the scan.
bool plain_dict(PyObject* dict) noexcept {
  struct Walked {
    PyObject* dict;
    uint64_t version;
    bool plain;
  };
  static Walked walked[32];
  static size_t next = 0;
  uint64_t version = version_of(dict);
  Walked* w = nullptr;
  for (Walked& e : walked)
    if (e.dict == dict) w = &e;
  if (w && w->version == version) return w->plain;
  if (!w) w = &walked[next++ % std::size(walked)];
  *w = {dict, version, plain_keys(dict)};
  return w->plain;
}

// dict[name] where the dict's keys are all str, so that its lookup runs no code (and cannot
// fail): remembered while the dict's version stays. `plain` false, and nothing looked up, else.
PyObject* plain_lookup(PyObject* dict, PyObject* name, bool& plain) noexcept {
  // Four ways to a set, the last one asked first: the few hot pairs of a fast path never push
  // each other out.
  uint64_t mixed = reinterpret_cast<uintptr_t>(dict) * 0x9E3779B97F4A7C15u ^ reinterpret_cast<uintptr_t>(name) * 0xC2B2AE3D27D4EB4Fu;
  Seen* set = seen[(mixed >> 32) % std::size(seen)];
  uint64_t version = version_of(dict);
  plain = true;
  for (int way = 0; way < kWays; ++way) {
    if (set[way].dict != dict || set[way].name != name || set[way].version != version) continue;
    if (way > 0) std::swap(set[0], set[way]);
    return set[0].found;
  }
  plain = plain_dict(dict);
  if (!plain) return nullptr;
  PyObject* found = PyDict_GetItemWithError(dict, name);
  for (int way = kWays - 1; way > 0; --way) set[way] = set[way - 1];
  set[0] = {dict, name, version, found};
  return found;
}

}  // namespace
#else
static PyObject* plain_lookup(PyObject* dict, PyObject* name, bool& plain) noexcept {
  plain = plain_keys(dict);
  return plain ? PyDict_GetItemWithError(dict, name) : nullptr;
}
#endif

// A module object as every supported host lays it out: its dict first.
struct ModuleLayout {
  PyObject_HEAD
  PyObject* dict;
};

PyObject* module_entry_id(PyObject* module, PyObject* name) noexcept {
  if (!module || !PyModule_CheckExact(module)) return nullptr;  // a module subclass may hook its lookups
  PyObject* dict = reinterpret_cast<ModuleLayout*>(module)->dict;  // none before its __init__ ran
  bool plain;  // where not, a key may run code: the ordinary path meets it
  return dict ? plain_lookup(dict, name, plain) : nullptr;
}

Ref module_entry(PyObject* module, PyObject* name) { return Ref::borrow(module_entry_id(module, name)); }

namespace {

// dict[name] as a global read finds it, running what a key's __eq__ runs where it has to.
Ref global_in(PyObject* dict, PyObject* name) {
  bool plain;
  PyObject* found = plain_lookup(dict, name, plain);
  return Ref::borrow(plain ? found : lookup(dict, name));
}

}  // namespace

Ref global(PyObject* module, PyObject* name) {
  if (Ref found = global_in(PyModule_GetDict(module), name)) return found;
  static PyObject* const builtins = PyImport_ImportModule("builtins");  // kept for the process
  if (!builtins) fail();
  if (Ref found = global_in(PyModule_GetDict(builtins), name)) return found;
  PyErr_Format(PyExc_NameError, "name '%U' is not defined", name);
  fail();
}

// ---- type verdicts

unsigned TypeVerdicts::tag_of(PyTypeObject* t) noexcept {
#if PY_VERSION_HEX >= 0x030D0000
  return t->tp_version_tag;  // 0 while it has none
#else
  return (t->tp_flags & Py_TPFLAGS_VALID_VERSION_TAG) ? t->tp_version_tag : 0;
#endif
}

bool TypeVerdicts::plain_mro(PyTypeObject* t) noexcept {
  PyObject* mro = t->tp_mro;
  if (!mro || !PyTuple_Check(mro)) return false;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
    auto* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
    // From 3.12 on a static built-in type keeps its dict elsewhere; no program can add to it.
    if (!base->tp_dict && !(base->tp_flags & Py_TPFLAGS_HEAPTYPE)) continue;
    if (!base->tp_dict || !plain_keys(base->tp_dict)) return false;
  }
  return true;
}

unsigned TypeVerdicts::fresh_tag(PyTypeObject* t) {
  _PyType_Lookup(t, NAME("__class__"));  // hands the type a tag, where it has none; runs nothing
  return tag_of(t);
}

uint64_t TypeVerdicts::era() noexcept {
  static uint64_t count = 1;
  static unsigned seen_tag = 0;
  if (!era_probe) return ++count;  // never the same era: no verdict holds
  if (seen_tag && tag_of(era_probe) == seen_tag) return count;
  _PyType_Lookup(era_probe, NAME("__class__"));  // its dict holds str keys only: no code runs
  seen_tag = tag_of(era_probe);
  return ++count;
}

}  // namespace ve
