// Module event_generator: the registered notifications, their timers, and the frame pass
// that turns queued input and timer ticks into events.
#include "support/support.hpp"

namespace {

PyObject* this_module;
PyObject* pygame;
PyObject* gc;
PyObject* condition_checker;
PyObject* event_id_pool;
PyObject* environ_data;
PyObject* event;
PyObject* timer;
PyObject* zero;
PyObject* const dict_type = reinterpret_cast<PyObject*>(&PyDict_Type);

ve::Ref generator_init(PyObject* self, const ve::Args& a) {
  ve::set_attr(self, NAME("message_broker"), a[0]);
  ve::set_attr(self, NAME("_event_types"), ve::Ref::own(PyDict_New()));
  ve::set_attr(self, NAME("_timers"), ve::Ref::own(PyDict_New()));
  return ve::Ref::none();
}

// ---- notifications and timers ----

void add_checker(PyObject* conditions, PyObject* checker_class, PyObject* values) {
  if (!values || values == Py_None) return;
  ve::Ref copy = ve::Ref::own(PySequence_List(values));
  ve::append(conditions, ve::call(ve::attr(condition_checker, checker_class), copy));
}

ve::Ref start_event_notification(PyObject* self, const ve::Args& a) {
  ve::Ref conditions = ve::Ref::own(PyList_New(0));
  if (a[3] && a[3] != Py_None)
    ve::append(conditions, ve::call(ve::attr(condition_checker, NAME("Condition_checker_pygame_event")),
                                    ve::call(dict_type, a[3])));
  if (a[0] && a[0] != Py_None)
    ve::append(conditions, ve::call_method(self, NAME("_get_timer"), a[0], a.get(1, zero), a.get(2, Py_False)));
  add_checker(conditions, NAME("Condition_checker_pressed_keys"), a[4]);
  add_checker(conditions, NAME("Condition_checker_pressed_control_keys"), a[5]);
  add_checker(conditions, NAME("Condition_checker_mouse_buttons_pressed"), a[6]);
  ve::Ref event_type = ve::call(ve::attr(event, NAME("ConditionalEventType")), conditions);
  ve::Ref id = ve::attr(event_type, NAME("id"));
  ve::Ref event_types = ve::attr(self, NAME("_event_types"));
  if (ve::assertions_enabled())
    ve::assert_that(!ve::check(PySequence_Contains(event_types, id)), "Id of EventType must be unique!");
  ve::setitem(event_types, id, event_type);
  return id;
}

// A new map of the entries whose id differs: a frame in progress walks its own copy of the old one.
ve::Ref without_id(PyObject* event_types, PyObject* gone) {
  ve::Ref kept = ve::Ref::own(PyDict_New());
  ve::for_each(event_types, [&](PyObject* id) {
    if (ve::compare(id, gone, Py_NE)) ve::setitem(kept, id, ve::getitem(event_types, id));
  });
  return kept;
}

ve::Ref stop_event_notification(PyObject* self, const ve::Args& a) {
  // The old map must be gone before the timers are counted: it may hold the last user of one.
  ve::set_attr(self, NAME("_event_types"), without_id(ve::attr(self, NAME("_event_types")), a[0]));
  ve::call_method(self, NAME("_clean_timers"));
  return ve::Ref::none();
}

ve::Ref new_timer(PyObject* self, PyObject* delay, PyObject* count) {
  ve::Ref made = ve::call(ve::attr(timer, NAME("Timer")), delay, count, Py_True);
  ve::setitem(ve::attr(self, NAME("_timers")), ve::call_method(made, NAME("get_pygame_event_id")), made);
  return made;
}

// The first running timer of this delay and count, or nothing.
ve::Ref running_timer(PyObject* self, PyObject* delay, PyObject* count) {
  ve::Ref active = ve::attr(timer, NAME("TIMER_STATE_ACTIVE"));
  ve::Ref found;
  ve::any_of(ve::call_method(ve::attr(self, NAME("_timers")), NAME("values")), [&](PyObject* t) {
    if (!ve::equal(ve::attr(t, NAME("delay")), delay) || !ve::equal(ve::attr(t, NAME("count")), count) ||
        !ve::equal(ve::call_method(t, NAME("get_state")), active))
      return false;
    found = ve::Ref::borrow(t);
    return true;
  });
  return found;
}

ve::Ref get_timer(PyObject* self, const ve::Args& a) {
  PyObject* delay = a[0];
  PyObject* count = a[1];
  if (!ve::truth(a[2]) && !ve::compare(count, zero, Py_NE))
    if (ve::Ref shared = running_timer(self, delay, count)) return shared;
  return new_timer(self, delay, count);
}

// A timer stays while a live event type's condition list holds it: beyond the map and the
// copy walked here, every referrer is such a list.
ve::Ref clean_timers(PyObject* self, const ve::Args&) {
  ve::Ref walked = ve::call(dict_type, ve::attr(self, NAME("_timers")));
  ve::for_each(walked, [self](PyObject* key) {
    ve::Ref timers = ve::attr(self, NAME("_timers"));
    ve::Ref t = ve::getitem(timers, key);
    Py_ssize_t referrers = PyObject_Length(ve::call(ve::attr(gc, NAME("get_referrers")), t));
    if (referrers < 0) ve::fail();
    if (referrers > 2) return;
    ve::check(PyObject_DelItem(timers, key));
    ve::call_method(t, NAME("finish"));
  });
  return ve::Ref::none();
}

// ---- the frame pass ----

// Asks every event type of the frame's copy and hands the events of those that hold to the
// broker, which is read anew for each: a callback may replace it.
void ask_event_types(PyObject* self, PyObject* event_types) {
  Py_ssize_t pos = 0;
  PyObject* id;
  PyObject* borrowed;
  while (PyDict_Next(event_types, &pos, &id, &borrowed)) {
    ve::Ref event_type = ve::Ref::borrow(borrowed);
    if (!ve::truth(ve::call_method(event_type, NAME("confirms")))) continue;
    ve::Ref made = ve::call_method(event_type, NAME("make_event"));
    ve::call_method(ve::attr(self, NAME("message_broker")), NAME("notify"), made);
  }
}

void switch_timer_on(PyObject* self, PyObject* type) {
  ve::Ref timers = ve::attr(self, NAME("_timers"));
  if (ve::check(PySequence_Contains(timers, type))) ve::call_method(ve::getitem(timers, type), NAME("on"));
}

void switch_timers_off(PyObject* self) {
  ve::Ref timers = ve::attr(self, NAME("_timers"));
  ve::for_each(timers, [&](PyObject* key) { ve::call_method(ve::getitem(timers, key), NAME("off")); });
}

void set_active_pygame_event(PyObject* pygame_event) {
  ve::call(ve::attr(environ_data, NAME("set_active_pygame_event")), pygame_event);
}

// One queued event: the six listed types and the ticks of every timer id ever handed out
// are dispatched; anything else leaves the snapshot alone.
void dispatch(PyObject* self, PyObject* pygame_event, PyObject* pool, PyObject* event_types) {
  ve::Ref type = ve::attr(pygame_event, NAME("type"));
  ve::Ref listed_types = ve::attr(this_module, NAME("PYGAME_EVENT_TYPES_TO_PROCESS"));
  bool listed = ve::check(PySequence_Contains(listed_types, type));
  if (!listed && !ve::truth(ve::call_method(pool, NAME("is_id_used_free_or_busy"), type))) return;
  ve::call(ve::attr(environ_data, NAME("update_data")));
  set_active_pygame_event(listed ? pygame_event : Py_None);
  switch_timer_on(self, type);
  ask_event_types(self, event_types);
  switch_timers_off(self);
  set_active_pygame_event(Py_None);
}

ve::Ref process_events(PyObject* self, const ve::Args& a) {
  ve::Ref queued = ve::call(ve::attr(ve::attr(pygame, NAME("event")), NAME("get")));
  if (!ve::truth(a.get(0, Py_True))) return ve::Ref::none();
  ve::Ref pool = ve::call_method(ve::attr(event_id_pool, NAME("Event_id_pool")), NAME("get_pygame_pool"));
  // The registry as the frame began: notifications started or stopped by callbacks count
  // from the next frame on.
  ve::Ref event_types = ve::call(dict_type, ve::attr(self, NAME("_event_types")));
  ve::for_each(queued, [&](PyObject* pygame_event) { dispatch(self, pygame_event, pool, event_types); });
  ask_event_types(self, event_types);
  return ve::Ref::none();
}

ve::Ref dispatched_types() {
  ve::Ref types = ve::Ref::own(PyList_New(0));
  for (const char* name : {"KEYDOWN", "KEYUP", "MOUSEMOTION", "MOUSEBUTTONDOWN", "MOUSEBUTTONUP", "QUIT"})
    ve::append(types, ve::attr(pygame, name));
  return types;
}

}  // namespace

VE_MODULE(event_generator) {
  this_module = ve::Ref::borrow(module.get()).release();
  zero = ve::integer(0).release();
  pygame = module.keep("pygame", ve::import("pygame"));
  gc = module.keep("gc", ve::import("gc"));
  condition_checker = module.keep("condition_checker", ve::sibling("condition_checker"));
  event_id_pool = module.keep("event_id_pool", ve::sibling("event_id_pool"));
  environ_data = module.keep("environ_data", ve::sibling("environ_data"));
  event = module.keep("event", ve::sibling("event"));
  timer = module.keep("timer", ve::sibling("timer"));
  module.set("PYGAME_EVENT_TYPES_TO_PROCESS", dispatched_types());
  ve::call(ve::attr(pygame, NAME("init")));
  module.add_class(
      "Event_generator", nullptr,
      {ve::fn<generator_init>("__init__", {"message_broker"}),
       ve::fn<start_event_notification>("start_event_notification",
                                        {"delay", "count", "force_new", "event_filter", "key_codes", "control_keys",
                                         "mouse_buttons"},
                                        0),
       ve::fn<stop_event_notification>("stop_event_notification", {"event_type_id"}),
       ve::fn<get_timer>("_get_timer", {"delay", "count", "force_new"}), ve::fn<clean_timers>("_clean_timers"),
       ve::fn<process_events>("process_events", {"generate_events"}, 0)});
}
