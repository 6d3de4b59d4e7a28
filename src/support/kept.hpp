// What a call may change of some objects, held by reference, so that a call that fails can put
// it back: the objects then read as they did before the call, and the call's error goes on.
#pragma once
#include <cstddef>
#include <memory_resource>
#include <vector>

#include "lookup.hpp"
#include "names.hpp"

namespace ve {

// Names of fields that objects keep among their own attributes, with the verdicts on which
// classes leave them there: a class whose way holds nothing of a name (no property or other
// descriptor stands for it), asked where asking runs no code. One verdict answers for all the
// names where a class leaves them all.
template <size_t N>
class Fields {
  PyObject* names_[N];  // interned: kept for the process
  TypeVerdicts all_, each_[N];

 public:
  template <class... Text>
  explicit Fields(Text... names) : names_{intern(names)...} {}
  PyObject* const* names() const { return names_; }
  // left[i]: t leaves the field names[i] to its objects.
  void left_by(PyTypeObject* t, bool (&left)[N]) {
    bool all = all_(t, [this](PyTypeObject* type) {
      for (PyObject* name : names_)
        if (_PyType_Lookup(type, name)) return false;
      return true;
    });
    for (size_t i = 0; i < N; ++i)
      left[i] = all || each_[i](t, [name = names_[i]](PyTypeObject* type) { return !_PyType_Lookup(type, name); });
  }
};

// Makes the error now set the one in flight, with the fetched one (whose references it takes) as
// its context.
void chain_errors(PyObject* type, PyObject* value, PyObject* trace) noexcept;

class Kept {
  // A container, then what it held: its fields, entries or items.
  enum class Kind : unsigned char { kObject, kDict, kList, kHeld };
  struct Entry {
    Kind kind;
    Ref where;         // a container; empty for what it held
    Ref key;           // a field's name or a dict's key
    Py_ssize_t index;  // a container: how many entries follow; an item: its place
    Ref value;         // as it was; empty for a field the object lacked
  };
  // What a call keeps mostly fits here: no allocation on its way.
  static constexpr size_t kInPlace = 64;
  alignas(Entry) std::byte in_place_[kInPlace * sizeof(Entry)];
  std::pmr::monotonic_buffer_resource arena_{in_place_, sizeof in_place_};
  std::pmr::vector<Entry> entries_{&arena_};

  void read(PyObject* o, PyObject* const* names, const bool* asked, PyObject** values, size_t n);
  size_t open(Kind kind, PyObject* container);
  size_t entries(PyObject* dict);
  void hold(PyObject* key, Py_ssize_t index, Ref value) {
    entries_.push_back({Kind::kHeld, {}, Ref::borrow(key), index, std::move(value)});
  }
  void put_fields(Entry* head) noexcept;
  void put_entries(Entry* head) noexcept;
  void put_items(Entry* head) noexcept;

 public:
  Kept() { entries_.reserve(kInPlace); }
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;

  // o's fields of the first n names as they are now, each kept where its class leaves it to o,
  // and only where reading o's own attributes runs no code: read, and put back, in o's own
  // attributes, past any attribute hook of its class. values[i]: field i's value, held by this
  // object; NULL where o lacks it or it is not kept.
  template <size_t N>
  void fields(PyObject* o, Fields<N>& names, PyObject* (&values)[N], size_t n = N) {
    bool asked[N];
    names.left_by(Py_TYPE(o), asked);
    read(o, names.names(), asked, values, n);
  }
  // Every entry of a dict, and every entry of each dict it holds; every item of a list.
  // Anything else holds nothing kept here.
  void contents(PyObject* container);

  // Puts every kept value back in its place, keeping the error in flight. What a value
  // replaces is let go with this object, after the whole put-back: nothing it releases runs in
  // between. A put-back that fails is skipped.
  void put_back() noexcept;
};

// Runs undo() after a call failed, the call's error pending meanwhile. Where undo fails too (it
// throws PyErrorSet), its error takes over with the call's as its context, as an except clause
// that raises anew would give.
template <class F>
void undo_keeping_error(F&& undo) noexcept {
  PyObject *type, *value, *trace;
  PyErr_Fetch(&type, &value, &trace);
  try {
    undo();
  } catch (const PyErrorSet&) {
    chain_errors(type, value, trace);
    return;
  } catch (...) {
    PyErr_SetString(PyExc_SystemError, "velk_engine: unexpected internal error");
    chain_errors(type, value, trace);
    return;
  }
  PyErr_Restore(type, value, trace);
}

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
