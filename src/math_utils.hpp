// The geometry of math_utils as the sprite calls it directly, without boxing its numbers,
// while the module's functions and the math functions they reach are the module's own and the
// host's own.
#pragma once
#include <cmath>

#include "support/support.hpp"

namespace velk_math {

// x % w for floats, as the host computes it: the remainder takes the divisor's sign.
inline double float_rem(double x, double w) {
  double mod = std::fmod(x, w);
  if (mod != 0) return (w < 0) != (mod < 0) ? mod + w : mod;
  return std::copysign(0.0, w);
}

// The two items of an exact list or tuple as doubles, when both are plain numbers that a
// double holds exactly (ve::exact_double), or of pygame's own Vector2; false for anything
// else. Reading them runs no code.
bool read_point(PyObject* p, double out[2]);

// module.get_point_by_angle(start, angle, distance) for a point and numbers read as doubles:
// true with the result in `end` while every module-level name the call reads is found without
// running code and is the module's own function or the host's, and the result is a pair of
// floats; false, having run no code, when the ordinary call must be made.
bool point_by_angle(PyObject* module, const double start[2], double angle, double distance, double end[2]);

// module.get_angle_by_point(centre, point), run directly; an empty Ref when the module's entry
// is not its own function and the ordinary call must be made.
ve::Ref angle_by_point(PyObject* module, PyObject* centre, PyObject* point);

// True while module.get_point_on_circle, the functions it reaches and the math they use are
// the module's own and the host's own, found without running code: a run of it would call
// nothing a caller replaced.
bool point_on_circle_own(PyObject* module);

}  // namespace velk_math
