// Module timer: a condition that holds while one tick of its pygame timer is dispatched.
#include "support/support.hpp"

namespace {

ve::KeptModule self_module;  // this module, whose globals (the states among them) its code reads at call time
// The int 0, made once at the first module start-up and held for the process; it is also the
// object bound as TIMER_STATE_PAUSE and the delay that makes pygame stop a timer.
PyObject* zero;
// The int 1, held like zero; it is the object bound as TIMER_STATE_ACTIVE and the step added to
// _real_count.
PyObject* one;

// Each call reads the module's current binding, so a global rebound after import is the one the
// code uses.
ve::Ref global(PyObject* name) { return self_module.global(name); }

// The state constants are looked up by name at each use, so in_state and set_state never cache
// their values.
PyObject* pause_name() { return NAME("TIMER_STATE_PAUSE"); }
PyObject* active_name() { return NAME("TIMER_STATE_ACTIVE"); }
PyObject* finished_name() { return NAME("TIMER_STATE_FINISHED"); }

// The pool is fetched anew at each call, through event_id_pool.Event_id_pool.get_pygame_pool();
// init draws the timer's event type from it and finish gives it back.
ve::Ref pygame_pool() {
  ve::Ref pool_class = ve::attr(global(NAME("event_id_pool")), NAME("Event_id_pool"));
  return ve::call_method(pool_class, NAME("get_pygame_pool"));
}

// pygame.time.set_timer(self._pygame_event_id, <delay>): the delay is the field `delay`, or 0.
void set_timer(PyObject* self, PyObject* delay_field) {
  ve::Ref set_timer = ve::attr(ve::attr(global(NAME("pygame")), NAME("time")), NAME("set_timer"));
  ve::Ref id = ve::attr(self, NAME("_pygame_event_id"));
  // Without a field the delay is 0, which pygame.time.set_timer takes as stopping the timer for
  // that event type.
  ve::Ref delay = delay_field ? ve::attr(self, delay_field) : ve::Ref::borrow(zero);
  ve::call(set_timer, id, delay);
}

// self._state == <state>: the field first, then the module's constant.
bool in_state(PyObject* self, PyObject* state_name) {
  ve::Ref state = ve::attr(self, NAME("_state"));
  // The comparison is Python ==, so any value equal to the module's constant counts as that state.
  return ve::equal(state, global(state_name));
}

void set_state(PyObject* self, PyObject* state_name) { ve::set_attr(self, NAME("_state"), global(state_name)); }

ve::Ref init(PyObject* self, const ve::Args& a) {
  // The base class's __init__ runs first, before any of the timer's own fields exist.
  ve::call(ve::attr(ve::attr(global(NAME("condition_checker")), NAME("Condition_checker")), NAME("__init__")), self);
  // The checks run only when assertions are enabled; otherwise delay and count are stored as
  // given.
  if (ve::assertions_enabled()) {
    ve::assert_that(ve::compare(a[0], zero, Py_GT), "Timer delay must be greater than 0");
    ve::assert_that(ve::compare(a[1], zero, Py_GE), "Timer count must be 0 or greater");
  }
  // The event type is drawn before start can run, so the failure path below has an id for finish
  // to give back.
  ve::set_attr(self, NAME("_pygame_event_id"), ve::call_method(pygame_pool(), NAME("get_id")));
  ve::set_attr(self, NAME("delay"), a[0]);
  ve::set_attr(self, NAME("count"), a[1]);
  ve::set_attr(self, NAME("_real_count"), zero);
  set_state(self, pause_name());
  ve::set_attr(self, NAME("_active_is_on"), Py_False);
  try {
    // When start fails, its own rollback leaves the state paused, so finish skips set_timer, marks
    // the timer finished and frees the id.
    if (ve::truth(a[2])) ve::call_method(self, NAME("start"));
  } catch (const ve::PyErrorSet&) {
    // A timer that could not start (a delay pygame refuses) is never used: its id goes back.
    ve::undo_keeping_error([&] { ve::call_method(self, NAME("finish")); });
    // The error from start, not anything from finish, reaches the caller.
    throw;
  }
  return ve::Ref::none();
}

ve::Ref start(PyObject* self, const ve::Args&) {
  if (ve::assertions_enabled()) ve::assert_that(!in_state(self, finished_name()), "Finished timer can't be started!");
  if (in_state(self, active_name())) return ve::Ref::none();  // keeps the running timer's rhythm
  // The previous state is kept so that a delay pygame refuses can put it back.
  ve::Ref was = ve::attr(self, NAME("_state"));
  // The state turns active before pygame is asked to run the timer, and goes back only if that
  // call raises.
  set_state(self, active_name());
  try {
    set_timer(self, NAME("delay"));
  } catch (const ve::PyErrorSet&) {
    ve::undo_keeping_error([&] { ve::set_attr(self, NAME("_state"), was); });  // pygame runs no timer
    throw;
  }
  return ve::Ref::none();
}

ve::Ref pause(PyObject* self, const ve::Args&) {
  if (ve::assertions_enabled()) ve::assert_that(!in_state(self, finished_name()), "Finished timer can't be paused!");
  // Pausing a paused timer does nothing, and pygame is not called.
  if (in_state(self, pause_name())) return ve::Ref::none();
  set_state(self, pause_name());
  // Ticks already queued still reach on(), which ignores them because the state is now paused.
  set_timer(self, nullptr);
  return ve::Ref::none();
}

ve::Ref finish(PyObject* self, const ve::Args&) {
  if (in_state(self, finished_name())) return ve::Ref::none();  // the number goes back only once
  // Only an active timer has a pygame timer running; a paused one has none to stop.
  if (in_state(self, active_name())) set_timer(self, nullptr);
  // The state turns finished before the id is freed, so if free_id raises, a later finish returns
  // early and the id is not given back twice.
  set_state(self, finished_name());
  ve::Method free_id(pygame_pool(), NAME("free_id"));
  free_id(ve::attr(self, NAME("_pygame_event_id")));
  return ve::Ref::none();
}

ve::Ref on(PyObject* self, const ve::Args&) {
  if (in_state(self, finished_name()) || in_state(self, pause_name())) {
    ve::set_attr(self, NAME("_active_is_on"), Py_False);  // a tick queued before a pause or finish
    return ve::Ref::none();
  }
  // Only ticks that arrive while active are counted, by Python addition on the stored value.
  ve::set_attr(self, NAME("_real_count"), ve::add(ve::attr(self, NAME("_real_count")), one));
  ve::set_attr(self, NAME("_active_is_on"), Py_True);
  return ve::Ref::none();
}

ve::Ref off(PyObject* self, const ve::Args&) {
  ve::set_attr(self, NAME("_active_is_on"), Py_False);
  ve::Ref count = ve::attr(self, NAME("count"));
  // A count of 0 never finishes; with count 3, the off() after the third counted tick sees
  // _real_count 3 >= 3 and finishes the timer.
  if (ve::compare(count, zero, Py_NE) && ve::compare(ve::attr(self, NAME("_real_count")), count, Py_GE))
    ve::call_method(self, NAME("finish"));
  return ve::Ref::none();
}

ve::Ref get_state(PyObject* self, const ve::Args&) { return ve::attr(self, NAME("_state")); }

ve::Ref get_pygame_event_id(PyObject* self, const ve::Args&) { return ve::attr(self, NAME("_pygame_event_id")); }

// True only between an on() that counted a tick and the next off().
ve::Ref confirms(PyObject* self, const ve::Args&) { return ve::attr(self, NAME("_active_is_on")); }

}  // namespace

VE_MODULE(timer,
          "Timers: conditions that hold while one tick of their pygame timer is being processed.\n\n"
          "A timer's state is TIMER_STATE_PAUSE (0), TIMER_STATE_ACTIVE (1) or TIMER_STATE_FINISHED (2).") {
  self_module.replace(module.get());  // kept: methods outlive a dropped module
  module.set("pygame", ve::import("pygame"));
  // The sibling modules become globals that init and pygame_pool read by name.
  for (const char* name : {"condition_checker", "event_id_pool"}) module.set(name, ve::sibling(name));
  if (!zero) zero = ve::integer(0).release();  // kept for the process, made once
  if (!one) one = ve::integer(1).release();
  module.set("TIMER_STATE_PAUSE", zero);
  module.set("TIMER_STATE_ACTIVE", one);
  module.set("TIMER_STATE_FINISHED", ve::integer(2));
  // The base class comes from the global just bound, so Timer derives from
  // condition_checker.Condition_checker.
  ve::Ref base = ve::attr(ve::attr(module.get(), "condition_checker"), "Condition_checker");
  ve::Ref bases = ve::tuple_of(base);
  module.add_class(
      "Timer",
      "A condition driven by a pygame timer, which posts an event of the timer's own type every delay ms.\n\n"
      "Its event type comes from the pygame id pool. The event generator switches the timer on while it\n"
      "processes one of its ticks, so confirms() is true only then. With a count above 0 the timer\n"
      "finishes itself after that many counted ticks: its pygame timer stops and its event type goes back\n"
      "to the pool.",
      bases,
      {ve::fn<init>("__init__", {"delay", "count", "start"},
                    "Make a paused timer that ticks every delay milliseconds and finishes after count ticks\n"
                    "(0: never); start it at once when start is true.\n\n"
                    "Raises AssertionError when delay is not above 0 or count is below 0."),
       ve::fn<start>("start",
                     "Start the pygame timer; a running one keeps its rhythm.\n\n"
                     "Raises AssertionError on a finished timer."),
       ve::fn<pause>("pause",
                     "Stop the pygame timer until start(); ticks that arrive meanwhile are not counted.\n\n"
                     "Raises AssertionError on a finished timer."),
       ve::fn<finish>("finish",
                      "Stop the pygame timer for good and give its event type back to the pygame id pool;\n"
                      "a finished timer stays as it is."),
       ve::fn<on>("on",
                  "Count the tick being processed and hold until off(); a paused or finished timer\n"
                  "neither counts nor holds."),
       ve::fn<off>("off", "Stop holding, and finish the timer once it has counted count ticks (count above 0)."),
       ve::fn<get_state>("get_state",
                         "Return the timer's state: TIMER_STATE_PAUSE, TIMER_STATE_ACTIVE or TIMER_STATE_FINISHED."),
       ve::fn<get_pygame_event_id>("get_pygame_event_id", "Return the pygame event type of the timer's ticks."),
       ve::fn<confirms>("confirms", "Return True while one of the timer's counted ticks is processed, else False.")});
}
