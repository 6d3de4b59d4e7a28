// Module timer: a condition that holds while one tick of its pygame timer is dispatched.
#include "support/support.hpp"

namespace {

PyObject* pygame;
PyObject* event_id_pool;
PyObject* Condition_checker;
PyObject* state_pause;
PyObject* state_active;
PyObject* state_finished;
PyObject* zero;
PyObject* one;

ve::Ref pygame_pool() {
  return ve::call_method(ve::attr(event_id_pool, NAME("Event_id_pool")), NAME("get_pygame_pool"));
}

// pygame.time.set_timer(id, delay), looked up at call time.
void set_timer(PyObject* self, PyObject* delay) {
  ve::Ref set_timer = ve::attr(ve::attr(pygame, NAME("time")), NAME("set_timer"));
  ve::call(set_timer, ve::attr(self, NAME("_pygame_event_id")), delay);
}

bool in_state(PyObject* self, PyObject* state) { return ve::equal(ve::attr(self, NAME("_state")), state); }

void set_state(PyObject* self, PyObject* state) { ve::set_attr(self, NAME("_state"), state); }

ve::Ref init(PyObject* self, const ve::Args& a) {
  ve::call(ve::attr(Condition_checker, NAME("__init__")), self);
  if (ve::assertions_enabled()) {
    ve::assert_that(ve::compare(a[0], zero, Py_GT), "Timer delay must be greater than 0");
    ve::assert_that(ve::compare(a[1], zero, Py_GE), "Timer count must be 0 or greater");
  }
  ve::set_attr(self, NAME("_pygame_event_id"), ve::call_method(pygame_pool(), NAME("get_id")));
  ve::set_attr(self, NAME("delay"), a[0]);
  ve::set_attr(self, NAME("count"), a[1]);
  ve::set_attr(self, NAME("_real_count"), zero);
  set_state(self, state_pause);
  ve::set_attr(self, NAME("_active_is_on"), Py_False);
  if (ve::truth(a[2])) ve::call_method(self, NAME("start"));
  return ve::Ref::none();
}

ve::Ref start(PyObject* self, const ve::Args&) {
  if (ve::assertions_enabled()) ve::assert_that(!in_state(self, state_finished), "Finished timer can't be started!");
  if (in_state(self, state_active)) return ve::Ref::none();  // keeps the running timer's rhythm
  set_state(self, state_active);
  set_timer(self, ve::attr(self, NAME("delay")));
  return ve::Ref::none();
}

ve::Ref pause(PyObject* self, const ve::Args&) {
  if (ve::assertions_enabled()) ve::assert_that(!in_state(self, state_finished), "Finished timer can't be paused!");
  if (in_state(self, state_pause)) return ve::Ref::none();
  set_state(self, state_pause);
  set_timer(self, zero);
  return ve::Ref::none();
}

ve::Ref finish(PyObject* self, const ve::Args&) {
  if (in_state(self, state_finished)) return ve::Ref::none();  // the number goes back only once
  if (in_state(self, state_active)) set_timer(self, zero);
  set_state(self, state_finished);
  ve::call_method(pygame_pool(), NAME("free_id"), ve::attr(self, NAME("_pygame_event_id")));
  return ve::Ref::none();
}

ve::Ref on(PyObject* self, const ve::Args&) {
  if (in_state(self, state_finished) || in_state(self, state_pause)) {
    ve::set_attr(self, NAME("_active_is_on"), Py_False);  // a tick queued before a pause or finish
    return ve::Ref::none();
  }
  ve::set_attr(self, NAME("_real_count"), ve::add(ve::attr(self, NAME("_real_count")), one));
  ve::set_attr(self, NAME("_active_is_on"), Py_True);
  return ve::Ref::none();
}

ve::Ref off(PyObject* self, const ve::Args&) {
  ve::set_attr(self, NAME("_active_is_on"), Py_False);
  ve::Ref count = ve::attr(self, NAME("count"));
  if (ve::compare(count, zero, Py_NE) && ve::compare(ve::attr(self, NAME("_real_count")), count, Py_GE))
    ve::call_method(self, NAME("finish"));
  return ve::Ref::none();
}

ve::Ref get_state(PyObject* self, const ve::Args&) { return ve::attr(self, NAME("_state")); }

ve::Ref get_pygame_event_id(PyObject* self, const ve::Args&) { return ve::attr(self, NAME("_pygame_event_id")); }

ve::Ref confirms(PyObject* self, const ve::Args&) { return ve::attr(self, NAME("_active_is_on")); }

}  // namespace

VE_MODULE(timer) {
  pygame = ve::import("pygame").release();
  module.set("pygame", pygame);
  for (const char* name : {"condition_checker", "event_id_pool"}) module.set(name, ve::sibling(name));
  event_id_pool = ve::attr(module.get(), "event_id_pool").release();
  Condition_checker = ve::attr(ve::attr(module.get(), "condition_checker"), "Condition_checker").release();
  zero = ve::integer(0).release();
  one = ve::integer(1).release();
  state_pause = ve::integer(0).release();
  state_active = ve::integer(1).release();
  state_finished = ve::integer(2).release();
  module.set("TIMER_STATE_PAUSE", state_pause);
  module.set("TIMER_STATE_ACTIVE", state_active);
  module.set("TIMER_STATE_FINISHED", state_finished);
  ve::Ref bases = ve::tuple_of(Condition_checker);
  module.add_class("Timer", bases,
                   {ve::fn<init>("__init__", {"delay", "count", "start"}), ve::fn<start>("start"),
                    ve::fn<pause>("pause"), ve::fn<finish>("finish"), ve::fn<on>("on"), ve::fn<off>("off"),
                    ve::fn<get_state>("get_state"), ve::fn<get_pygame_event_id>("get_pygame_event_id"),
                    ve::fn<confirms>("confirms")});
}
