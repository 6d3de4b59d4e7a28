// Module object_manager: a registry that numbers the objects added to it.

#include "support/support.hpp"

namespace {

ve::KeptModule self_module;  // this module, whose globals its code reads at call time

// Reads _objects anew on every call, so each method sees whatever dict the attribute holds at that
// moment.
ve::Ref objects(PyObject* self) { return ve::attr(self, NAME("_objects")); }

ve::Ref init(PyObject* self, const ve::Args&) {
  ve::set_attr(self, NAME("_objects"), ve::Ref::own(PyDict_New()));
  // The counter class is looked up through the module's id_generator global at call time, so
  // rebinding that global changes the counter that later registries get.
  ve::Ref counter_class = ve::attr(self_module.global(NAME("id_generator")), NAME("Usual_id_generator"));
  ve::set_attr(self, NAME("_id_generator"), ve::call(counter_class));
  return ve::Ref::none();
}

// Walks the registry's (id, object) pairs in registration order, as `for id, obj in
// self._objects.items()` does.
template <class F>
void for_each_entry(PyObject* self, F&& f) {
  // PyIter_Next returns null both at the end and on error, so the check after the loop tells the
  // two apart and raises any pending error. A false result from f stops the walk early.
  ve::Ref items = ve::Ref::own(PyObject_GetIter(ve::call_method(objects(self), NAME("items"))));
  while (PyObject* next = PyIter_Next(items)) {
    // Each item from items() must unpack into exactly two values.
    auto [id, obj] = ve::unpack<2>(ve::Ref::own(next));
    if (!f(id, obj)) return;
  }
  if (PyErr_Occurred()) ve::fail();
}

// A linear scan by identity (not equality) in registration order: the first entry holding a[0]
// itself wins, and None stays when no entry does.
ve::Ref get_obj_id_impl(PyObject* self, const ve::Args& a) {
  ve::Ref found = ve::Ref::none();
  for_each_entry(self, [&](ve::Ref& id, const ve::Ref& obj) {
    if (obj.get() != a[0]) return true;
    found = std::move(id);
    return false;
  });
  return found;
}

// Goes through the _get_obj_id method rather than the C function, so a subclass that overrides
// _get_obj_id changes how add_object and get_obj_id find ids.
ve::Ref find_id(PyObject* self, PyObject* obj) { return ve::call_method(self, NAME("_get_obj_id"), obj); }

ve::Ref add_object(PyObject* self, const ve::Args& a) {
  ve::Ref id = find_id(self, a[0]);
  // An object already stored returns its old id before the counter is asked, so adding the same
  // object twice draws only one id.
  if (id.get() != Py_None) return id;
  id = ve::call_method(ve::attr(self, NAME("_id_generator")), NAME("get_id"));
  ve::setitem(objects(self), id, a[0]);
  return id;
}

// Dict membership, so it compares keys by hash and equality: an id of 1.0 finds the entry stored
// under 1.
bool registered(PyObject* objs, PyObject* id) { return ve::check(PySequence_Contains(objs, id)) != 0; }

ve::Ref remove_by_id(PyObject* self, const ve::Args& a) {
  ve::Ref objs = objects(self);
  // Testing membership first turns an unknown id into None instead of a KeyError from getitem.
  if (!registered(objs, a[0])) return ve::Ref::none();
  ve::Ref obj = ve::getitem(objs, a[0]);
  ve::check(PyObject_DelItem(objs, a[0]));
  return obj;
}

ve::Ref get_obj_id(PyObject* self, const ve::Args& a) { return find_id(self, a[0]); }

ve::Ref get_obj_by_id(PyObject* self, const ve::Args& a) {
  ve::Ref objs = objects(self);
  if (!registered(objs, a[0])) return ve::Ref::none();
  return ve::getitem(objs, a[0]);
}

ve::Ref get_obj_list_by_id_list(PyObject* self, const ve::Args& a) {
  ve::Ref result = ve::Ref::own(PyList_New(0));
  ve::Ref ids = ve::Ref::own(PyObject_GetIter(a[0]));
  // id_list can be any iterable. Since nothing removes duplicates, the ids [3, 3] append the
  // object of 3 twice.
  while (PyObject* next = PyIter_Next(ids)) {
    ve::Ref id = ve::Ref::own(next);
    // The registry is re-read for each id.
    ve::Ref objs = objects(self);
    if (registered(objs, id)) ve::append(result, ve::getitem(objs, id));
  }
  if (PyErr_Occurred()) ve::fail();
  return result;
}

ve::Ref get_id_list_by_obj_list(PyObject* self, const ve::Args& a) {
  ve::Ref result = ve::Ref::own(PyList_New(0));
  // The walk goes over the registry, not obj_list, so results follow registration order and each
  // id appears at most once. It makes one obj_list membership test per entry.
  for_each_entry(self, [&](ve::Ref& id, const ve::Ref& obj) {
    if (ve::check(PySequence_Contains(a[0], obj))) ve::append(result, id);
    return true;
  });
  return result;
}

}  // namespace

VE_MODULE(object_manager, "A registry that numbers the objects added to it and finds them by id and ids by object.") {
  self_module.replace(module.get());  // kept: methods outlive a dropped module
  // Binds the sibling id_generator as the global that init reads.
  module.set("id_generator", ve::sibling("id_generator"));
  module.add_class(
      "Object_manager",
      "A registry of objects, each stored under an id from a counter of its own (0, 1, 2, ...).\n\n"
      "Objects are told apart by identity: one merely equal to a stored object gets an id of its own.\n"
      "Entries keep the order in which they were added, and an id is never handed out again, even\n"
      "after its object is removed.",
      nullptr,
      {
          ve::fn<init>("__init__", "Make an empty registry with a new counter."),
          ve::fn<get_obj_id_impl>("_get_obj_id", {"obj"}, "Return the id under which obj itself is stored, or None."),
          ve::fn<add_object>("add_object", {"obj"},
                             "Store obj under a new id and return that id.\n\n"
                             "When obj itself is already stored, return its id and change nothing."),
          ve::fn<remove_by_id>("remove_by_id", {"id"},
                               "Remove the entry of id and return its object, or None when id is not registered."),
          ve::fn<get_obj_id>("get_obj_id", {"obj"}, "Return the id under which obj itself is stored, or None."),
          ve::fn<get_obj_by_id>("get_obj_by_id", {"id"}, "Return the object stored under id, or None."),
          ve::fn<get_obj_list_by_id_list>(
              "get_obj_list_by_id_list", {"id_list"},
              "Return a new list of the objects stored under the ids of id_list, in its order.\n\n"
              "Ids that are not registered are skipped; an id listed twice gives its object twice."),
          ve::fn<get_id_list_by_obj_list>(
              "get_id_list_by_obj_list", {"obj_list"},
              "Return a new list of the ids whose objects are in obj_list, in registration order.\n\n"
              "Membership is obj_list's own test (for a list: the same object or an equal one);\n"
              "each id comes at most once."),
      });
}
