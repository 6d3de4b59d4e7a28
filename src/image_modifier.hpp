// What a sprite asks of its line of image stages beyond the stages' Python interface: whether
// a run of the line can be left out unseen (the size setters run it twice).
#pragma once
#include "support/support.hpp"

namespace velk::image_modifier {

// True while every function a run of a sprite's line calls is the engine's own or pygame's
// own and the stage classes are as made. Reads nothing that could run code or allocate.
bool line_calls_own();

// Keeps what a stage's setters and runs change of it: its settings, with what a settings record
// holds, and its cached result.
void keep_stage(ve::Kept& kept, PyObject* stage);

// A stage of the exact class `cls` whose own dict holds the engine's fields and nothing else:
// with the classes as made, its fields are that dict's entries, read without running code.
struct Stage {
  ve::Ref obj, dict;

  bool take(PyObject* o, PyObject* cls, const Stage* seen);
  PyObject* field(PyObject* name) const { return ve::dict_item(dict, name); }  // borrowed, or NULL
};

// A sprite's source, resizer, flipper and rotator, linked as the engine links them.
//
// Reading a line fetches each stage's dict, which makes it where it was not made yet: an
// allocation, which where the host cannot pause the collector may start a collection that runs
// anybody's code. So a verdict comes from a second reading, over the stages the first one found
// (and so made the dicts of) and no others: it allocates and calls nothing, and holds until the
// next thing that may run code.
// Both readings own what they found; they are released only after the work done on the
// verdict, so that no release runs code in between.
class Line {
  Stage source_, resizer_, flipper_, rotator_;

 public:
  // The first reading when `first` is NULL; else the second, over first's stages only.
  bool read(PyObject* resizer, const Line* first);
  // A run, with the target of the given unit as stored and with (w, h) as the resizer's setter
  // of that unit would store it, can neither fail nor run code of anybody's.
  bool runs_unseen(bool in_pix, PyObject* w, PyObject* h) const;
  PyObject* last() const { return rotator_.obj.get(); }
  // The rotator's callback, which the line hands its result to (the owner's concern), or NULL.
  PyObject* end() const { return rotator_.field(NAME("_callback")); }
  // What change_size_priority stores, without its run: into the settings the check read,
  // whose entry it replaces by a bool (nothing is made, nothing released runs code).
  void store_priority(bool in_pix) const;
};

}  // namespace velk::image_modifier
