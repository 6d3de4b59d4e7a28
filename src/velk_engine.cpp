// The package initialisation: registers the 25 engine modules as built-in modules and
// imports them in their fixed order.
#include <iterator>
#include <string_view>

#include "support/support.hpp"

#define VE_MODULES(X)                                                                          \
  X(transl) X(id_generator) X(math_utils) X(image_utils) X(exception) X(environ_data)          \
  X(pygame_utils) X(sprite_type) X(sprite_type_costume) X(app) X(message_broker)             \
  X(event_id_pool) X(condition_checker) X(object_manager) X(image_modifier)                 \
  X(image_generator) X(sprite) X(sprite_type_costume_holder) X(timer) X(event) X(world)      \
  X(sprite_type_factory) X(sprite_of_type) X(sprite_text) X(event_generator)

#define VE_DECLARE(NAME) PyMODINIT_FUNC PyInit_##NAME(void);
VE_MODULES(VE_DECLARE)

namespace {

struct Entry {
  const char* name;
  const char* key;
  PyObject* (*init)(void);
};

#define VE_ENTRY(NAME) {#NAME, "velk_engine_" #NAME, PyInit_##NAME},
const Entry kModules[] = {VE_MODULES(VE_ENTRY)};

#if PY_VERSION_HEX >= 0x030C0000
// Python 3.12+ refuses new built-in modules after start-up: serve the same keys through a
// meta-path finder that is also their loader. One finder serves the process, so that a start-up
// tried again after a failed one (pygame missing) finds it where the failed package left it.
PyObject* finder;

const Entry* entry_for(PyObject* key) {
  const char* k = PyUnicode_Check(key) ? PyUnicode_AsUTF8(key) : nullptr;
  if (!k) {
    if (PyErr_Occurred()) ve::clear_lookup_error();
    return nullptr;
  }
  for (const Entry& e : kModules)
    if (std::string_view(e.key) == k) return &e;
  return nullptr;
}

ve::Ref find_spec(PyObject*, const ve::Args& a) {
  if (!entry_for(a[0])) return ve::Ref::none();
  ve::Ref spec = ve::attr(ve::import("importlib.machinery"), "ModuleSpec");
  ve::Ref kw = ve::tuple_of(ve::text("origin"));
  return ve::call_kw(spec, kw, a[0], finder, ve::text("built-in"));
}

ve::Ref create_module(PyObject*, const ve::Args& a) {
  const Entry* e = entry_for(ve::attr(a[0], NAME("name")));
  if (!e) ve::raise(PyExc_ImportError, "not a velk_engine module");
  auto* def = reinterpret_cast<PyModuleDef*>(e->init());
  return ve::Ref::own(PyModule_FromDefAndSpec(def, a[0]));
}

ve::Ref exec_module(PyObject*, const ve::Args& a) {
  PyModuleDef* def = PyModule_GetDef(a[0]);
  if (!def) ve::fail();
  ve::check(PyModule_ExecDef(a[0], def));
  return ve::Ref::none();
}

// The finder on the package and on sys.meta_path, made at the first start-up.
void serve_keys(const ve::Module& module, PyObject* sys) {
  if (finder)
    module.set("_module_finder", finder);
  else
    finder = module
                 .add_class("_module_finder", "Finds and loads the engine's modules by their registration keys.",
                            nullptr, {},
                            {ve::fn<find_spec>("find_spec", {"name", "path=None", "target=None"},
                                               "Return the spec of an engine module's key, else None."),
                             ve::fn<create_module>("create_module", {"spec"}, "Return the engine module of spec."),
                             ve::fn<exec_module>("exec_module", {"module"}, "Run an engine module's body.")})
                 .release();
  ve::Ref meta_path = ve::attr(sys, "meta_path");
  if (!ve::any_of(meta_path, [](PyObject* f) { return f == finder; })) ve::call_method(meta_path, NAME("append"), finder);
}

void register_key(const Entry&) {}  // the finder serves every key
#else
void serve_keys(const ve::Module&, PyObject*) {}

void register_key(const Entry& e) { PyImport_AppendInittab(e.key, e.init); }
#endif

// Imports the modules in table order and binds each on the package.
void import_pass(const ve::Module& module, PyObject* importlib) {
  ve::Ref import_module = ve::attr(importlib, "import_module");
  for (const Entry& e : kModules) module.set(e.name, ve::call(import_module, ve::text(e.key)));
}

}  // namespace

VE_MODULE_DEF(velk_engine, "velk_engine", "velk_engine",
              "A 2D game engine on pygame: a window, sprites with costumes and text, input conditions,\n"
              "timers and subscribed callbacks, run by a frame loop.\n\n"
              "Importing the package loads its 25 modules (world, app, sprite, event_generator, ...) and\n"
              "initialises pygame.") {
  // The C++ runtime makes a thread's exception state at its first throw, from memory it cannot
  // get once memory has run out, and then ends the process: have it made now, while there is.
  try {
    throw ve::PyErrorSet{};
  } catch (const ve::PyErrorSet&) {
  }
  ve::Ref sys = ve::import("sys");
  ve::Ref importlib = ve::import("importlib");
  serve_keys(module, sys);
  // The registrations stay for the process: a run after a failed one (or after the package was
  // dropped from sys.modules) adds only those not made yet.
  static size_t registered = 0;
  for (; registered < std::size(kModules); ++registered) {
    const Entry& e = kModules[registered];
    ve::Ref names = ve::Ref::own(PySequence_List(ve::attr(sys, "builtin_module_names")));
    ve::append(names, ve::text(e.key));
    register_key(e);
    ve::set_attr(sys, "builtin_module_names", names);
  }
  // Set before pygame is loaded, which reads it, and before pygame.init() starts SDL's threads,
  // which read the environment while a new variable may move it. A failed start-up puts it
  // back as it found it.
  ve::Ref environ = ve::attr(ve::import("os"), "environ");
  ve::Ref name = ve::text("PYGAME_HIDE_SUPPORT_PROMPT");
  ve::Ref before = ve::entry(environ, name);
  ve::setitem(environ, name, ve::text("1"));
  try {
    import_pass(module, importlib);
  } catch (const ve::PyErrorSet&) {
    ve::undo_keeping_error([&] {
      if (before) {
        ve::setitem(environ, name, before);
      } else if (PyObject_DelItem(environ, name) != 0) {
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) ve::fail();
        PyErr_Clear();  // gone already: absent, as it was
      }
    });
    throw;
  }
}
