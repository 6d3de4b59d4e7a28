// What a sprite asks of its line of image stages beyond the stages' Python interface: whether
// a run of the line can be left out unseen (the size setters run it twice).
#pragma once
#include "support/support.hpp"

namespace velk::image_modifier {

// True while every function a run of a sprite's line calls is the engine's own or pygame's
// original and the stage classes are as made.
bool line_calls_own();

// A stage of the exact class `cls` whose own dict holds the engine's fields and nothing else:
// with the classes as made, its fields are that dict's entries, read without running code.
struct Stage {
  ve::Ref obj, dict;

  bool take(PyObject* o, PyObject* cls);
  PyObject* field(PyObject* name) const { return PyDict_GetItemWithError(dict, name); }  // borrowed, or NULL
};

// A sprite's source, resizer, flipper and rotator, linked as the engine links them.
class Line {
  Stage source_, resizer_, flipper_, rotator_;

 public:
  bool read(PyObject* resizer);
  // A run, with the target of the given unit as stored and with (w, h) as the resizer's setter
  // of that unit would store it, can neither fail nor run code of anybody's.
  bool runs_unseen(bool in_pix, PyObject* w, PyObject* h) const;
  PyObject* last() const { return rotator_.obj.get(); }
  // The rotator's callback, which the line hands its result to: the owner's concern.
  PyObject* end() const { return rotator_.field(NAME("_callback")); }
};

// What change_size_priority stores, without its run.
void store_priority(PyObject* resizer, bool in_pix);

}  // namespace velk::image_modifier
