// Module id_generator: counters that hand out ever-growing ids.
#include "support/support.hpp"

namespace {

ve::KeptModule self_module;  // this module, whose globals its code reads at call time

ve::Ref global(PyObject* name) { return self_module.global(name); }

ve::Ref get_id_abstract(PyObject*, const ve::Args&) {
  // With assertions enabled this raises AssertionError; otherwise execution falls through to
  // return None.
  ve::assert_that(false, "Method get_id() of class Event_id_generator is abstract and must be overriden!");
  return ve::Ref::none();
}

// The base's __init__ is fetched from the class global at call time, and both subclass
// initializers call it before setting their counter.
ve::Ref base_init(PyObject* self) { return ve::call(ve::attr(global(NAME("Id_generator")), NAME("__init__")), self); }

// Adds 1 to _last_used_id, stores it and returns it.
ve::Ref next_id(PyObject* self) {
  // Created once and kept for the whole process; it is shared by every call.
  static PyObject* const one = PyLong_FromLong(1);
  // Python addition is used, so the counter has no fixed-width overflow. A usual counter goes -1 →
  // 0 → 1.
  ve::Ref id = ve::add(ve::attr(self, NAME("_last_used_id")), one);
  ve::set_attr(self, NAME("_last_used_id"), id);
  return id;
}

ve::Ref pygame_init(PyObject* self, const ve::Args&) {
  base_init(self);
  // USEREVENT is read when the counter is made, so the first id is USEREVENT + 1.
  ve::set_attr(self, NAME("_last_used_id"), ve::attr(global(NAME("pygame")), NAME("USEREVENT")));
  return ve::Ref::none();
}

ve::Ref pygame_get_id(PyObject* self, const ve::Args&) {
  ve::Ref id = next_id(self);
  // With assertions disabled, ids past NUMEVENTS are returned with no check.
  if (!ve::assertions_enabled()) return id;
  ve::Ref numevents = ve::attr(global(NAME("pygame")), NAME("NUMEVENTS"));
  // An id equal to NUMEVENTS passes (<=). next_id has already stored the new value, so once one id
  // fails, every later one fails too.
  ve::assert_that(ve::compare(id, numevents, Py_LE), "Pygame event id overload!");
  return id;
}

ve::Ref usual_init(PyObject* self, const ve::Args&) {
  base_init(self);
  // Starting at -1 makes the first id handed out 0.
  ve::set_attr(self, NAME("_last_used_id"), ve::integer(-1));
  return ve::Ref::none();
}

ve::Ref usual_get_id(PyObject* self, const ve::Args&) { return next_id(self); }

}  // namespace

VE_MODULE(id_generator, "Counters that hand out ever-growing integer ids: plain ones and pygame user-event numbers.") {
  self_module.replace(module.get());  // kept: methods outlive a dropped module
  // pygame is stored as a module global and read through global() at call time.
  module.set("pygame", ve::import("pygame"));
  ve::Ref base = module.add_class(
      "Id_generator", "The base of the id counters: get_id hands out ids that only grow, never one twice.", nullptr,
      {ve::fn<get_id_abstract>("get_id",
                               "Return the next id; a subclass must override it.\n\n"
                               "Here it raises AssertionError (and returns None when assertions are disabled).")});
  // Both counters derive from Id_generator.
  ve::Ref bases = ve::tuple_of(base);
  module.add_class(
      "Pygame_event_id_generator",
      "A counter of pygame user-event type numbers: USEREVENT + 1, USEREVENT + 2, ... up to NUMEVENTS.", bases,
      {ve::fn<pygame_init>("__init__", "Make a counter whose first id is one above pygame's current USEREVENT."),
       ve::fn<pygame_get_id>("get_id",
                             "Return the next pygame event type number.\n\n"
                             "Past pygame's NUMEVENTS raise AssertionError; the counter has moved on all the\n"
                             "same, so every later call fails too. With assertions disabled the number is\n"
                             "returned unchecked.")});
  module.add_class("Usual_id_generator", "A counter of ids 0, 1, 2, ... without bound.", bases,
                   {ve::fn<usual_init>("__init__", "Make a counter whose first id is 0."),
                    ve::fn<usual_get_id>("get_id", "Return the next id.")});
}
