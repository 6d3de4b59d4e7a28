// Module environ_data: the one record of the input state that conditions and events read.
// The store is the module's global `_data`, read at every call as Python code reads it.
#include "support/support.hpp"

namespace {

ve::Ref data(PyObject* m) { return ve::global(m, NAME("_data")); }

// pygame.<group>.<function>, read at call time, so a replaced function applies.
ve::Ref pygame_function(PyObject* m, PyObject* group, PyObject* function) {
  return ve::attr(ve::attr(ve::global(m, NAME("pygame")), group), function);
}

// _data[key] = value, the value worked out first, as an assignment does.
void store(PyObject* m, PyObject* key, PyObject* value) { ve::setitem(data(m), key, value); }

ve::Ref update_data(PyObject* m, const ve::Args&) {
  // Each value is stored as soon as it is read: a later failure keeps the earlier ones.
  store(m, NAME("keys_pressed"), ve::call(pygame_function(m, NAME("key"), NAME("get_pressed"))));
  store(m, NAME("modifier_keys_pressed"), ve::call(pygame_function(m, NAME("key"), NAME("get_mods"))));
  static PyObject* const five = PyLong_FromLong(5);
  static PyObject* const kw = ve::tuple_of(NAME("num_buttons")).release();
  ve::Ref get_pressed = pygame_function(m, NAME("mouse"), NAME("get_pressed"));
  store(m, NAME("mouse_buttons_pressed"), ve::call_kw(get_pressed, kw, five));
  return ve::Ref::none();
}

ve::Ref get_data(PyObject* m, const ve::Args&) { return data(m); }

ve::Ref set_active_pygame_event(PyObject* m, const ve::Args& a) {
  store(m, NAME("active_pygame_event"), a[0]);
  return ve::Ref::none();
}

ve::Ref get_active_pygame_event(PyObject* m, const ve::Args&) {
  return ve::getitem(data(m), NAME("active_pygame_event"));
}

ve::Ref is_active_pygame_event_set(PyObject* m, const ve::Args&) {
  return ve::Ref::boolean(ve::getitem(data(m), NAME("active_pygame_event")).get() != Py_None);
}

}  // namespace

VE_MODULE(environ_data,
          "The engine's one record of the input state: the active pygame event, held keys, modifier keys and\n"
          "mouse buttons.\n\n"
          "The record is the dict _data. The event generator samples the input into it for each pygame event\n"
          "that it processes; conditions and events read it.") {
  module.set("pygame", ve::import("pygame"));
  ve::Ref store = ve::Ref::own(PyDict_New());
  ve::setitem(store, NAME("active_pygame_event"), Py_None);
  ve::setitem(store, NAME("keys_pressed"), ve::Ref::own(PyList_New(0)));
  ve::setitem(store, NAME("modifier_keys_pressed"), ve::integer(0));
  ve::setitem(store, NAME("mouse_buttons_pressed"), ve::Ref::own(PyList_New(0)));
  module.set("_data", store);
  module.functions(
      {ve::fn<update_data>("update_data",
                           "Sample pygame's held keys, modifier mask and five mouse buttons into the record.\n\n"
                           "The values are stored as pygame.key.get_pressed(), pygame.key.get_mods() and\n"
                           "pygame.mouse.get_pressed(num_buttons=5) return them; the active event is left as it is."),
       ve::fn<get_data>("get_data",
                        "Return the record itself, not a copy: a dict of active_pygame_event, keys_pressed,\n"
                        "modifier_keys_pressed and mouse_buttons_pressed."),
       ve::fn<set_active_pygame_event>("set_active_pygame_event", {"pygame_event"},
                                       "Make pygame_event the active pygame event; None clears it."),
       ve::fn<is_active_pygame_event_set>(
           "is_active_pygame_event_set",
           "Return True when an active pygame event is set (anything but None), else False."),
       ve::fn<get_active_pygame_event>("get_active_pygame_event",
                                       "Return the active pygame event, or None when none is set.")});
}
