// Module sprite_type_factory: builds a sprite type with one costume loader per costume id of a
// data source; the costumes load on first use unless preloading is asked for.
#include "support/support.hpp"

namespace {

ve::KeptModule self_module;  // this module, whose globals its code reads at call time

// <module>.<name> for a module-level name of this module.
ve::Ref global_attr(PyObject* module_name, PyObject* name) {
  return ve::attr(self_module.global(module_name), name);
}

ve::Ref create_from_data_source(PyObject*, const ve::Args& a) {
  PyObject* name = a[0];
  PyObject* data_source = a[1];
  ve::Ref known = ve::Ref::own(PySequence_List(ve::call_method(data_source, NAME("get_sprite_types_enumerator"))));
  if (!ve::check(PySequence_Contains(known, name))) return ve::Ref::boolean(false);
  ve::Ref ids = ve::call_method(data_source, NAME("get_sprite_type_costumes_enumerator"), name);
  ve::Ref sprite_type = ve::call(global_attr(NAME("st"), NAME("Sprite_type")));
  ve::Ref load_later = ve::Ref::boolean(!ve::truth(a.get(2, Py_False)));
  ve::Ref it = ve::Ref::own(PyObject_GetIter(ids));
  while (PyObject* next = PyIter_Next(it)) {
    ve::Ref costume_id = ve::Ref::own(next);
    ve::Ref loader_class = global_attr(NAME("sprite_type_costume_holder"), NAME("Sprite_type_costume_loader"));
    ve::Ref loader = ve::call(loader_class, data_source, name, costume_id, load_later);
    ve::call_method(sprite_type, NAME("add_costume"), costume_id, loader);
  }
  if (PyErr_Occurred()) ve::fail();
  return sprite_type;
}

}  // namespace

VE_MODULE(sprite_type_factory) {
  self_module.replace(module.get());  // kept: methods outlive a dropped module
  module.set("st", ve::sibling("sprite_type"));
  module.set("sprite_type_costume_holder", ve::sibling("sprite_type_costume_holder"));
  module.add_class("Sprite_type_factory", nullptr, {},
                   {ve::fn<create_from_data_source>("create_sprite_type_from_data_source",
                                                    {"name", "data_source", "preload_data"}, 2)});
}
