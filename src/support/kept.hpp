// What a call may change of some objects, held by reference, so that a call that fails can put
// it back: the objects then read as they did before the call, and the call's error goes on.
#pragma once
#include <vector>

#include "define.hpp"

namespace ve {

class Kept {
  enum class Kind : unsigned char { kAttribute, kEntry, kList, kItem };
  struct Entry {
    Kind kind;
    Ref where;  // the object, dict or list (kItem: the list of the kList before it)
    Ref key;    // the attribute's name or the dict's key
    Py_ssize_t index;  // kList: how many items follow; kItem: the item's place
    Ref value;  // as it was; empty for an attribute the object lacked
  };
  std::vector<Entry> entries_;

  void put_attribute(Entry& e) noexcept;
  void put_entry(Entry& e) noexcept;
  void put_list(Entry* list) noexcept;

 public:
  Kept() { entries_.reserve(48); }
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;

  // o.name as it is now (looked up as the host looks it up), kept; the value, held by this
  // object, or NULL where o lacks it.
  PyObject* attribute(PyObject* o, PyObject* name);
  // Every entry of a dict, and every entry of each dict it holds; every item of a list.
  // Anything else holds nothing kept here.
  void contents(PyObject* container);

  // Puts every kept value back in its place, keeping the error in flight.
  // What a value replaces is let go with this object, after the whole put-back: nothing it
  // releases runs in between. A put-back that fails (an attribute hook that raises) is skipped.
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
