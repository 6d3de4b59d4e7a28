// Module sprite_type: sprite types (named costumes) and the registry of sprite types by name.
// Both are insertion-ordered dicts: a replaced entry keeps its place, a re-added one goes last.
#include "support/support.hpp"

namespace {

PyObject* types_field() { return NAME("_sprite_types"); }
PyObject* costumes_field() { return NAME("_costumes"); }

// The method bodies, once per registry: Field names the instance field that holds its map.
using FieldName = PyObject* (*)();

template <FieldName Field>
ve::Ref init(PyObject* self, const ve::Args&) {
  ve::set_attr(self, Field(), ve::Ref::own(PyDict_New()));
  return ve::Ref::none();
}

template <FieldName Field>
ve::Ref names(PyObject* self, const ve::Args&) {
  return ve::Ref::own(PySequence_List(ve::attr(self, Field())));
}

bool contains(PyObject* map, PyObject* name) { return ve::check(PySequence_Contains(map, name)) != 0; }

template <FieldName Field>
ve::Ref has(PyObject* self, const ve::Args& a) {
  return ve::Ref::boolean(contains(ve::attr(self, Field()), a[0]));
}

template <FieldName Field>
ve::Ref by_name(PyObject* self, const ve::Args& a) {
  ve::Ref map = ve::attr(self, Field());
  return contains(map, a[0]) ? ve::getitem(map, a[0]) : ve::Ref::none();
}

template <FieldName Field>
ve::Ref remove(PyObject* self, const ve::Args& a) {
  ve::Ref map = ve::attr(self, Field());
  if (contains(map, a[0])) ve::check(PyObject_DelItem(map, a[0]));
  return ve::Ref::none();
}

template <FieldName Field, int NameArg, int ValueArg>
ve::Ref add(PyObject* self, const ve::Args& a) {
  ve::setitem(ve::attr(self, Field()), a[NameArg], a[ValueArg]);
  return ve::Ref::none();
}

}  // namespace

VE_MODULE(sprite_type) {
  module.add_class("Sprite_types_manager", nullptr,
                   {ve::fn<init<types_field>>("__init__"), ve::fn<names<types_field>>("get_sprite_type_names"),
                    ve::fn<has<types_field>>("has_sprite_type_name", {"name"}),
                    ve::fn<by_name<types_field>>("get_sprite_type_by_name", {"name"}),
                    ve::fn<add<types_field, 1, 0>>("add_sprite_type", {"sprite_type", "name"}),
                    ve::fn<remove<types_field>>("remove_sprite_type_by_name", {"name"})});
  module.add_class("Sprite_type", nullptr,
                   {ve::fn<init<costumes_field>>("__init__"), ve::fn<names<costumes_field>>("get_costume_names"),
                    ve::fn<has<costumes_field>>("has_costume_name", {"name"}),
                    ve::fn<by_name<costumes_field>>("get_costume_by_name", {"name"}),
                    ve::fn<add<costumes_field, 0, 1>>("add_costume", {"name", "costume"}),
                    ve::fn<remove<costumes_field>>("remove_costume_by_name", {"name"})});
}
