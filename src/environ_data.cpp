// Module environ_data: the one record of the input state that conditions and events read.
#include "support/support.hpp"

namespace {

PyObject* pygame;
PyObject* data;  // the store bound to _data; never replaced

// Reads pygame.<group>.<function> at call time, so a replaced function applies.
ve::Ref pygame_function(PyObject* group, PyObject* function) { return ve::attr(ve::attr(pygame, group), function); }

ve::Ref update_data(PyObject*, const ve::Args&) {
  // Each value is stored as soon as it is read: a later failure keeps the earlier ones.
  ve::setitem(data, NAME("keys_pressed"), ve::call(pygame_function(NAME("key"), NAME("get_pressed"))));
  ve::setitem(data, NAME("modifier_keys_pressed"), ve::call(pygame_function(NAME("key"), NAME("get_mods"))));
  static PyObject* const five = PyLong_FromLong(5);
  static PyObject* const kw = ve::tuple_of(NAME("num_buttons")).release();
  ve::setitem(data, NAME("mouse_buttons_pressed"),
              ve::call_kw(pygame_function(NAME("mouse"), NAME("get_pressed")), kw, five));
  return ve::Ref::none();
}

ve::Ref get_data(PyObject*, const ve::Args&) { return ve::Ref::borrow(data); }

ve::Ref set_active_pygame_event(PyObject*, const ve::Args& a) {
  ve::setitem(data, NAME("active_pygame_event"), a[0]);
  return ve::Ref::none();
}

ve::Ref get_active_pygame_event(PyObject*, const ve::Args&) {
  return ve::getitem(data, NAME("active_pygame_event"));
}

ve::Ref is_active_pygame_event_set(PyObject*, const ve::Args&) {
  return ve::Ref::boolean(ve::getitem(data, NAME("active_pygame_event")).get() != Py_None);
}

}  // namespace

VE_MODULE(environ_data) {
  pygame = ve::import("pygame").release();
  module.set("pygame", pygame);
  ve::Ref store = ve::Ref::own(PyDict_New());
  ve::setitem(store, NAME("active_pygame_event"), Py_None);
  ve::setitem(store, NAME("keys_pressed"), ve::Ref::own(PyList_New(0)));
  ve::setitem(store, NAME("modifier_keys_pressed"), ve::integer(0));
  ve::setitem(store, NAME("mouse_buttons_pressed"), ve::Ref::own(PyList_New(0)));
  module.set("_data", store);
  data = store.release();
  module.functions({ve::fn<update_data>("update_data"), ve::fn<get_data>("get_data"),
                    ve::fn<set_active_pygame_event>("set_active_pygame_event", {"pygame_event"}),
                    ve::fn<is_active_pygame_event_set>("is_active_pygame_event_set"),
                    ve::fn<get_active_pygame_event>("get_active_pygame_event")});
}
