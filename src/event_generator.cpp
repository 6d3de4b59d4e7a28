// Module event_generator: the registered notifications, their timers, and the frame pass
// that turns queued input and timer ticks into events.
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "support/support.hpp"

namespace {

// The module, for its names read at call time as its Python code reads its globals (a test
// may replace `gc`, `pygame` or a sibling on it).
ve::KeptModule this_module;
PyObject* zero;
PyObject* const dict_type = reinterpret_cast<PyObject*>(&PyDict_Type);

ve::Ref global(PyObject* name) { return this_module.global(name); }

ve::Ref generator_init(PyObject* self, const ve::Args& a) {
  ve::set_attr(self, NAME("message_broker"), a[0]);
  ve::set_attr(self, NAME("_event_types"), ve::Ref::own(PyDict_New()));
  ve::set_attr(self, NAME("_timers"), ve::Ref::own(PyDict_New()));
  return ve::Ref::none();
}

// ---- notifications and timers ----

// condition_checker.<checker_class>(list(values)), appended, unless values is None.
void add_checker(PyObject* conditions, PyObject* checker_class, PyObject* values) {
  if (!values || values == Py_None) return;
  ve::Ref make = ve::attr(global(NAME("condition_checker")), checker_class);
  ve::Ref copy = ve::Ref::own(PySequence_List(values));
  ve::append(conditions, ve::call(make, copy));
}

// The timers that a registration put into the map: every entry that differs from the map as it
// was before (a new key, or a finished timer's reused id now holding a new timer).
std::vector<std::pair<ve::Ref, ve::Ref>> timers_added(PyObject* timers, PyObject* before) {
  std::vector<std::pair<ve::Ref, ve::Ref>> now;
  Py_ssize_t place = 0;
  PyObject *key, *value;
  while (PyDict_Next(timers, &place, &key, &value)) now.emplace_back(ve::Ref::borrow(key), ve::Ref::borrow(value));
  std::vector<std::pair<ve::Ref, ve::Ref>> added;
  for (auto& [key, timer] : now) {
    ve::Ref was = ve::entry(before, key);
    if (was.get() != timer.get()) added.emplace_back(std::move(key), std::move(timer));
  }
  return added;
}

// A registration that failed after its timer was made gives the timer up: its map entry goes back
// to what it was, and the timer is finished, so that pygame stops it and its id goes back to the
// pool. A running timer that the registration found and shared is none of these.
void give_up_timers(PyObject* timers, PyObject* before) {
  for (auto& [key, timer] : timers_added(timers, before)) {
    if (ve::Ref was = ve::entry(before, key))
      ve::setitem(timers, key, was);
    else if (PyDict_DelItem(timers, key) != 0)
      ve::clear_lookup_error();  // gone already
    ve::call_method(timer, NAME("finish"));
  }
}

ve::Ref add_notification(PyObject* self, const ve::Args& a) {
  ve::Ref conditions = ve::Ref::own(PyList_New(0));
  if (a[3] && a[3] != Py_None) {
    ve::Ref make = ve::attr(global(NAME("condition_checker")), NAME("Condition_checker_pygame_event"));
    ve::Ref filter = ve::call(dict_type, a[3]);
    ve::append(conditions, ve::call(make, filter));
  }
  if (a[0] && a[0] != Py_None)
    ve::append(conditions, ve::call_method(self, NAME("_get_timer"), a[0], a.get(1, zero), a.get(2, Py_False)));
  add_checker(conditions, NAME("Condition_checker_pressed_keys"), a[4]);
  add_checker(conditions, NAME("Condition_checker_pressed_control_keys"), a[5]);
  add_checker(conditions, NAME("Condition_checker_mouse_buttons_pressed"), a[6]);
  ve::Ref event_type = ve::call(ve::attr(global(NAME("event")), NAME("ConditionalEventType")), conditions);
  ve::Ref id = ve::attr(event_type, NAME("id"));
  ve::Ref event_types = ve::attr(self, NAME("_event_types"));
  if (ve::assertions_enabled())
    ve::assert_that(!ve::check(PySequence_Contains(event_types, id)), "Id of EventType must be unique!");
  ve::setitem(event_types, id, event_type);
  return id;
}

// The pygame pool's list of ids given back, which hands them out again oldest first.
ve::Ref ids_given_back() {
  ve::Ref pool_class = ve::attr(global(NAME("event_id_pool")), NAME("Event_id_pool"));
  return ve::attr(ve::call_method(pool_class, NAME("get_pygame_pool")), NAME("_free_ids"));
}

// The ids that the finished timers gave back wait where they waited before the call: at the
// front, not behind the others.
void keep_order(PyObject* given_back, PyObject* order) {
  if (PyList_GET_SIZE(given_back) != PyList_GET_SIZE(order)) return;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(given_back); ++i) {
    ve::Ref id = ve::Ref::borrow(PyList_GET_ITEM(given_back, i));
    if (!ve::check(PySequence_Contains(order, id))) return;
    if (PyList_GET_SIZE(given_back) != PyList_GET_SIZE(order)) return;  // the comparison ran code
  }
  ve::check(PyList_SetSlice(given_back, 0, PyList_GET_SIZE(given_back), order));
}

// A registration either stands or leaves the generator, the id pools and pygame's timers as they were.
ve::Ref start_event_notification(PyObject* self, const ve::Args& a) {
  ve::Ref timers, before, given_back, order;
  if (a[0] && a[0] != Py_None) {
    timers = ve::attr(self, NAME("_timers"));
    if (PyDict_Check(timers)) {
      before = ve::Ref::own(PyDict_Copy(timers));
      given_back = ids_given_back();
      if (PyList_CheckExact(given_back)) order = ve::Ref::own(PyList_GetSlice(given_back, 0, PY_SSIZE_T_MAX));
    }
  }
  try {
    return add_notification(self, a);
  } catch (const ve::PyErrorSet&) {
    if (before)
      ve::undo_keeping_error([&] {
        give_up_timers(timers, before);
        if (order) keep_order(given_back, order);
      });
    throw;
  }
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
  ve::Ref made = ve::call(ve::attr(global(NAME("timer")), NAME("Timer")), delay, count, Py_True);
  // self._timers[made.get_pygame_event_id()] = made: the map is read before its key is made.
  ve::Ref timers = ve::attr(self, NAME("_timers"));
  ve::Ref key = ve::call_method(made, NAME("get_pygame_event_id"));
  ve::setitem(timers, key, made);
  return made;
}

// t.get_state() == timer.TIMER_STATE_ACTIVE
bool running(PyObject* t) {
  ve::Ref state = ve::call_method(t, NAME("get_state"));
  return ve::equal(state, ve::attr(global(NAME("timer")), NAME("TIMER_STATE_ACTIVE")));
}

// The first running timer of this delay and count, or nothing.
ve::Ref running_timer(PyObject* self, PyObject* delay, PyObject* count) {
  ve::Ref found;
  ve::any_of(ve::call_method(ve::attr(self, NAME("_timers")), NAME("values")), [&](PyObject* t) {
    if (!ve::equal(ve::attr(t, NAME("delay")), delay) || !ve::equal(ve::attr(t, NAME("count")), count) ||
        !running(t))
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
// not containers. A reference count counts every holder. So, when the callee found is the
// collector's own function, and with t just taken from the map:
// - a count that shows no holder beyond the map, the walked copy and our own reference means
//   two referrers at most: dropped;
// - the map, the walked copy and the condition list of an event type that the generator holds
//   are three: kept. Frozen ones count here: after gc.freeze() the collector's count would
//   finish the timers of live notifications. While a collection runs they may be garbage, so
//   the collector's answer stands.
// Everything between is asked of the collector. Both answers are reached without running any
// code, after the last lookup that may run some, so every borrowed pointer in them stays valid
// and every fact they check still holds when the answer is given.

// f is the collector's own function `name`, wherever it was found: a built-in of the gc
// module's own definition, not a replacement put on gc before or after this module was loaded.
bool collector_function(PyObject* f, const char* name) {
  if (!PyCFunction_Check(f)) return false;
  PyObject* owner = PyCFunction_GET_SELF(f);
  PyModuleDef* def = owner && PyModule_Check(owner) ? PyModule_GetDef(owner) : nullptr;
  if (!def || !def->m_name || std::strcmp(def->m_name, "gc") != 0) return false;
  for (PyMethodDef* m = def->m_methods; m && m->ml_name; ++m)
    if (std::strcmp(m->ml_name, name) == 0) return m->ml_meth == PyCFunction_GET_FUNCTION(f);
  return false;
}

// Whether a collection is under way, told by a hook in the collector's callbacks. gc.callbacks
// may be bound to a list of the program's own, which the collector never calls, so the hook is
// trusted only once it has run in a collection that the collector's own count shows.
struct Watch {
  PyObject* callbacks = nullptr;  // the list the hook went into, kept for the process
  PyObject* hook = nullptr;
  PyObject* get_stats = nullptr;  // the collector's own gc.get_stats
  long long count_at_start = -1;
  bool seen = false;        // the hook has run in a collection of the collector's
  bool collecting = false;  // between its "start" and "stop"
} watch;

// The collections the collector has made, by its own count; -1 where its answer has another shape.
long long collections_made() {
  ve::Ref stats = ve::call(watch.get_stats);
  if (!PyList_CheckExact(stats)) return -1;
  long long total = 0;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(stats.get()); ++i) {
    PyObject* generation = PyList_GET_ITEM(stats.get(), i);
    PyObject* count = PyDict_CheckExact(generation) ? PyDict_GetItemWithError(generation, NAME("collections")) : nullptr;
    if (PyErr_Occurred()) ve::fail();
    if (!count || !PyLong_CheckExact(count)) return -1;
    total += ve::as_longlong(count);
  }
  return total;
}

// One collection between "start" and "stop", by the collector's count: the hook is its own.
void check_collection(bool start) {
  long long made = collections_made();
  if (start)
    watch.count_at_start = made;
  else
    watch.seen = made >= 0 && watch.count_at_start >= 0 && made == watch.count_at_start + 1;
}

PyObject* note_phase(PyObject*, PyObject* const* args, Py_ssize_t nargs) noexcept {
  return ve::guard([&] {
    if (nargs > 0) {
      watch.collecting = PyUnicode_Check(args[0]) && PyUnicode_CompareWithASCIIString(args[0], "start") == 0;
      if (!watch.seen) check_collection(watch.collecting);
    }
    return ve::Ref::none();
  });
}

// Puts the hook into gc.callbacks once per process. Where that is no list, or gc.get_stats is not
// the collector's, nothing is put in and the collector is asked about every timer.
void watch_collections(PyObject* gc) {
  static PyMethodDef def = {"_note_collection_phase",
                            reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(note_phase)), METH_FASTCALL,
                            nullptr};
  if (watch.hook) return;
  ve::Ref callbacks = ve::module_entry(gc, NAME("callbacks"));
  ve::Ref get_stats = ve::module_entry(gc, NAME("get_stats"));
  if (!callbacks || !PyList_CheckExact(callbacks) || !get_stats || !collector_function(get_stats, "get_stats")) return;
  ve::Ref hook = ve::Ref::own(PyCFunction_NewEx(&def, nullptr, nullptr));
  ve::append(callbacks, hook);
  watch.get_stats = get_stats.release();
  watch.callbacks = callbacks.release();
  watch.hook = hook.release();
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

bool dict_holds(PyObject* dict, PyObject* o) {
  Py_ssize_t place = 0;
  PyObject *key, *value;
  while (PyDict_Next(dict, &place, &key, &value))
    if (value == o) return true;
  return false;
}

// No collection under way, as far as our hook, seen at work and still in place, tells; the
// interpreter's last collections, while it shuts down, run without hooks.
bool between_collections() {
  return watch.seen && !watch.collecting && !finalizing() && list_holds(watch.callbacks, watch.hook);
}

#if PY_VERSION_HEX >= 0x03090000
bool tracked(PyObject* container) { return PyObject_GC_IsTracked(container); }
#else
bool tracked(PyObject* container) { return _PyObject_GC_IS_TRACKED(container); }
#endif

// What an object holds, as the collector's own walk visits it: no lookup, so no code runs, and
// the borrowed pointers stay valid while the caller runs none either.
struct Holdings {
  std::vector<PyObject*> found;
  int depth;  // how many dicts deep what an object holds is seen through to their values

  // o, or, where o is a dict and the depth allows, what its values are seen to hold.
  void see(PyObject* o, int dicts_left) {
    if (!PyDict_CheckExact(o) || dicts_left == 0) {
      found.push_back(o);
      return;
    }
    Py_ssize_t place = 0;
    PyObject *key, *value;
    while (PyDict_Next(o, &place, &key, &value)) see(value, dicts_left - 1);
  }

  // Stops the walk where the list cannot grow: no C++ exception may pass through the host's code.
  static int visit(PyObject* o, void* self) noexcept {
    auto* h = static_cast<Holdings*>(self);
    try {
      if (o) h->see(o, h->depth);
      return 0;
    } catch (const std::bad_alloc&) {
      return -1;
    }
  }

  // The objects o holds, seen through its instance dict (where the host keeps one) and the maps
  // among its fields; replaces what was found before.
  const std::vector<PyObject*>& of(PyObject* o) {
    found.clear();
    traverseproc traverse = PyObject_IS_GC(o) ? Py_TYPE(o)->tp_traverse : nullptr;
    if (traverse && traverse(o, visit, this) != 0) throw std::bad_alloc();
    return found;
  }
};

// A tracked condition list that holds t, of an object with attributes of its own that one of the
// generator's maps holds (a registered event type): seen without reading any attribute, so a
// property, a class's or an instance's dict runs nothing.
bool condition_list_holds(PyObject* self, PyObject* t) {
  Holdings entries{{}, 2}, fields{{}, 1};
  for (PyObject* entry : entries.of(self)) {
    if (PyType_Check(entry) || !Py_TYPE(entry)->tp_dictoffset) continue;
    for (PyObject* field : fields.of(entry))
      if (PyList_CheckExact(field) && tracked(field) && list_holds(field, t)) return true;
  }
  return false;
}

// Three referrers that gc.get_referrers(t) would list: the map, which outlives our reference to
// it; the walked copy, at this key's entry; a registered event type's condition list.
bool seen_held(PyObject* self, PyObject* timers, PyObject* walked, Py_ssize_t entry, PyObject* key, PyObject* t) {
  PyObject *copied_key, *copied;
  if (!between_collections() || !tracked(walked) || !PyDict_Next(walked, &entry, &copied_key, &copied) ||
      copied_key != key || copied != t)
    return false;
  return PyDict_CheckExact(timers) && timers != walked && tracked(timers) && Py_REFCNT(timers) > 1 &&
         dict_holds(timers, t) && condition_list_holds(self, t);
}

// len(gc.get_referrers(t)) > 2, with `gc` and its function read as the Python code reads them.
bool held(PyObject* self, PyObject* timers, PyObject* walked, Py_ssize_t entry, PyObject* key, PyObject* t) {
  ve::Ref get_referrers = ve::attr(global(NAME("gc")), NAME("get_referrers"));
  if (collector_function(get_referrers, "get_referrers")) {
    if (Py_REFCNT(t) <= 3) return false;
    if (seen_held(self, timers, walked, entry, key, t)) return true;
  }
  Py_ssize_t referrers = PyObject_Length(ve::call(get_referrers, t));
  if (referrers < 0) ve::fail();
  return referrers > 2;
}

ve::Ref clean_timers(PyObject* self, const ve::Args&) {
  ve::Ref walked = ve::call(dict_type, ve::attr(self, NAME("_timers")));
  Py_ssize_t next = 0;  // the walk's place in the copy, for a look at its entry that runs no code
  ve::for_each(walked, [&](PyObject* key) {
    Py_ssize_t entry = next;
    PyObject *k, *v;
    PyDict_Next(walked, &next, &k, &v);
    ve::Ref timers = ve::attr(self, NAME("_timers"));
    ve::Ref t = ve::getitem(timers, key);
    if (held(self, timers, walked, entry, key, t)) return;
    ve::check(PyObject_DelItem(ve::attr(self, NAME("_timers")), key));
    ve::call_method(t, NAME("finish"));
  });
  return ve::Ref::none();
}

// ---- the frame pass ----

// Asks every event type of the frame's copy and hands the events of those that hold to the
// broker, which is read anew for each: a callback may replace it.
void ask_event_types(PyObject* self, PyObject* event_types) {
  ve::for_each(ve::call_method(event_types, NAME("values")), [&](PyObject* event_type) {
    if (!ve::truth(ve::call_method(event_type, NAME("confirms")))) return;
    ve::Ref made = ve::call_method(event_type, NAME("make_event"));
    ve::call_method(ve::attr(self, NAME("message_broker")), NAME("notify"), made);
  });
}

void switch_timer_on(PyObject* self, PyObject* type) {
  ve::Ref timers = ve::attr(self, NAME("_timers"));
  if (ve::check(PySequence_Contains(timers, type))) ve::call_method(ve::getitem(timers, type), NAME("on"));
}

// off() of every timer of the current map, in key order, each through `off`.
template <class Off>
void switch_timers_off(PyObject* self, Off&& off) {
  ve::Ref timers = ve::attr(self, NAME("_timers"));
  ve::for_each(timers, [&](PyObject* key) { off(ve::getitem(timers, key)); });
}

void switch_off(PyObject* t) { ve::call_method(t, NAME("off")); }

void set_active_pygame_event(PyObject* pygame_event) {
  ve::call(ve::attr(global(NAME("environ_data")), NAME("set_active_pygame_event")), pygame_event);
}

// One queued event: the six listed types and the ticks of every timer id ever handed out
// are dispatched; anything else leaves the snapshot alone.
void dispatch(PyObject* self, PyObject* pygame_event, PyObject* pool, PyObject* event_types) {
  ve::Ref type = ve::attr(pygame_event, NAME("type"));
  ve::Ref listed_types = global(NAME("PYGAME_EVENT_TYPES_TO_PROCESS"));
  bool listed = ve::check(PySequence_Contains(listed_types, type));
  if (!listed && !ve::truth(ve::call_method(pool, NAME("is_id_used_free_or_busy"), type))) return;
  ve::call(ve::attr(global(NAME("environ_data")), NAME("update_data")));
  set_active_pygame_event(listed ? pygame_event : Py_None);
  switch_timer_on(self, type);
  ask_event_types(self, event_types);
  switch_timers_off(self, switch_off);
  set_active_pygame_event(Py_None);
}

// ---- events a pass left when an exception left it ----
//
// They wait in the generator's own dict, under a private name, for the next call; only a pass
// that raised puts them there, so an ordinary pass pays one lookup that misses.

PyObject* left_name() { return NAME("_pending_events"); }

ve::Ref own_dict(PyObject* self) { return ve::Ref::own(PyObject_GenericGetDict(self, nullptr)); }

// dict[name], owned; empty where the dict has no such entry.
ve::Ref left_in(PyObject* dict) {
  PyObject* found = PyDict_GetItemWithError(dict, left_name());
  if (!found && PyErr_Occurred()) ve::fail();
  return ve::Ref::borrow(found);
}

// What an earlier pass left, taken out of the dict as a list of its own; empty where nothing was.
ve::Ref take_left(PyObject* self) {
  ve::Ref dict = own_dict(self);
  ve::Ref left = left_in(dict);
  if (!left) return left;
  ve::check(PyDict_DelItem(dict, left_name()));
  return PyList_CheckExact(left.get()) ? std::move(left) : ve::Ref::own(PySequence_List(left));
}

// list.extend(items)
void append_all(PyObject* list, PyObject* items) {
  ve::check(PyList_SetSlice(list, PyList_GET_SIZE(list), PY_SSIZE_T_MAX, items));
}

// Events not yet begun go before any that a call nested in the pass kept meanwhile: the nested
// call took its events from the queue after this pass took its own.
void keep_left(PyObject* self, PyObject* events, Py_ssize_t begun) {
  Py_ssize_t taken = PyList_GET_SIZE(events);
  if (begun >= taken) return;
  ve::Ref left = ve::Ref::own(PyList_GetSlice(events, begun, taken));
  ve::Ref dict = own_dict(self);
  if (ve::Ref nested = left_in(dict)) append_all(left, nested);
  ve::check(PyDict_SetItem(dict, left_name(), left));
}

// One step of the clean-up after a failed pass. Its own error goes where the host reports an
// error that nothing can raise (sys.unraisablehook): raised, it would hide the one that left the pass.
template <class Step>
void reporting(PyObject* self, Step&& step) noexcept {
  PyObject* done = ve::guard([&] {
    step();
    return ve::Ref::none();
  });
  if (done)
    Py_DECREF(done);
  else
    PyErr_WriteUnraisable(self);
}

// ---- one call's pass ----

struct Pass {
  PyObject* self;
  ve::Ref events;        // an exact list: the events taken, an earlier pass's left first
  Py_ssize_t begun = 0;  // how many of them have been begun

  void run(PyObject* generate_events) {
    events = take_left(self);
    ve::Ref queued = ve::call(ve::attr(ve::attr(global(NAME("pygame")), NAME("event")), NAME("get")));
    ve::Ref fresh = PyList_CheckExact(queued.get()) ? std::move(queued) : ve::Ref::own(PySequence_List(queued));
    if (!events)
      events = std::move(fresh);
    else
      append_all(events, fresh);
    if (!ve::truth(generate_events)) return;
    ve::Ref pool =
        ve::call_method(ve::attr(global(NAME("event_id_pool")), NAME("Event_id_pool")), NAME("get_pygame_pool"));
    // The registry as the frame began: notifications started or stopped by callbacks count
    // from the next frame on.
    ve::Ref event_types = ve::call(dict_type, ve::attr(self, NAME("_event_types")));
    // Begun before it runs: an event whose dispatch raised is not dispatched again.
    while (begun < PyList_GET_SIZE(events.get())) {
      ve::Ref pygame_event = ve::Ref::borrow(PyList_GET_ITEM(events.get(), begun++));
      dispatch(self, pygame_event, pool, event_types);
    }
    ask_event_types(self, event_types);
  }

  // After an exception left the pass: no event active and every timer off, as after a normal
  // end, and the events not begun kept for the next call. The exception in flight stays as it was.
  void leave() noexcept {
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);
    reporting(self, [&] { set_active_pygame_event(Py_None); });
    reporting(self, [&] {
      switch_timers_off(self, [&](PyObject* t) { reporting(self, [&] { switch_off(t); }); });
    });
    if (events) reporting(self, [&] { keep_left(self, events, begun); });
    PyErr_Restore(type, value, trace);
  }
};

ve::Ref process_events(PyObject* self, const ve::Args& a) {
  Pass pass{self};
  try {
    pass.run(a.get(0, Py_True));
  } catch (...) {
    pass.leave();
    throw;
  }
  return ve::Ref::none();
}

ve::Ref dispatched_types(PyObject* pygame) {
  ve::Ref types = ve::Ref::own(PyList_New(0));
  for (const char* name : {"KEYDOWN", "KEYUP", "MOUSEMOTION", "MOUSEBUTTONDOWN", "MOUSEBUTTONUP", "QUIT"})
    ve::append(types, ve::attr(pygame, name));
  return types;
}

}  // namespace

VE_MODULE(event_generator,
          "The event generator: the registered notifications, their timers, and the frame step that turns the\n"
          "queued input and timer ticks into events.\n\n"
          "PYGAME_EVENT_TYPES_TO_PROCESS lists the pygame event types that a frame processes besides the timer\n"
          "ticks. Importing this module initialises pygame (pygame.init()).") {
  if (!zero) zero = ve::integer(0).release();
  ve::Ref pygame = ve::import("pygame");
  module.set("pygame", pygame);
  ve::Ref gc = ve::import("gc");
  module.set("gc", gc);
  watch_collections(gc);
  for (const char* sibling : {"condition_checker", "event_id_pool", "environ_data", "event", "timer"})
    module.set(sibling, ve::sibling(sibling));
  module.set("PYGAME_EVENT_TYPES_TO_PROCESS", dispatched_types(pygame));
  ve::call(ve::attr(pygame, NAME("init")));
  module.add_class(
      "Event_generator",
      "The registry of event notifications and their timers, and the frame step that fires them.\n\n"
      "Register a notification with start_event_notification, subscribe callbacks on the message broker for\n"
      "the id it returns, and call process_events once per frame (App.do_frame does).",
      nullptr,
      {ve::fn<generator_init>("__init__", {"message_broker"},
                              "Make a generator without notifications that hands its events to message_broker."),
       ve::fn<start_event_notification>(
           "start_event_notification",
           {"delay=None", "count=0", "force_new=False", "event_filter=None", "key_codes=None", "control_keys=None",
            "mouse_buttons=None"},
           "Register a notification that fires while all of its given conditions hold together; return its\n"
           "event-type id, the id to subscribe callbacks for on the message broker.\n\n"
           "Each of these arguments that is not None adds a condition (an empty list or mapping too):\n"
           "- event_filter: a mapping (or a sequence of pairs) from attribute name of the pygame event being\n"
           "  processed to a required value or a collection of allowed values, such as\n"
           "  {\"type\": pygame.KEYDOWN, \"key\": [pygame.K_a, pygame.K_b]}. It holds only while a pygame event\n"
           "  of PYGAME_EVENT_TYPES_TO_PROCESS (KEYDOWN, KEYUP, MOUSEMOTION, MOUSEBUTTONDOWN, MOUSEBUTTONUP,\n"
           "  QUIT) matches; the events made then also carry that pygame event's attributes.\n"
           "- delay: a timer that ticks every delay milliseconds and holds while one of its ticks is processed.\n"
           "  With count above 0 it holds on its first count ticks only and then finishes; 0 means no limit.\n"
           "  A running timer of the same delay without a limit is shared, unless force_new is true or count\n"
           "  is not 0. count and force_new are read only with delay.\n"
           "- key_codes: pygame key codes (K_ values); holds while any of them is held.\n"
           "- control_keys: pygame KMOD_ values or masks; holds while any held modifier key shares a bit with\n"
           "  one of them.\n"
           "- mouse_buttons: button positions, 0 left, 1 middle, 2 right, 3 and 4 the extra buttons; holds\n"
           "  while any of them is held.\n"
           "Keys, modifier keys and mouse buttons are read from pygame's sampled input state\n"
           "(pygame.key.get_pressed(), get_mods(), pygame.mouse.get_pressed()) as each event is processed,\n"
           "not from the events themselves: a posted KEYDOWN event holds no key. A timer and an event filter\n"
           "never hold together (no pygame event is active during a tick). Notifications are asked once for\n"
           "each processed event and once more at the end of each frame, so one without conditions fires\n"
           "every time.\n\n"
           "Raises AssertionError when delay is not above 0 or count is below 0; nothing is registered then."),
       ve::fn<stop_event_notification>(
           "stop_event_notification", {"event_type_id"},
           "Stop the notification event_type_id and finish the timers that no notification holds any more.\n\n"
           "Its subscribers stay on the broker, and an id that is not registered is ignored. A frame under way\n"
           "still asks the stopped notification until it ends."),
       ve::fn<get_timer>("_get_timer", {"delay", "count", "force_new"},
                         "Return the timer for a notification: a running one of this delay and count when count\n"
                         "is 0 and force_new false, else a new one, started and kept in the generator's timers."),
       ve::fn<clean_timers>("_clean_timers",
                            "Finish and drop every timer of the generator that no live event type holds any more."),
       ve::fn<process_events>(
           "process_events", {"generate_events=True"},
           "Process one frame: take every queued pygame event and fire the notifications that hold.\n\n"
           "With generate_events false the taken events are only dropped. Otherwise each taken event whose\n"
           "type is in PYGAME_EVENT_TYPES_TO_PROCESS, or that is a timer's tick, is processed in queue order:\n"
           "the input state is sampled, the pygame event made the active one (a tick leaves none active) and\n"
           "the tick's timer switched on; every notification registered when the call began is asked, in\n"
           "registration order, and each one that holds hands an event to message_broker.notify; then every\n"
           "timer is switched off and the active event cleared. Other events are dropped. Last, even after\n"
           "an empty queue, every notification is asked once more, with no event active and the input state\n"
           "of the last processed event.\n\n"
           "An exception (from a callback, say) passes out at once; no event stays active, every timer is\n"
           "off, and the events not yet begun are kept for the next call.")});
  // Kept for the process: the class's methods read their names from the module that made it last.
  this_module.replace(module.get());
}
