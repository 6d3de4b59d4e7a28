// What a sprite asks of its line of image stages beyond the stages' Python interface.
#pragma once
#include "support/support.hpp"

namespace velk::image_modifier {

// o.name, or empty where the read fails: for checks that must not raise themselves.
inline ve::Ref field(PyObject* o, PyObject* name) noexcept {
  PyObject* v = PyObject_GetAttr(o, name);
  if (v) return ve::Ref::own(v);
  PyErr_Clear();
  return ve::Ref();
}

// The resizer's line as far as a run of it reaches: the rotator at its end and the
// rotator's callback (both borrowed), which the owner of the line vouches for itself.
struct LineEnd {
  PyObject* last = nullptr;
  PyObject* callback = nullptr;
};

// True when a run of the line that starts at `resizer` (the resizer, then through their
// callbacks the flipper and the rotator) can neither fail nor be seen, both with the
// target of the given unit as stored and with (w, h) as the resizer's setter of that unit
// would store it. Only then may the first of two such runs be left out.
bool resize_runs_unseen(PyObject* resizer, bool in_pix, PyObject* w, PyObject* h, LineEnd& end);

// What change_size_priority stores, without its run.
void store_priority(PyObject* resizer, bool in_pix);

}  // namespace velk::image_modifier
