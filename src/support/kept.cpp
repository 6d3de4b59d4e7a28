// What a failed call puts back.
#include "kept.hpp"

namespace ve {

namespace {

// o's own attribute `name`, a new reference, where o's class has nothing of that name: the
// host's generic rule then reads o's own attributes only. NULL, with no error set, where o lacks it.
PyObject* own_attribute(PyObject* o, PyObject* name) noexcept {
  PyObject* found = _PyObject_GenericGetAttrWithDict(o, name, nullptr, 1);
  if (!found) PyErr_Clear();  // with errors suppressed, only a failed allocation is left to report
  return found;
}

Ref held(PyObject* new_reference) noexcept { return new_reference ? Ref::own(new_reference) : Ref(); }

}  // namespace

size_t Kept::open(Kind kind, PyObject* container) {
  entries_.push_back({kind, Ref::borrow(container), {}, 0, {}});
  return entries_.size() - 1;
}

void Kept::read(PyObject* o, PyObject* const* names, const bool* asked, PyObject** values, size_t n) {
  for (size_t i = 0; i < n; ++i) values[i] = nullptr;
  if (!quiet_attributes(o)) return;
  size_t head = open(Kind::kObject, o);
  // Those that o's own dict holds under the very names are found in one walk of it; the others
  // are looked up (in a table of its class's, or under a key equal to the name, another object).
  if (PyObject* dict = kept_dict(o)) {
    Py_ssize_t place = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &place, &key, &value))
      for (size_t i = 0; i < n; ++i)
        if (asked[i] && key == names[i]) values[i] = value;
  }
  for (size_t i = 0; i < n; ++i) {
    if (!asked[i]) continue;
    Ref value = values[i] ? Ref::borrow(values[i]) : held(own_attribute(o, names[i]));
    values[i] = value.get();
    hold(names[i], 0, std::move(value));
  }
  entries_[head].index = static_cast<Py_ssize_t>(entries_.size() - head - 1);
}

size_t Kept::entries(PyObject* dict) {
  size_t head = open(Kind::kDict, dict);
  Py_ssize_t place = 0;
  PyObject *key, *value;
  while (PyDict_Next(dict, &place, &key, &value)) hold(key, 0, Ref::borrow(value));
  entries_[head].index = static_cast<Py_ssize_t>(entries_.size() - head - 1);
  return head;
}

void Kept::contents(PyObject* container) {
  if (PyList_CheckExact(container)) {
    size_t head = open(Kind::kList, container);
    Py_ssize_t n = PyList_GET_SIZE(container);
    for (Py_ssize_t i = 0; i < n; ++i) hold(nullptr, i, Ref::borrow(PyList_GET_ITEM(container, i)));
    entries_[head].index = n;
    return;
  }
  if (!PyDict_CheckExact(container)) return;
  size_t first = entries(container) + 1, last = entries_.size();
  for (size_t i = first; i < last; ++i) {  // a level down only: a dict may hold itself
    PyObject* inner = entries_[i].value.get();  // held by its entry wherever the vector moves it
    if (PyDict_CheckExact(inner)) entries(inner);
  }
}

void Kept::put_fields(Entry* head) noexcept {
  for (Py_ssize_t k = 1; k <= head->index; ++k) {
    Entry& e = head[k];
    Ref replaced = held(own_attribute(head->where, e.key));
    if (!e.value && !replaced) continue;
    if (_PyObject_GenericSetAttrWithDict(head->where, e.key, e.value, nullptr) < 0)
      PyErr_Clear();
    else
      e.value = std::move(replaced);
  }
}

void Kept::put_entries(Entry* head) noexcept {
  for (Py_ssize_t k = 1; k <= head->index; ++k) {
    Entry& e = head[k];
    PyObject* now = PyDict_GetItemWithError(head->where, e.key);
    if (!now && PyErr_Occurred()) PyErr_Clear();
    Ref replaced = Ref::borrow(now);
    if (PyDict_SetItem(head->where, e.key, e.value) < 0)
      PyErr_Clear();
    else
      e.value = std::move(replaced);
  }
}

// Items go back where the list still has them (nothing the engine does resizes one). Each
// item taken out is held by its entry in place of the one put back.
void Kept::put_items(Entry* head) noexcept {
  PyObject* list = head->where;
  for (Py_ssize_t i = 0; i < head->index && i < PyList_GET_SIZE(list); ++i) {
    Entry& item = head[1 + i];
    PyObject* now = PyList_GET_ITEM(list, i);
    PyList_SET_ITEM(list, i, item.value.release());
    item.value = Ref::own(now);
  }
}

void Kept::put_back() noexcept {
  PyObject *type, *value, *trace;
  PyErr_Fetch(&type, &value, &trace);
  for (size_t i = 0; i < entries_.size(); i += 1 + static_cast<size_t>(entries_[i].index)) {
    Entry* head = &entries_[i];
    if (head->kind == Kind::kObject)
      put_fields(head);
    else if (head->kind == Kind::kDict)
      put_entries(head);
    else
      put_items(head);
  }
  PyErr_Restore(type, value, trace);
}

void chain_errors(PyObject* type, PyObject* value, PyObject* trace) noexcept {
  PyErr_NormalizeException(&type, &value, &trace);
  if (trace) PyException_SetTraceback(value, trace);
  PyObject *type2, *value2, *trace2;
  PyErr_Fetch(&type2, &value2, &trace2);
  PyErr_NormalizeException(&type2, &value2, &trace2);
  PyException_SetContext(value2, value);  // takes our reference
  Py_DECREF(type);
  Py_XDECREF(trace);
  PyErr_Restore(type2, value2, trace2);
}

}  // namespace ve
