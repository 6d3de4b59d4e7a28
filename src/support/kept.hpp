// What a call may change of some objects, held by reference, so that a call that fails can put
// it back: the objects then read as they did before the call, and the call's error goes on.
#pragma once
#include <vector>

#include "lookup.hpp"
#include "names.hpp"

namespace ve {

// The name of a field that objects keep among their own attributes, with the verdicts on which
// classes leave it there: a class whose way holds nothing of the name (no property or other
// descriptor stands for it), asked where asking runs no code.
class Field {
  PyObject* name_;
  TypeVerdicts unclaimed_;

 public:
  explicit Field(const char* name) : name_(intern(name)) {}
  PyObject* name() const { return name_; }
  bool left_to_instances_of(PyTypeObject* t) {
    return unclaimed_(t, [this](PyTypeObject* type) { return !_PyType_Lookup(type, name_); });
  }
};

class Kept {
  enum class Kind : unsigned char { kField, kEntry, kList, kItem };
  struct Entry {
    Kind kind;
    Ref where;  // the object, dict or list (kItem: the list of the kList before it)
    Ref key;    // the field's name or the dict's key
    Py_ssize_t index;  // kList: how many items follow; kItem: the item's place
    Ref value;  // as it was; empty for a field the object lacked
  };
  std::vector<Entry> entries_;

  void put_field(Entry& e) noexcept;
  void put_entry(Entry& e) noexcept;
  void put_list(Entry* list) noexcept;

 public:
  Kept() { entries_.reserve(48); }
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;

  // o's field as it is now, kept where its class leaves the field to o and reading o's own
  // attributes runs no code: it is read, and put back, in o's own attributes, past any
  // attribute hook of its class. The value, held by this object; NULL where o lacks the field
  // or it is not kept.
  PyObject* field(PyObject* o, Field& name);
  // Every entry of a dict, and every entry of each dict it holds; every item of a list.
  // Anything else holds nothing kept here.
  void contents(PyObject* container);

  // Puts every kept value back in its place, keeping the error in flight.
  // What a value replaces is let go with this object, after the whole put-back: nothing it
  // releases runs in between. A put-back that fails is skipped.
  void put_back() noexcept;
};

// Body F, run so that where it fails, what Keep kept of self before it is put back.
template <void (*Keep)(Kept&, PyObject*), Body F>
Ref all_or_nothing(PyObject* self, const Args& a) {
  Kept kept;
  Keep(kept, self);
  try {
    return F(self, a);
  } catch (...) {
    kept.put_back();
    throw;
  }
}

}  // namespace ve
