// Module sprite_type_factory: builds a sprite type with one costume loader per costume id of a
// data source; the costumes load on first use unless preloading is asked for.
#include "support/support.hpp"

namespace {

// Each call of create_from_data_source reads its globals through this handle, so the module's
// globals are read when the call runs, not when the module is set up.
ve::KeptModule self_module;  // this module, whose globals its code reads at call time

// <module>.<name> for a module-level name of this module.
ve::Ref global_attr(PyObject* module_name, PyObject* name) {
  // The lookup happens on every call. A module global that is bound again, such as "st", is
  // therefore used from the next call on.
  return ve::attr(self_module.global(module_name), name);
}

// a[0] is name and a[1] is data_source; a[2] is preload_data, or NULL when it is omitted. The
// result is a new sprite type, or the bool False when the source does not list name.
ve::Ref create_from_data_source(PyObject*, const ve::Args& a) {
  PyObject* name = a[0];
  PyObject* data_source = a[1];
  // The enumerator's result is first turned into a list. This lets any iterable, even a one-shot
  // iterator, be searched by equality.
  ve::Ref known = ve::Ref::own(PySequence_List(ve::call_method(data_source, NAME("get_sprite_types_enumerator"))));
  // check turns the -1 error result into a thrown error. A missing name returns False without
  // asking for costume ids.
  if (!ve::check(PySequence_Contains(known, name))) return ve::Ref::boolean(false);
  ve::Ref ids = ve::call_method(data_source, NAME("get_sprite_type_costumes_enumerator"), name);
  ve::Ref sprite_type = ve::call(global_attr(NAME("st"), NAME("Sprite_type")));
  // load_later is the inverse of preload_data. When the argument is omitted, Py_False makes it
  // True. With preload_data=1 it is False, so every loader is told to load now.
  ve::Ref load_later = ve::Ref::boolean(!ve::truth(a.get(2, Py_False)));
  ve::Ref it = ve::Ref::own(PyObject_GetIter(ids));
  while (PyObject* next = PyIter_Next(it)) {
    // Owning the item here releases it at the end of each turn of the loop.
    ve::Ref costume_id = ve::Ref::own(next);
    ve::Ref loader_class = global_attr(NAME("sprite_type_costume_holder"), NAME("Sprite_type_costume_loader"));
    // The loader gets four positional arguments: the source, the type name, the id and the lazy
    // flag.
    ve::Ref loader = ve::call(loader_class, data_source, name, costume_id, load_later);
    // The costume id becomes the costume's name, and costumes are added in the order of the
    // enumeration.
    ve::call_method(sprite_type, NAME("add_costume"), costume_id, loader);
  }
  // PyIter_Next returns NULL both when the ids run out and when iteration fails. Only a pending
  // error tells the two cases apart.
  if (PyErr_Occurred()) ve::fail();
  return sprite_type;
}

}  // namespace

VE_MODULE(sprite_type_factory, "The factory that builds sprite types from a data source.") {
  self_module.replace(module.get());  // kept: methods outlive a dropped module
  // "st" is the name global_attr reads to reach Sprite_type.
  module.set("st", ve::sibling("sprite_type"));
  module.set("sprite_type_costume_holder", ve::sibling("sprite_type_costume_holder"));
  // The class has no bases and no instance methods; its only operation is the static method.
  module.add_class(
      "Sprite_type_factory",
      "A builder of sprite types from a data source. It keeps no state: call its operation on the class.",
      nullptr, {},
      {ve::fn<create_from_data_source>(
          "create_sprite_type_from_data_source", {"name", "data_source", "preload_data=False"},
          "Return a new Sprite_type of the data source's sprite type name, or False when the source lacks it.\n"
          "\n"
          "The sprite type holds one Sprite_type_costume_loader per costume id of the source, under the id as\n"
          "its name, in the order the source gives the ids. Each costume loads when it is first used; with\n"
          "preload_data true every one loads during this call, and one the source cannot supply raises\n"
          "Exception(\"Costume loading failed(<costume id>)!\"). Errors of the data source pass through.\n"
          "Every call asks the source anew and builds a new sprite type.\n"
          "\n"
          "data_source is any object that offers these three operations, called with positional arguments:\n"
          "\n"
          "get_sprite_types_enumerator()\n"
          "    Return an iterable of the names of every sprite type the source offers; name is looked up\n"
          "    in it by equality.\n"
          "get_sprite_type_costumes_enumerator(name)\n"
          "    Return an iterable of the costume ids of the sprite type name, in costume order. Each id\n"
          "    becomes a costume name, so it must be usable as a dict key.\n"
          "get_sprite_type_costume_data(sprite_type_id, sprite_costume_id)\n"
          "    Return the record of the costume sprite_costume_id of the sprite type sprite_type_id, or a\n"
          "    false value (None, an empty dict) when it cannot be supplied now; a costume without a record\n"
          "    asks again at each later use.\n"
          "\n"
          "A costume record is a mapping with these keys:\n"
          "\n"
          "\"image\"         the picture, a pygame Surface\n"
          "\"posx\", \"posy\"  the anchor in the picture's pixels; None stands for the middle of the picture\n"
          "\"angle\"         the direction the picture faces, in degrees clockwise from up\n"
          "\"process\"       optional: a mapping that says how to prepare the picture, with the keys\n"
          "    \"width\", \"height\"  optional, None for unset: the size in pixels; with one side unset it\n"
          "                       follows the picture's proportions\n"
          "    \"remove_color\"     optional: when true, after any resize, the pixels within\n"
          "                       \"remove_color_thr\" of the colour \"remove_color_rgb\" ([r, g, b]) in red,\n"
          "                       green and blue become transparent")});
}
