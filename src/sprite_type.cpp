// Module sprite_type: sprite types (named costumes) and the registry of sprite types by name.
// Both are insertion-ordered dicts: a replaced entry keeps its place, a re-added one goes last.
#include "support/support.hpp"

namespace {

// These are functions, not values, so that they can be template arguments. Each returns the
// interned name of the map field.
PyObject* types_field() { return NAME("_sprite_types"); }
PyObject* costumes_field() { return NAME("_costumes"); }

// The method bodies, once per registry: Field names the instance field that holds its map.
using FieldName = PyObject* (*)();

template <FieldName Field>
ve::Ref init(PyObject* self, const ve::Args&) {
  // Each instance gets its own new dict, so two registries or two types never share entries.
  ve::set_attr(self, Field(), ve::Ref::own(PyDict_New()));
  return ve::Ref::none();
}

template <FieldName Field>
ve::Ref names(PyObject* self, const ve::Args&) {
  // A list made from a dict holds its keys in insertion order. The new list may be changed without
  // touching the map.
  return ve::Ref::own(PySequence_List(ve::attr(self, Field())));
}

// On a dict this tests keys. A failing test (result -1) raises through check.
bool contains(PyObject* map, PyObject* name) { return ve::check(PySequence_Contains(map, name)) != 0; }

template <FieldName Field>
ve::Ref has(PyObject* self, const ve::Args& a) {
  return ve::Ref::boolean(contains(ve::attr(self, Field()), a[0]));
}

template <FieldName Field>
ve::Ref by_name(PyObject* self, const ve::Args& a) {
  ve::Ref map = ve::attr(self, Field());
  // This takes two lookups. A missing name and a name stored with the value None both give None.
  return contains(map, a[0]) ? ve::getitem(map, a[0]) : ve::Ref::none();
}

template <FieldName Field>
ve::Ref remove(PyObject* self, const ve::Args& a) {
  ve::Ref map = ve::attr(self, Field());
  // The delete runs only after the key is found, so removing an absent name is not an error.
  if (contains(map, a[0])) ve::check(PyObject_DelItem(map, a[0]));
  return ve::Ref::none();
}

// NameArg and ValueArg give the argument positions. add_sprite_type takes (sprite_type, name) and
// uses 1, 0. add_costume takes (name, costume) and uses 0, 1.
template <FieldName Field, int NameArg, int ValueArg>
ve::Ref add(PyObject* self, const ve::Args& a) {
  // Setting a key that is present replaces its value and keeps its place in the dict's order.
  ve::setitem(ve::attr(self, Field()), a[NameArg], a[ValueArg]);
  return ve::Ref::none();
}

}  // namespace

VE_MODULE(sprite_type, "Sprite types, each an ordered set of named costumes, and a registry of sprite types by name.") {
  module.add_class(
      "Sprite_types_manager",
      "A registry of sprite types by name.\n\n"
      "Names keep the order in which they were first added; adding under a name that is present replaces\n"
      "its sprite type in place. Lookups of a name that is not registered give None, not an error.",
      nullptr,
      {ve::fn<init<types_field>>("__init__", "Make an empty registry."),
       ve::fn<names<types_field>>("get_sprite_type_names", "Return a new list of the registered names, in order."),
       ve::fn<has<types_field>>("has_sprite_type_name", {"name"},
                                "Return whether a sprite type is registered under name."),
       ve::fn<by_name<types_field>>("get_sprite_type_by_name", {"name"},
                                    "Return the sprite type registered under name (the object itself), or None."),
       ve::fn<add<types_field, 1, 0>>("add_sprite_type", {"sprite_type", "name"},
                                      "Register sprite_type under name, replacing any sprite type of that name."),
       ve::fn<remove<types_field>>("remove_sprite_type_by_name", {"name"},
                                   "Remove the sprite type registered under name; do nothing when there is none.")});
  module.add_class(
      "Sprite_type",
      "One kind of sprite: costumes kept by name, in the order in which their names were first added.\n\n"
      "A costume is any object with get_image(), get_pos() and get_angle(). The first costume is a sprite's\n"
      "default and the order is the cycle of Sprite_of_type.set_costume_by_offset. Adding under a name that\n"
      "is present replaces its costume in place; a name removed and added again goes last.",
      nullptr,
      {ve::fn<init<costumes_field>>("__init__", "Make a sprite type without costumes."),
       ve::fn<names<costumes_field>>("get_costume_names", "Return a new list of the costume names, in order."),
       ve::fn<has<costumes_field>>("has_costume_name", {"name"},
                                   "Return whether the type has a costume named name."),
       ve::fn<by_name<costumes_field>>("get_costume_by_name", {"name"},
                                       "Return the costume named name (the object itself), or None."),
       ve::fn<add<costumes_field, 0, 1>>("add_costume", {"name", "costume"},
                                         "Add costume under name, replacing any costume of that name in its place."),
       ve::fn<remove<costumes_field>>("remove_costume_by_name", {"name"},
                                      "Remove the costume named name; do nothing when there is none.")});
}
