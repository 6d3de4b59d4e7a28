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

PyObject* Kept::field(PyObject* o, Field& name) {
  if (!name.left_to_instances_of(Py_TYPE(o)) || !quiet_attributes(o)) return nullptr;
  PyObject* found = own_attribute(o, name.name());
  entries_.push_back({Kind::kField, Ref::borrow(o), Ref::borrow(name.name()), 0, held(found)});
  return found;
}

void Kept::contents(PyObject* container) {
  if (PyList_CheckExact(container)) {
    Py_ssize_t n = PyList_GET_SIZE(container);
    entries_.push_back({Kind::kList, Ref::borrow(container), {}, n, {}});
    for (Py_ssize_t i = 0; i < n; ++i)
      entries_.push_back({Kind::kItem, {}, {}, i, Ref::borrow(PyList_GET_ITEM(container, i))});
    return;
  }
  if (!PyDict_CheckExact(container)) return;
  size_t first = entries_.size();
  Py_ssize_t place = 0;
  PyObject *key, *value;
  while (PyDict_Next(container, &place, &key, &value))
    entries_.push_back({Kind::kEntry, Ref::borrow(container), Ref::borrow(key), 0, Ref::borrow(value)});
  size_t last = entries_.size();
  for (size_t i = first; i < last; ++i) {  // a level down only: a dict may hold itself
    PyObject* inner = entries_[i].value.get();  // held by its entry wherever the vector moves it
    if (!PyDict_CheckExact(inner)) continue;
    place = 0;
    while (PyDict_Next(inner, &place, &key, &value))
      entries_.push_back({Kind::kEntry, Ref::borrow(inner), Ref::borrow(key), 0, Ref::borrow(value)});
  }
}

void Kept::put_field(Entry& e) noexcept {
  Ref replaced = held(own_attribute(e.where, e.key));
  if (!e.value && !replaced) return;
  if (_PyObject_GenericSetAttrWithDict(e.where, e.key, e.value, nullptr) < 0)
    PyErr_Clear();
  else
    e.value = std::move(replaced);
}

void Kept::put_entry(Entry& e) noexcept {
  PyObject* now = PyDict_GetItemWithError(e.where, e.key);
  if (!now && PyErr_Occurred()) PyErr_Clear();
  Ref replaced = Ref::borrow(now);
  if (PyDict_SetItem(e.where, e.key, e.value) < 0)
    PyErr_Clear();
  else
    e.value = std::move(replaced);
}

// Items go back where the list still has them (nothing the engine does resizes one). Each
// item taken out is held by its entry in place of the one put back.
void Kept::put_list(Entry* head) noexcept {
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
  for (size_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    if (e.kind == Kind::kField)
      put_field(e);
    else if (e.kind == Kind::kEntry)
      put_entry(e);
    else if (e.kind == Kind::kList)
      put_list(&e);
  }
  PyErr_Restore(type, value, trace);
}

}  // namespace ve
