// Module message_broker: hands every event to the callbacks subscribed for its id.
#include "support/support.hpp"

namespace {

ve::KeptModule self_module;  // this module, whose globals its code reads at call time
PyObject* no_args;      // the empty tuple
PyObject* not_defined;  // what a callback gets for a name the event lacks

ve::Ref broker_init(PyObject* self, const ve::Args&) {
  ve::set_attr(self, NAME("_subscribers"), ve::Ref::own(PyList_New(0)));
  return ve::Ref::none();
}

ve::Ref subscribe(PyObject* self, const ve::Args& a) {
  ve::Ref subscribers = ve::attr(self, NAME("_subscribers"));
  if (!ve::check(PySequence_Contains(subscribers, a[0]))) ve::call_method(subscribers, NAME("append"), a[0]);
  return ve::Ref::none();
}

// Replaces _subscribers by a new list of the entries that keep() accepts: a walk that a
// callback started goes on over the old list.
template <class Keep>
ve::Ref keep_subscribers(PyObject* self, Keep keep) {
  ve::Ref kept = ve::Ref::own(PyList_New(0));
  ve::for_each(ve::attr(self, NAME("_subscribers")), [&](PyObject* s) {
    if (keep(s)) ve::append(kept, s);
  });
  ve::set_attr(self, NAME("_subscribers"), kept);
  return ve::Ref::none();
}

ve::Ref ubsubscribe(PyObject* self, const ve::Args& a) {
  PyObject* gone = a[0];
  return keep_subscribers(self, [gone](PyObject* s) { return s != gone; });
}

ve::Ref ubsubscribe_by_event_type_id(PyObject* self, const ve::Args& a) {
  PyObject* id = a[0];
  return keep_subscribers(
      self, [id](PyObject* s) { return ve::compare(ve::attr(s, NAME("event_type_id")), id, Py_NE); });
}

ve::Ref notify(PyObject* self, const ve::Args& a) {
  PyObject* event = a[0];
  // The list iterator reads the length at every step, so entries appended meanwhile are reached.
  ve::for_each(ve::attr(self, NAME("_subscribers")), [&](PyObject* s) {
    ve::Ref id = ve::attr(s, NAME("event_type_id"));
    if (ve::equal(id, ve::attr(event, NAME("type")))) ve::call_method(s, NAME("process_event"), event);
  });
  return ve::Ref::none();
}

// Whether a call of `callback` binds a receiver of its own, which getfullargspec lists first: a
// bound method, a built-in bound to an object (`sprite.move_sprite_by`) whose signature names
// its receiver, or an object whose class's __call__ takes it (a function, or a classmethod
// that binds the class).
bool binds_receiver(PyObject* callback) {
  if (PyMethod_Check(callback)) return true;
  if (PyCFunction_Check(callback)) {
    PyObject* owner = PyCFunction_GET_SELF(callback);
    if (!owner || PyModule_Check(owner)) return false;  // inspect leaves a module out itself
    ve::Ref text = ve::attr(callback, NAME("__text_signature__"));
    return PyUnicode_Check(text) && PyUnicode_Tailmatch(text, NAME("($"), 0, 2, -1) == 1;
  }
  if (PyType_Check(callback)) return false;
  PyObject* call = _PyType_Lookup(Py_TYPE(callback), NAME("__call__"));
  return call && (PyFunction_Check(call) || PyObject_TypeCheck(call, &PyClassMethod_Type));
}

// The names under which a callback takes the event's data. A receiver that the call binds
// itself is not among them: passing it again by keyword would fail every call.
ve::Ref argument_names(PyObject* callback) {
  ve::Ref spec = ve::call(ve::attr(self_module.global(NAME("inspect")), NAME("getfullargspec")), callback);
  ve::Ref names = ve::Ref::own(PySequence_List(ve::attr(spec, NAME("args"))));
  Py_ssize_t n = PyList_GET_SIZE(names.get());
  if (n > 0 && binds_receiver(callback)) return ve::Ref::own(PyList_GetSlice(names, 1, n));
  return names;
}

ve::Ref subscriber_init(PyObject* self, const ve::Args& a) {
  ve::set_attr(self, NAME("event_type_id"), a[0]);
  ve::set_attr(self, NAME("func"), a[1]);
  PyObject* described = a.get(2, Py_None) != Py_None ? a[2] : a[1];
  ve::set_attr(self, NAME("func_arglist"), argument_names(described));
  return ve::Ref::none();
}

// data[name] when data holds name, else "NOT_DEFINED".
ve::Ref value_or_not_defined(PyObject* data, PyObject* name) {
  if (PyDict_CheckExact(data)) {
    PyObject* v = PyDict_GetItemWithError(data, name);
    if (!v && PyErr_Occurred()) ve::fail();
    return ve::Ref::borrow(v ? v : not_defined);
  }
  return ve::check(PySequence_Contains(data, name)) ? ve::getitem(data, name) : ve::Ref::borrow(not_defined);
}

ve::Ref process_event(PyObject* self, const ve::Args& a) {
  PyObject* event = a[0];
  if (ve::assertions_enabled()) {
    ve::Ref id = ve::attr(self, NAME("event_type_id"));
    ve::assert_that(ve::equal(id, ve::attr(event, NAME("type"))), nullptr);
  }
  ve::Ref data = ve::call(self_module.global(NAME("vars")), event);
  ve::Ref kwargs = ve::Ref::own(PyDict_New());
  ve::for_each(ve::attr(self, NAME("func_arglist")),
               [&](PyObject* name) { ve::setitem(kwargs, name, value_or_not_defined(data, name)); });
  ve::Ref::own(PyObject_Call(ve::attr(self, NAME("func")), no_args, kwargs));
  return ve::Ref::none();
}

}  // namespace

VE_MODULE(message_broker, "The message broker, which hands each event to the callbacks subscribed for its id.") {
  self_module.replace(module.get());  // kept: methods outlive a dropped module
  module.set("inspect", ve::import("inspect"));
  if (!no_args) no_args = ve::Ref::own(PyTuple_New(0)).release();  // kept for the process, made once
  if (!not_defined) not_defined = ve::intern("NOT_DEFINED");
  module.add_class(
      "Message_broker", "The hub that hands each event to the subscribers of its event-type id, in subscription order.",
      nullptr,
      {ve::fn<broker_init>("__init__", "Make a broker without subscribers."),
       ve::fn<subscribe>("subscribe", {"subscriber"}, "Add subscriber at the end, unless it is subscribed already."),
       ve::fn<ubsubscribe>("ubsubscribe", {"subscriber"},
                           "Remove subscriber, that very object; one that is not subscribed is ignored."),
       ve::fn<ubsubscribe_by_event_type_id>("ubsubscribe_by_event_type_id", {"event_type_id"},
                                            "Remove every subscriber of event_type_id."),
       ve::fn<notify>("notify", {"event"},
                      "Call process_event(event) of every subscriber whose event_type_id equals event.type, in\n"
                      "subscription order.\n\n"
                      "A subscriber added by a callback meanwhile is reached in the same call; one removed meanwhile\n"
                      "still receives this event. An exception raised by a callback passes out at once.")});
  module.add_class(
      "Subscriber",
      "A subscription of a callback to the events of one event-type id.\n\n"
      "The callback (func) is called with keyword arguments only, one for each positional parameter name\n"
      "of the callback (of orig_func when given), in order: the event's attribute of that name, or the\n"
      "text \"NOT_DEFINED\" where the event lacks it, so a parameter's default never applies. Events carry\n"
      "type (the event-type id), keys, control_keys, mouse_buttons, pos, pos_x and pos_y, and, where the\n"
      "event type filters on pygame events and one was being processed, that pygame event's own attributes\n"
      "(key, button, ...). A bound method's or a callable object's own receiver is not asked for;\n"
      "keyword-only parameters and *args/**kwargs receive nothing. The callback's result is ignored.",
      nullptr,
      {ve::fn<subscriber_init>("__init__", {"event_type_id", "func", "orig_func=None"},
                               "Subscribe func to the events of event_type_id, with the parameter names of\n"
                               "orig_func when given (say, the function that func wraps), else of func.\n\n"
                               "The names are read once, here."),
       ve::fn<process_event>("process_event", {"event"},
                             "Call func with the event's data as keyword arguments, as the class tells.\n\n"
                             "Raises AssertionError when event.type is not the subscriber's event_type_id.")});
}
