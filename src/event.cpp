// Module event: events and the event types that make them from the input snapshot.
#include "support/support.hpp"

namespace {

PyObject* this_module;
PyObject* pygame;
PyObject* event_id_pool;
PyObject* condition_checker;
PyObject* environ_data;
PyObject* pygame_utils;
PyObject* vars;  // builtins.vars
PyObject* Condition_checker;
PyObject* EventType;

ve::Ref event_init(PyObject* self, const ve::Args& a) {
  ve::set_attr(self, NAME("type"), a[0]);
  PyObject* data = a[1];
  ve::for_each(data, [&](PyObject* key) { ve::set_attr(self, key, ve::getitem(data, key)); });
  return ve::Ref::none();
}

ve::Ref event_type_init(PyObject* self, const ve::Args&) {
  ve::call(ve::attr(Condition_checker, NAME("__init__")), self);
  ve::Ref pool = ve::call_method(ve::attr(event_id_pool, NAME("Event_id_pool")), NAME("get_usual_pool"));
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
  ve::call(ve::attr(EventType, NAME("__init__")), self);
  ve::set_attr(self, NAME("_checkers"), ve::Ref::own(PySequence_List(a[0])));
  return ve::Ref::none();
}

ve::Ref conditional_confirms(PyObject* self, const ve::Args&) {
  bool refused = ve::any_of(ve::attr(self, NAME("_checkers")),
                            [](PyObject* c) { return !ve::truth(ve::call_method(c, NAME("confirms"))); });
  return ve::Ref::boolean(!refused);
}

ve::Ref checker_classes(PyObject* self) {
  ve::Ref classes = ve::Ref::own(PyList_New(0));
  ve::for_each(ve::attr(self, NAME("_checkers")),
               [&](PyObject* c) { ve::append(classes, ve::attr(c, NAME("__class__"))); });
  return classes;
}

// data[key] = converter(snapshot[snapshot_key])
void store_converted(PyObject* data, PyObject* key, PyObject* converter, PyObject* snapshot_key) {
  ve::Ref snapshot = ve::call(ve::attr(environ_data, NAME("get_data")));
  ve::setitem(data, key, ve::call(ve::attr(pygame_utils, converter), ve::getitem(snapshot, snapshot_key)));
}

// Only a checker of exactly the pygame-event class asks for the active event's attributes.
bool copies_pygame_event(PyObject* classes) {
  ve::Ref wanted = ve::attr(condition_checker, NAME("Condition_checker_pygame_event"));
  return ve::check(PySequence_Contains(classes, wanted)) &&
         ve::truth(ve::call(ve::attr(environ_data, NAME("is_active_pygame_event_set"))));
}

void copy_active_pygame_event(PyObject* data) {
  ve::Ref attributes = ve::call(vars, ve::call(ve::attr(environ_data, NAME("get_active_pygame_event"))));
  ve::for_each(attributes, [&](PyObject* key) { ve::setitem(data, key, ve::getitem(attributes, key)); });
}

void store_pos_element(PyObject* data, PyObject* key, long index) {
  ve::setitem(data, key, ve::getitem(ve::getitem(data, NAME("pos")), ve::integer(index)));
}

ve::Ref conditional_make_event(PyObject* self, const ve::Args&) {
  if (ve::assertions_enabled())
    ve::assert_that(ve::truth(ve::call_method(self, NAME("confirms"))), "EventType must confirm to generate event");
  ve::Ref data = ve::Ref::own(PyDict_New());
  ve::Ref classes = checker_classes(self);
  store_converted(data, NAME("keys"), NAME("key_list_of_pressed_keys"), NAME("keys_pressed"));
  store_converted(data, NAME("control_keys"), NAME("control_key_list_of_pressed_keys"),
                  NAME("modifier_keys_pressed"));
  store_converted(data, NAME("mouse_buttons"), NAME("mouse_button_list_of_pressed_buttons"),
                  NAME("mouse_buttons_pressed"));
  ve::setitem(data, NAME("pos"), ve::call(ve::attr(ve::attr(pygame, NAME("mouse")), NAME("get_pos"))));
  if (copies_pygame_event(classes)) copy_active_pygame_event(data);
  store_pos_element(data, NAME("pos_x"), 0);
  store_pos_element(data, NAME("pos_y"), 1);
  return ve::call(ve::attr(this_module, NAME("Event")), ve::attr(self, NAME("id")), data);
}

}  // namespace

VE_MODULE(event) {
  this_module = ve::Ref::borrow(module.get()).release();
  pygame = module.keep("pygame", ve::import("pygame"));
  event_id_pool = module.keep("event_id_pool", ve::sibling("event_id_pool"));
  condition_checker = module.keep("condition_checker", ve::sibling("condition_checker"));
  environ_data = module.keep("environ_data", ve::sibling("environ_data"));
  pygame_utils = module.keep("pygame_utils", ve::sibling("pygame_utils"));
  vars = ve::import_from("builtins", "vars").release();
  Condition_checker = ve::attr(condition_checker, NAME("Condition_checker")).release();

  module.add_class("Event", nullptr, {ve::fn<event_init>("__init__", {"typeid", "data"})});
  EventType = module
                  .add_class("EventType", ve::tuple_of(Condition_checker),
                             {ve::fn<event_type_init>("__init__"), ve::fn<event_type_confirms>("confirms"),
                              ve::fn<event_type_make_event>("make_event")})
                  .release();
  module.add_class("ConditionalEventType", ve::tuple_of(EventType),
                   {ve::fn<conditional_init>("__init__", {"checkers"}), ve::fn<conditional_confirms>("confirms"),
                    ve::fn<conditional_make_event>("make_event")});
}
