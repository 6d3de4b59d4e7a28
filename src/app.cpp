// Module app: the frame loop.
#include "support/support.hpp"

namespace {

ve::KeptModule self_module;  // this module, whose globals its code reads at call time

// Sets fps before anything else may read it, and _started to False so that start() runs its loop
// once per instance. The clock class is reached through the module's pygame at call time, so a
// pygame replaced on the module applies.
ve::Ref init(PyObject* self, const ve::Args& a) {
  ve::set_attr(self, NAME("fps"), ve::integer(60));
  ve::Ref clock = ve::attr(ve::attr(self_module.global(NAME("pygame")), NAME("time")), NAME("Clock"));
  ve::set_attr(self, NAME("_clock"), ve::call(clock));
  ve::set_attr(self, NAME("world"), a[0]);
  ve::set_attr(self, NAME("event_generator"), a[1]);
  ve::set_attr(self, NAME("_started"), Py_False);
  return ve::Ref::none();
}

ve::Ref get_fps(PyObject* self, const ve::Args&) { return ve::attr(self, NAME("fps")); }

ve::Ref set_fps(PyObject* self, const ve::Args& a) {
  ve::set_attr(self, NAME("fps"), a[0]);
  return ve::Ref::none();
}

// Delegates to the clock that init made, so it measures only the ticks that start() gives it;
// do_frame alone never ticks the clock.
ve::Ref get_real_fps(PyObject* self, const ve::Args&) {
  return ve::call_method(ve::attr(self, NAME("_clock")), NAME("get_fps"));
}

// generate_events defaults to True and is passed on as given. The world is updated only after
// _is_world_created answers true, so a world without a window is skipped while its events are
// still processed.
ve::Ref do_frame(PyObject* self, const ve::Args& a) {
  ve::call_method(ve::attr(self, NAME("event_generator")), NAME("process_events"), a.get(0, Py_True));
  // self.world is read again for the update: asking it may have run any code
  if (ve::truth(ve::call_method(ve::attr(self, NAME("world")), NAME("_is_world_created"))))
    ve::call_method(ve::attr(self, NAME("world")), NAME("update"));
  return ve::Ref::none();
}

// Leaves only by an exception. No Python code may run inside a frame, so a pending
// signal (Ctrl-C) is raised here once per frame, after the wait.
ve::Ref start(PyObject* self, const ve::Args& a) {
  // _started is never set back, so after the loop has left by an exception a second start() also
  // returns None at once.
  if (ve::truth(ve::attr(self, NAME("_started")))) return ve::Ref::none();
  ve::set_attr(self, NAME("_started"), Py_True);
  PyObject* on_tick = a.get(0, Py_None);
  for (;;) {
    // The tick method and fps are looked up on every pass, so a clock replaced on the instance, or
    // a set_fps() call, applies from the next frame.
    ve::Method tick(ve::attr(self, NAME("_clock")), NAME("tick"));
    tick(ve::attr(self, NAME("fps")));
    ve::check(PyErr_CheckSignals());
    // Called through the instance, so a do_frame overridden in a subclass runs here.
    ve::call_method(self, NAME("do_frame"));
    if (on_tick != Py_None) ve::call(on_tick);
  }
}

}  // namespace

VE_MODULE(app, "The application's frame loop: pacing, event processing and redrawing, frame after frame.") {
  self_module.replace(module.get());  // kept: methods outlive a dropped module
  // Stored on the module because init reads pygame from its globals at call time.
  module.set("pygame", ve::import("pygame"));
  module.add_class(
      "App",
      "The frame loop of a game on a world and an event generator.\n\n"
      "Each frame waits out the rest of the frame period (fps frames per second, 60 at first), has the\n"
      "event generator turn the window's input and timer ticks into events, redraws the world once its\n"
      "window exists, and calls the caller's on_tick.",
      nullptr,
      {ve::fn<init>("__init__", {"world", "event_generator"}, "Make a loop over a World and an Event_generator."),
       ve::fn<get_fps>("get_fps", "Return the frame rate the loop aims at."),
       ve::fn<set_fps>("set_fps", {"fps"}, "Aim at fps frames per second from the next frame on."),
       ve::fn<get_real_fps>("get_real_fps", "Return the frame rate measured over the recent frames."),
       ve::fn<do_frame>("do_frame", {"generate_events=True"},
                        "Run one frame without waiting: process the events (with generate_events false, only\n"
                        "drop the queued input), then redraw the world if its window exists."),
       ve::fn<start>("start", {"on_tick=None"},
                     "Run the frame loop, calling on_tick() after every frame when given.\n\n"
                     "The loop ends only by an exception (one raised by on_tick or a callback passes out).\n"
                     "When the loop was started before, return None at once.")});
}
