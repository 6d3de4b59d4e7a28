// Module event: events and the event types that make them from the input snapshot.
#include "support/support.hpp"

namespace {

ve::KeptModule self_module;  // this module, whose globals its code reads at call time

ve::Ref global(PyObject* name) { return self_module.global(name); }

// <module>.<name> for a module-level name of this module.
ve::Ref global_attr(PyObject* module_name, PyObject* name) { return ve::attr(global(module_name), name); }

// type is set before the data's keys, so a key named type in data overwrites the id; data must
// allow iteration over its keys and lookup by each.
ve::Ref event_init(PyObject* self, const ve::Args& a) {
  ve::set_attr(self, NAME("type"), a[0]);
  PyObject* data = a[1];
  ve::for_each(data, [&](PyObject* key) { ve::set_attr(self, key, ve::getitem(data, key)); });
  return ve::Ref::none();
}

ve::Ref event_type_init(PyObject* self, const ve::Args&) {
  // Both the base initialiser and the pool are read from the sibling modules at call time; every
  // EventType construction draws a new id from the usual pool.
  ve::call(ve::attr(global_attr(NAME("condition_checker"), NAME("Condition_checker")), NAME("__init__")), self);
  ve::Ref pool = ve::call_method(global_attr(NAME("event_id_pool"), NAME("Event_id_pool")), NAME("get_usual_pool"));
  ve::set_attr(self, NAME("id"), ve::call_method(pool, NAME("get_id")));
  return ve::Ref::none();
}

ve::Ref event_type_confirms(PyObject*, const ve::Args&) {
  ve::assert_that(false, "Method confirms() of class EventType is abstract and must be overriden");
  return ve::Ref::boolean(false);
}

ve::Ref event_type_make_event(PyObject*, const ve::Args&) {
  ve::assert_that(false, "Method make_event() of class EventType is abstract and must be overriden");
  return ve::Ref::none();
}

ve::Ref conditional_init(PyObject* self, const ve::Args& a) {
  // EventType is read from this module at call time, so the id is drawn before the checkers are
  // stored.
  ve::call(ve::attr(global(NAME("EventType")), NAME("__init__")), self);
  // PySequence_List makes a new list, so later changes to the caller's iterable leave the
  // conditions as they are, and an iterator is consumed once here.
  ve::set_attr(self, NAME("_checkers"), ve::Ref::own(PySequence_List(a[0])));
  return ve::Ref::none();
}

ve::Ref conditional_confirms(PyObject* self, const ve::Args&) {
  // An empty checker list gives True; each checker's confirms result is judged by its truth value.
  bool refused = ve::any_of(ve::attr(self, NAME("_checkers")),
                            [](PyObject* c) { return !ve::truth(ve::call_method(c, NAME("confirms"))); });
  return ve::Ref::boolean(!refused);
}

ve::Ref checker_classes(PyObject* self) {
  // Duplicates are kept: two checkers of one class put that class in twice.
  ve::Ref classes = ve::Ref::own(PyList_New(0));
  ve::for_each(ve::attr(self, NAME("_checkers")),
               [&](PyObject* c) { ve::append(classes, ve::attr(c, NAME("__class__"))); });
  return classes;
}

// environ_data.<function>()
ve::Ref ask_environ(PyObject* function) { return ve::call(global_attr(NAME("environ_data"), function)); }

// data[key] = pygame_utils.<converter>(environ_data.get_data()[snapshot_key])
void store_converted(PyObject* data, PyObject* key, PyObject* converter, PyObject* snapshot_key) {
  // Example: data['keys'] becomes pygame_utils.key_list_of_pressed_keys applied to the sampled
  // keys_pressed; the converter and the record are both read at call time.
  ve::Ref convert = global_attr(NAME("pygame_utils"), converter);
  ve::Ref sampled = ve::getitem(ask_environ(NAME("get_data")), snapshot_key);
  ve::setitem(data, key, ve::call(convert, sampled));
}

// Only a checker of exactly the pygame-event class asks for the active event's attributes.
bool copies_pygame_event(PyObject* classes) {
  // Membership in the class list compares each class with ==, and the active event is asked about
  // only when the class is found.
  ve::Ref wanted = global_attr(NAME("condition_checker"), NAME("Condition_checker_pygame_event"));
  return ve::check(PySequence_Contains(classes, wanted)) && ve::truth(ask_environ(NAME("is_active_pygame_event_set")));
}

void copy_active_pygame_event(PyObject* data) {
  ve::Ref vars = global(NAME("vars"));
  // vars() of the active event gives its attribute dict. Each entry is copied into data and
  // replaces any entry of the same key stored before, such as pos.
  ve::Ref attributes = ve::call(vars, ask_environ(NAME("get_active_pygame_event")));
  ve::for_each(attributes, [&](PyObject* key) { ve::setitem(data, key, ve::getitem(attributes, key)); });
}

void store_pos_element(PyObject* data, PyObject* key, long index) {
  // Example: a pos of (120, 45) gives pos_x 120 and pos_y 45.
  ve::setitem(data, key, ve::getitem(ve::getitem(data, NAME("pos")), ve::integer(index)));
}

ve::Ref conditional_make_event(PyObject* self, const ve::Args&) {
  // confirms is asked again only while assertions are enabled; otherwise an event is made without
  // checking that the type holds.
  if (ve::assertions_enabled())
    ve::assert_that(ve::truth(ve::call_method(self, NAME("confirms"))), "EventType must confirm to generate event");
  ve::Ref data = ve::Ref::own(PyDict_New());
  ve::Ref classes = checker_classes(self);
  store_converted(data, NAME("keys"), NAME("key_list_of_pressed_keys"), NAME("keys_pressed"));
  store_converted(data, NAME("control_keys"), NAME("control_key_list_of_pressed_keys"),
                  NAME("modifier_keys_pressed"));
  store_converted(data, NAME("mouse_buttons"), NAME("mouse_button_list_of_pressed_buttons"),
                  NAME("mouse_buttons_pressed"));
  // Unlike the three converted entries, pos is read live from pygame.mouse.get_pos() and not from
  // the sampled record.
  ve::setitem(data, NAME("pos"), ve::call(ve::attr(global_attr(NAME("pygame"), NAME("mouse")), NAME("get_pos"))));
  // Runs after pos is stored and before pos_x and pos_y, so a copied pos wins and both coordinates
  // follow it.
  if (copies_pygame_event(classes)) copy_active_pygame_event(data);
  store_pos_element(data, NAME("pos_x"), 0);
  store_pos_element(data, NAME("pos_y"), 1);
  ve::Ref event_class = global(NAME("Event"));
  // Event is read from this module at call time and given this type's id with the assembled data.
  return ve::call(event_class, ve::attr(self, NAME("id")), data);
}

}  // namespace

VE_MODULE(event, "Events, and the event types that make them from the input state.") {
  self_module.replace(module.get());  // kept: methods outlive a dropped module
  module.set("pygame", ve::import("pygame"));
  // Each sibling is stored on this module, where the functions above find it at call time.
  for (const char* name : {"event_id_pool", "condition_checker", "environ_data", "pygame_utils"})
    module.set(name, ve::sibling(name));
  // Read once here: the class built on it stays its subclass even if condition_checker is later
  // replaced on the module, while the initialisers are still looked up at call time.
  ve::Ref checker = ve::attr(ve::attr(module.get(), "condition_checker"), "Condition_checker");

  module.add_class("Event",
                   "An event: its event type's id as the attribute type, and one attribute per item of its data.",
                   nullptr,
                   {ve::fn<event_init>("__init__", {"typeid", "data"},
                                       "Make an event of type typeid with one attribute per key of the mapping data;\n"
                                       "a key \"type\" in data replaces typeid.")});
  // Kept so that ConditionalEventType can derive from it.
  ve::Ref event_type = module.add_class(
      "EventType", "The abstract event type: a condition with an event-type id drawn from the usual id pool.",
      ve::tuple_of(checker),
      {ve::fn<event_type_init>("__init__", "Draw the event type's id from the usual id pool and keep it as id."),
       ve::fn<event_type_confirms>("confirms",
                                   "Return whether the event type holds now; abstract here: raises AssertionError."),
       ve::fn<event_type_make_event>("make_event",
                                     "Return a new Event of this type; abstract here: raises AssertionError.")});
  module.add_class(
      "ConditionalEventType",
      "An event type that holds while every one of its conditions holds.\n\n"
      "Its events carry the held keys (keys), modifier keys (control_keys) and main mouse buttons\n"
      "(mouse_buttons) as lists of pygame constants, and the mouse position in window pixels (pos, pos_x,\n"
      "pos_y). When one of its conditions is a Condition_checker_pygame_event and a pygame event is active,\n"
      "they also carry that pygame event's attributes; a mouse event's own pos then gives pos, pos_x and\n"
      "pos_y.",
      ve::tuple_of(event_type),
      {ve::fn<conditional_init>("__init__", {"checkers"},
                                "Make an event type on the conditions in checkers (objects with confirms()),\n"
                                "kept in their order, and draw its id."),
       ve::fn<conditional_confirms>("confirms",
                                    "Return True when every condition confirms (asked in order, up to the first\n"
                                    "that does not), else False; an event type without conditions always holds."),
       ve::fn<conditional_make_event>(
           "make_event",
           "Return a new Event of this type from the current input state.\n\n"
           "Raises AssertionError when the event type does not hold; its conditions are asked again for\n"
           "that, unless Python runs with assertions off.")});
}
