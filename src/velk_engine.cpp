// The package initialisation: registers the 25 engine modules as built-in modules and
// imports them in their fixed order.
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
// Python 3.12+ refuses new built-in modules after start-up: serve the same keys
// through a meta-path finder that is also their loader.
const Entry* entry_for(PyObject* key) {
  const char* k = PyUnicode_Check(key) ? PyUnicode_AsUTF8(key) : nullptr;
  if (!k) {
    PyErr_Clear();
    return nullptr;
  }
  for (const Entry& e : kModules)
    if (std::string_view(e.key) == k) return &e;
  return nullptr;
}

ve::Ref find_spec(PyObject*, const ve::Args& a) {
  if (!entry_for(a[0])) return ve::Ref::none();
  ve::Ref machinery = ve::import("importlib.machinery");
  ve::Ref loader = ve::attr(ve::import("velk_engine"), "_module_finder");
  ve::Ref kw = ve::tuple_of(ve::text("origin"));
  return ve::call_kw(ve::attr(machinery, "ModuleSpec"), kw, a[0], loader, ve::text("built-in"));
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

void register_key(const ve::Module& module, const Entry&) {
  static bool installed = false;
  if (installed) return;
  ve::Ref finder = module.add_class("_module_finder", nullptr, {},
                                    {ve::fn<find_spec>("find_spec", {"name", "path", "target"}, 1),
                                     ve::fn<create_module>("create_module", {"spec"}),
                                     ve::fn<exec_module>("exec_module", {"module"})});
  ve::append(ve::attr(ve::import("sys"), "meta_path"), finder);
  installed = true;
}
#else
void register_key(const ve::Module&, const Entry& e) { PyImport_AppendInittab(e.key, e.init); }
#endif

}  // namespace

VE_MODULE_DEF(velk_engine, "velk_engine", "velk_engine") {
  ve::Ref sys = ve::import("sys");
  ve::Ref importlib = ve::import("importlib");
  for (const Entry& e : kModules) {
    register_key(module, e);
    ve::Ref names = ve::Ref::own(PySequence_List(ve::attr(sys, "builtin_module_names")));
    ve::append(names, ve::text(e.key));
    ve::set_attr(sys, "builtin_module_names", names);
  }
  ve::Ref import_module = ve::attr(importlib, "import_module");
  for (const Entry& e : kModules) module.set(e.name, ve::call(import_module, ve::text(e.key)));
  ve::Ref environ = ve::attr(ve::import("os"), "environ");
  ve::setitem(environ, ve::text("PYGAME_HIDE_SUPPORT_PROMPT"), ve::text("1"));
}
