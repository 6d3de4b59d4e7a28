// Module event_id_pool: hands out integer ids and takes them back, reusing the oldest given back.
#include "support/support.hpp"

namespace {

ve::KeptModule self_module;  // this module, whose globals its code reads at call time

// Membership uses Python equality, so an id of 3.0 counts as the same id as 3; an error from the
// test is routed through ve::check.
bool contains(PyObject* container, PyObject* v) { return ve::check(PySequence_Contains(container, v)) != 0; }

ve::Ref init(PyObject* self, const ve::Args& a) {
  // Argument 0 picks which counter class to build, looked up among the module globals at call
  // time; it defaults to the usual counter.
  bool use_pygame = ve::truth(a.get(0, Py_False));
  PyObject* counter_class = use_pygame ? NAME("Pygame_event_id_generator") : NAME("Usual_id_generator");
  ve::set_attr(self, NAME("_generator"), ve::call(self_module.global(counter_class)));
  // _free_ids is a queue of given-back ids, oldest at the front; _busy_ids holds the ids currently
  // handed out, in handout order.
  ve::set_attr(self, NAME("_free_ids"), ve::Ref::own(PyList_New(0)));
  ve::set_attr(self, NAME("_busy_ids"), ve::Ref::own(PyList_New(0)));
  return ve::Ref::none();
}

ve::Ref get_id(PyObject* self, const ve::Args&) {
  ve::Ref free_ids = ve::attr(self, NAME("_free_ids"));
  // When the queue is empty, a fresh id is appended to it so that both paths leave through the
  // same pop below.
  if (!ve::truth(free_ids)) {  // the counter is asked only when no given-back id waits
    ve::Method append(free_ids, NAME("append"));
    append(ve::call_method(ve::attr(self, NAME("_generator")), NAME("get_id")));
  }
  // pop(0) takes from the front. For example, after free_id(5) then free_id(2), the next calls
  // return 5, then 2, then a fresh counter value.
  ve::Ref id = ve::call_method(free_ids, NAME("pop"), ve::integer(0));
  ve::Ref busy_ids = ve::attr(self, NAME("_busy_ids"));
  // The check only runs with assertions enabled. With assertions disabled, an id can sit in
  // _busy_ids twice.
  if (ve::assertions_enabled()) ve::assert_that(!contains(busy_ids, id), "Event id is already in use!");
  ve::call_method(busy_ids, NAME("append"), id);
  return id;
}

ve::Ref free_id(PyObject* self, const ve::Args& a) {
  ve::Ref kept = ve::Ref::own(PyList_New(0));
  // Rebuilds the busy list without any element equal to the id, so every copy goes. An id that was
  // never out leaves the list unchanged in content.
  ve::for_each(ve::attr(self, NAME("_busy_ids")), [&](PyObject* busy) {
    if (ve::compare(busy, a[0], Py_NE)) ve::append(kept, busy);
  });
  // A new list object replaces the attribute, so a list fetched from _busy_ids earlier no longer
  // reflects the pool.
  ve::set_attr(self, NAME("_busy_ids"), kept);
  ve::Ref free_ids = ve::attr(self, NAME("_free_ids"));
  // A repeated free is ignored, so the id keeps its earlier place in the queue.
  if (!contains(free_ids, a[0])) ve::call_method(free_ids, NAME("append"), a[0]);
  return ve::Ref::none();
}

ve::Ref is_id_used_free_or_busy(PyObject* self, const ve::Args& a) {
  // Short-circuits: if the id is already found among the free ids, the busy list is never
  // searched.
  return ve::Ref::boolean(contains(ve::attr(self, NAME("_free_ids")), a[0]) ||
                          contains(ve::attr(self, NAME("_busy_ids")), a[0]));
}

// The process-wide pool stored on the class under `slot`, built on first use.
ve::Ref shared_pool(PyObject* slot, bool use_pygame) {
  // The class is looked up at call time, so the pool is stored on whatever object the module
  // global names then.
  ve::Ref pool_class = self_module.global(NAME("Event_id_pool"));
  PyObject* pool = PyObject_GetAttr(pool_class, slot);
  if (pool) return ve::Ref::own(pool);
  // Only a missing attribute means "not built yet"; any other lookup error is raised to the
  // caller.
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) ve::fail();
  PyErr_Clear();
  // The bool is passed positionally as use_pygame to __init__.
  ve::Ref made = ve::call(pool_class, use_pygame ? Py_True : Py_False);
  // Stored on the class, so every later call returns this same object.
  ve::set_attr(pool_class, slot, made);
  return made;
}

// Separate slots keep the usual and pygame pools apart.
ve::Ref get_usual_pool(PyObject*, const ve::Args&) { return shared_pool(NAME("_usual_pool"), false); }

ve::Ref get_pygame_pool(PyObject*, const ve::Args&) { return shared_pool(NAME("_pygame_pool"), true); }

}  // namespace

VE_MODULE(event_id_pool, "Pools of integer ids that take ids back and hand them out again, oldest given back first.") {
  self_module.replace(module.get());  // kept: methods outlive a dropped module
  // Both counter classes become globals of this module, where init finds them by name.
  for (const char* name : {"Pygame_event_id_generator", "Usual_id_generator"})
    module.set(name, ve::import_from("velk_engine.id_generator", name));
  module.add_class(
      "Event_id_pool",
      "A pool of integer ids: given-back ids are handed out again, the oldest first, before new ones.\n\n"
      "Two pools serve the whole process: the usual pool (get_usual_pool) numbers event types 0, 1, 2, ...;\n"
      "the pygame pool (get_pygame_pool) numbers timers with pygame event types above USEREVENT.",
      nullptr,
      {ve::fn<init>("__init__", {"use_pygame=False"},
                    "Make an empty pool whose new ids are pygame event types from USEREVENT + 1 on when\n"
                    "use_pygame is true, else 0, 1, 2, ..."),
       ve::fn<get_id>("get_id",
                      "Hand out an id and return it: the one given back longest ago, else a new one.\n\n"
                      "Raises AssertionError when that id is still out (only after an id was given back that\n"
                      "was not out), and on the pygame pool once every event type up to NUMEVENTS is taken."),
       ve::fn<free_id>("free_id", {"id"},
                       "Take id back, to be handed out again after the ids given back before it.\n\n"
                       "Any id is accepted: one that was not out joins the free ids too; one already back\n"
                       "keeps its place."),
       ve::fn<is_id_used_free_or_busy>("is_id_used_free_or_busy", {"id"},
                                       "Return True when id is out or has been given back to this pool, else False.")},
      {ve::fn<get_usual_pool>("get_usual_pool", "Return the process-wide pool of event-type ids, made on first use."),
       ve::fn<get_pygame_pool>("get_pygame_pool",
                               "Return the process-wide pool of pygame event types for timers, made on first use.")});
}
