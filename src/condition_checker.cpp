// Module condition_checker: the base of every condition and the checkers that answer from
// the input snapshot.
#include "support/support.hpp"

namespace {

ve::KeptModule self_module;  // this module, whose globals its code reads at call time

// environ_data.<function>(), looked up at every call so the latest sample is read.
ve::Ref ask_environ(PyObject* function) {
  // Both the module global and the function are read at every call, so a replaced environ_data or
  // function applies; the function is called with no arguments.
  return ve::call(ve::attr(self_module.global(NAME("environ_data")), function));
}

// A KeyError passes out when the record has no entry for key.
ve::Ref sampled(PyObject* key) { return ve::getitem(ask_environ(NAME("get_data")), key); }

// Subclasses supply their own confirms; reaching this one reports through assert_that.
ve::Ref confirms_abstract(PyObject*, const ve::Args&) {
  ve::assert_that(false, "Condition_checker class confirms() method is abstract and must be overriden");
  return ve::Ref::boolean(false);
}

// The checkers' constructors: the base initialiser with no arguments, then the one field.
ve::Ref init_checker(PyObject* self, PyObject* field, PyObject* value) {
  // The base initialiser is read from the module's Condition_checker at call time and called with
  // self, so replacing that class on the module changes what every checker's construction runs.
  ve::call(ve::attr(self_module.global(NAME("Condition_checker")), NAME("__init__")), self);
  ve::set_attr(self, field, value);
  return ve::Ref::none();
}

// The filter mapping is kept as given; confirms() walks it on each call.
ve::Ref pygame_event_init(PyObject* self, const ve::Args& a) { return init_checker(self, NAME("_filter"), a[0]); }

// o.name, or an empty Ref when o has no such attribute (as the host's hasattr decides).
ve::Ref attr_if_any(PyObject* o, PyObject* name) {
  PyObject* value = PyObject_GetAttr(o, name);
  if (value) return ve::Ref::own(value);
  // Only AttributeError means absent, as with Python's hasattr; any other error passes out through
  // ve::fail.
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) ve::fail();
  PyErr_Clear();
  return ve::Ref();
}

// Whether the event's value passes one filter value: membership in a collection, else equality.
bool passes(PyObject* event_value, PyObject* filter_value) {
  // A filter value with __iter__ counts as a collection. Example: filter value [K_a, K_b] with
  // event key K_b is a membership test and passes; filter value KEYDOWN, an integer, is an
  // equality test.
  if (attr_if_any(filter_value, NAME("__iter__")))
    return ve::check(PySequence_Contains(filter_value, event_value)) != 0;
  // Equality here is the negation of the != comparison.
  return !ve::compare(event_value, filter_value, Py_NE);
}

ve::Ref pygame_event_confirms(PyObject* self, const ve::Args&) {
  // With no active event, as during a timer tick, every filter fails, even an empty one.
  if (!ve::truth(ask_environ(NAME("is_active_pygame_event_set")))) return ve::Ref::boolean(false);
  ve::Ref event = ask_environ(NAME("get_active_pygame_event"));
  ve::Ref filter = ve::attr(self, NAME("_filter"));
  // The filter is walked by its keys, and an empty filter finds no failure, so it holds for any
  // active event. Example: {'type': KEYDOWN} fails on type against an active MOUSEMOTION event.
  bool failed = ve::any_of(filter, [&](PyObject* name) {
    ve::Ref filter_value = ve::getitem(filter, name);
    ve::Ref event_value = attr_if_any(event, name);  // events of other types lack it: no match
    return !event_value || !passes(event_value, filter_value);
  });
  return ve::Ref::boolean(!failed);
}

ve::Ref pressed_keys_init(PyObject* self, const ve::Args& a) {
  return init_checker(self, NAME("_pressed_keys_filter"), a[0]);
}

ve::Ref pressed_keys_confirms(PyObject* self, const ve::Args&) {
  // keys_pressed is the object that update_data stored from pygame.key.get_pressed(), indexed by
  // key code; an empty filter never holds.
  ve::Ref keys = sampled(NAME("keys_pressed"));
  return ve::Ref::boolean(ve::any_of(ve::attr(self, NAME("_pressed_keys_filter")), [&](PyObject* code) {
    ve::Ref held = ve::entry(keys, code);  // no entry: not held
    return held && ve::truth(held);
  }));
}

// Uses the same field name as the pressed-keys checker; only confirms differs.
ve::Ref control_keys_init(PyObject* self, const ve::Args& a) {
  return init_checker(self, NAME("_pressed_keys_filter"), a[0]);
}

ve::Ref control_keys_confirms(PyObject* self, const ve::Args&) {
  ve::Ref mask = sampled(NAME("modifier_keys_pressed"));
  return ve::Ref::boolean(ve::any_of(ve::attr(self, NAME("_pressed_keys_filter")), [&](PyObject* value) {
    // Each filter value is ANDed with the modifier mask, and a nonzero result counts as held.
    // Example: value 3 and mask 2 give 2, held; value 4 and mask 2 give 0, not held.
    return ve::truth(ve::Ref::own(PyNumber_And(value, mask)));
  }));
}

ve::Ref mouse_buttons_init(PyObject* self, const ve::Args& a) {
  return init_checker(self, NAME("_pressed_buttons_filter"), a[0]);
}

// The sequence's length is asked anew for each position: a comparison or a lookup may run
// code that changes it.
ve::Ref mouse_buttons_confirms(PyObject* self, const ve::Args&) {
  // Made once and kept for the process.
  static PyObject* const zero = PyLong_FromLong(0);
  ve::Ref buttons = sampled(NAME("mouse_buttons_pressed"));
  return ve::Ref::boolean(ve::any_of(ve::attr(self, NAME("_pressed_buttons_filter")), [&](PyObject* position) {
    // A negative position is refused before indexing, so -1 cannot reach the last button. With
    // five sampled buttons, positions 0 to 4 are looked up and 5 is refused; with the empty list
    // that the record starts with, every position is refused.
    if (ve::compare(position, zero, Py_LT)) return false;
    Py_ssize_t n = PyObject_Size(buttons);
    if (n < 0) ve::fail();
    if (ve::compare(position, ve::integer(n), Py_GE)) return false;
    return ve::truth(ve::getitem(buttons, position));
  }));
}

}  // namespace

VE_MODULE(condition_checker,
          "Conditions: the base class of every condition, and the checkers that answer from the input state.\n\n"
          "The checkers on keys, modifier keys and mouse buttons read the input state that the event generator\n"
          "sampled for the event being processed (pygame.key.get_pressed(), pygame.key.get_mods(),\n"
          "pygame.mouse.get_pressed()).") {
  self_module.replace(module.get());  // kept: methods outlive a dropped module
  // Stored on the module so that ask_environ finds it at call time.
  module.set("environ_data", ve::sibling("environ_data"));
  ve::Ref base = module.add_class(
      "Condition_checker", "The base of every condition: confirms() says whether it holds at the moment it is asked.",
      nullptr,
      {ve::fn<confirms_abstract>("confirms",
                                 "Return whether the condition holds now; abstract here: raises AssertionError.")});
  // One bases tuple serves all four checker classes, so each derives from the Condition_checker
  // just made.
  ve::Ref bases = ve::tuple_of(base);
  module.add_class(
      "Condition_checker_pygame_event", "A condition on the attributes of the active pygame event.", bases,
      {ve::fn<pygame_event_init>(
           "__init__", {"pygame_event_filter"},
           "Check the active pygame event against pygame_event_filter, a mapping from attribute name to a\n"
           "required value or to a collection (list, tuple, set, ...) of allowed values."),
       ve::fn<pygame_event_confirms>(
           "confirms",
           "Return True when a pygame event is active and each attribute the filter names has the required\n"
           "value or one of the allowed ones, else False.\n\n"
           "A text is a collection too: the test is then membership in the text. An attribute that the event\n"
           "lacks fails the test; an empty filter holds for any active event.")});
  module.add_class(
      "Condition_checker_pressed_keys", "A condition that holds while any of its keys is held.", bases,
      {ve::fn<pressed_keys_init>("__init__", {"pressed_keys_list"},
                                 "Check the held keys for the pygame key codes (K_ values) in pressed_keys_list."),
       ve::fn<pressed_keys_confirms>(
           "confirms", "Return True when the sampled input state shows any of the keys held, else False.")});
  module.add_class(
      "Condition_checker_pressed_control_keys", "A condition that holds while any of its modifier keys is held.", bases,
      {ve::fn<control_keys_init>("__init__", {"pressed_keys_list"},
                                 "Check the held modifier keys for the pygame KMOD_ values (or masks of them) in\n"
                                 "pressed_keys_list."),
       ve::fn<control_keys_confirms>("confirms",
                                     "Return True when any of the values shares a bit with the sampled modifier mask,\n"
                                     "else False.")});
  module.add_class(
      "Condition_checker_mouse_buttons_pressed", "A condition that holds while any of its mouse buttons is held.",
      bases,
      {ve::fn<mouse_buttons_init>("__init__", {"_pressed_buttons_list"},
                                  "Check the mouse buttons at the positions in _pressed_buttons_list: 0 left,\n"
                                  "1 middle, 2 right, 3 and 4 the extra buttons."),
       ve::fn<mouse_buttons_confirms>("confirms",
                                      "Return True when the sampled input state shows a button held at any of the\n"
                                      "positions, else False; positions outside 0 to 4 never hold.")});
}
