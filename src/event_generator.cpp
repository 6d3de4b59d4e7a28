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

// ---- what the collector would answer for a timer ----
//
// gc.get_referrers(t) lists the tracked containers holding t that its walk reaches: not the
// frozen ones, nor, while a collection runs, those it is about to free; running frames are
// not containers. A reference count counts every holder. So, with t just taken from the map:
// - a count that shows no holder beyond the map, the walked copy and our own reference means
//   two referrers at most: dropped;
// - the map, the walked copy and a registered event type's condition list are three: kept.
//   Frozen ones count here: after gc.freeze() the collector's count would finish the timers
//   of live notifications. While a collection runs they may be garbage, so the collector's
//   answer stands.
// Everything between is asked of the collector, and so is everything while gc.get_referrers
// is not the collector's own.

PyObject* own_get_referrers;
PyObject* gc_callbacks;  // the collector's own list, whatever gc.callbacks is bound to later
PyObject* phase_hook;    // our entry in it
bool collecting;         // between the collector's "start" and "stop"

PyObject* note_phase(PyObject*, PyObject* const* args, Py_ssize_t nargs) noexcept {
  if (nargs > 0) collecting = PyUnicode_Check(args[0]) && PyUnicode_CompareWithASCIIString(args[0], "start") == 0;
  Py_RETURN_NONE;
}

void watch_collections() {
  static PyMethodDef def = {"_note_collection_phase",
                            reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(note_phase)), METH_FASTCALL,
                            nullptr};
  own_get_referrers = ve::attr(gc, NAME("get_referrers")).release();
  gc_callbacks = ve::attr(gc, NAME("callbacks")).release();
  phase_hook = ve::Ref::own(PyCFunction_NewEx(&def, nullptr, nullptr)).release();
  ve::append(gc_callbacks, phase_hook);
}

#if PY_VERSION_HEX >= 0x030D0000
bool finalizing() { return Py_IsFinalizing(); }
#else
bool finalizing() { return _Py_IsFinalizing(); }
#endif

bool list_holds(PyObject* list, PyObject* o) {
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i)
    if (PyList_GET_ITEM(list, i) == o) return true;
  return false;
}

// No collection under way, as far as our hook, still in place, has seen; the interpreter's
// last collections, while it shuts down, run without hooks.
bool between_collections() { return !collecting && !finalizing() && list_holds(gc_callbacks, phase_hook); }

#if PY_VERSION_HEX >= 0x03090000
bool tracked(PyObject* container) { return PyObject_GC_IsTracked(container); }
#else
bool tracked(PyObject* container) { return _PyObject_GC_IS_TRACKED(container); }
#endif

// o's attribute as stored on it, read only when o's type defines nothing of the name, so that
// no code runs; empty otherwise or when o has none.
ve::Ref stored_field(PyObject* o, PyObject* name) {
  ve::Ref found;
  if (_PyType_Lookup(Py_TYPE(o), name)) return found;
  if (PyObject* v = _PyObject_GenericGetAttrWithDict(o, name, nullptr, 1)) found = ve::Ref::own(v);
  if (PyErr_Occurred()) ve::fail();
  return found;
}

bool registered_list_holds(PyObject* self, PyObject* t) {
  ve::Ref event_types = stored_field(self, NAME("_event_types"));
  if (!event_types || !PyDict_CheckExact(event_types)) return false;
  Py_ssize_t place = 0;
  PyObject *id, *event_type;  // borrowed: no code runs in this loop
  while (PyDict_Next(event_types, &place, &id, &event_type)) {
    ve::Ref checkers = stored_field(event_type, NAME("_checkers"));
    if (checkers && PyList_CheckExact(checkers) && tracked(checkers) && list_holds(checkers, t)) return true;
  }
  return false;
}

// The walked copy's value at the walk's entry, when that entry still has the walk's key.
PyObject* copied_value(PyObject* walked, Py_ssize_t& place, PyObject* key) {
  PyObject *k, *v;
  return PyDict_Next(walked, &place, &k, &v) && k == key ? v : nullptr;
}

// gc.get_referrers(t) lists more than the map and the walked copy.
bool held(PyObject* self, PyObject* timers, PyObject* walked, PyObject* copied, PyObject* t) {
  if (PyDict_CheckExact(timers) && ve::module_has(gc, NAME("get_referrers"), own_get_referrers)) {
    if (Py_REFCNT(t) <= 3) return false;
    if (copied == t && tracked(timers) && tracked(walked) && between_collections() && registered_list_holds(self, t))
      return true;
  }
  Py_ssize_t referrers = PyObject_Length(ve::call(ve::attr(gc, NAME("get_referrers")), t));
  if (referrers < 0) ve::fail();
  return referrers > 2;
}

ve::Ref clean_timers(PyObject* self, const ve::Args&) {
  ve::Ref walked = ve::call(dict_type, ve::attr(self, NAME("_timers")));
  Py_ssize_t place = 0;
  ve::for_each(walked, [&](PyObject* key) {
    ve::Ref timers = ve::attr(self, NAME("_timers"));
    ve::Ref t = ve::getitem(timers, key);
    if (held(self, timers, walked, copied_value(walked, place, key), t)) return;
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
  if (!phase_hook) watch_collections();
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
