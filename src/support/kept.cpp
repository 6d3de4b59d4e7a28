// What a failed call puts back.
#include "kept.hpp"

namespace ve {

namespace {

// o.name as the host's lookup finds it, a new reference; NULL with no error set where o lacks it.
int lookup(PyObject* o, PyObject* name, PyObject** found) {
#if PY_VERSION_HEX >= 0x030D0000
  return PyObject_GetOptionalAttr(o, name, found);
#else
  return _PyObject_LookupAttr(o, name, found);
#endif
}

Ref held(PyObject* new_reference) noexcept { return new_reference ? Ref::own(new_reference) : Ref(); }

}  // namespace

PyObject* Kept::attribute(PyObject* o, PyObject* name) {
  PyObject* found = nullptr;
  if (lookup(o, name, &found) < 0) fail();
  entries_.push_back({Kind::kAttribute, Ref::borrow(o), Ref::borrow(name), 0, held(found)});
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

void Kept::put_attribute(Entry& e) noexcept {
  PyObject* now = nullptr;
  if (lookup(e.where, e.key, &now) < 0) PyErr_Clear();
  Ref replaced = held(now);
  int status = e.value ? PyObject_SetAttr(e.where, e.key, e.value) : now ? PyObject_DelAttr(e.where, e.key) : 0;
  if (status < 0)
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
    if (e.kind == Kind::kAttribute)
      put_attribute(e);
    else if (e.kind == Kind::kEntry)
      put_entry(e);
    else if (e.kind == Kind::kList)
      put_list(&e);
  }
  PyErr_Restore(type, value, trace);
}

}  // namespace ve
