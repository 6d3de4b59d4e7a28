// Module math_utils: turning a point about a centre, the direction of a point, and
// proportional sizes.
//
// Each formula is written once over a number type: C doubles when every input is a plain
// float or an int that a double holds exactly (the common case, and fast), else the host's
// own numbers through the number protocol. Both follow Python's order of operations and
// the host's math functions, so the results are the host's bit for bit.
#include "math_utils.hpp"

#include <cstring>
#include <optional>
#include <utility>

namespace {

PyObject* self_module;  // this module, whose globals the formulas read as Python would
PyObject* math;         // the host's math module
PyObject* builtins;
PyObject* round_fn;  // the builtin round()

// ---------------------------------------------------------------- numbers

// A host number; arithmetic and comparisons go through the number protocol.
struct Num {
  ve::Ref v;
  explicit Num(ve::Ref r) : v(std::move(r)) {}
  Num(const Num& o) : v(ve::Ref::borrow(o.v)) {}
  Num& operator=(const Num& o) {
    v = ve::Ref::borrow(o.v);
    return *this;
  }
};

Num operator+(const Num& a, const Num& b) { return Num(ve::add(a.v, b.v)); }
Num operator-(const Num& a, const Num& b) { return Num(ve::sub(a.v, b.v)); }
Num operator*(const Num& a, const Num& b) { return Num(ve::mul(a.v, b.v)); }
Num operator/(const Num& a, const Num& b) { return Num(ve::truediv(a.v, b.v)); }
Num operator-(const Num& a) { return Num(ve::neg(a.v)); }

bool compare(const Num& a, const Num& b, int op) { return ve::compare(a.v, b.v, op); }
bool compare(double a, double b, int op) {
  switch (op) {
    case Py_LT: return a < b;
    case Py_LE: return a <= b;
    case Py_GT: return a > b;
    case Py_GE: return a >= b;
    default: return a == b;
  }
}

template <class N>
N lit(long v);
template <>
double lit<double>(long v) { return static_cast<double>(v); }
template <>
Num lit<Num>(long v) { return Num(ve::integer(v)); }

ve::Ref py(double v) { return ve::real(v); }
ve::Ref py(const Num& n) { return ve::Ref::borrow(n.v); }

// ---------------------------------------------------------------- the host's math

constexpr double kPi = 3.14159265358979323846;  // Py_MATH_PI

// The math functions the formulas call. The C++ bodies stand for them only while the module's
// `math` is the host's math module and each function needed is still its original.
enum MathFunction { kAtan, kSin, kCos, kDegrees, kRadians, kHypot, kMathCount };
const char* const kMathNames[kMathCount] = {"atan", "sin", "cos", "degrees", "radians", "hypot"};
PyObject* math_names[kMathCount];  // interned
PyObject* math_originals[kMathCount];

constexpr unsigned kTurnMath = (1u << kMathCount) - 1;
constexpr unsigned kDirectionMath = 1u << kAtan | 1u << kDegrees;
// A move straight up or down turns with a zero test that holds: no arctangent.
constexpr unsigned kMoveMath = 1u << kSin | 1u << kCos | 1u << kRadians | 1u << kHypot;

bool host_math(PyObject* m, unsigned needed) {
  if (ve::module_entry(m, NAME("math")) != math) return false;
  for (int i = 0; i < kMathCount; ++i)
    if ((needed >> i & 1) && !ve::module_has(math, math_names[i], math_originals[i])) return false;
  return true;
}

// math.<name>(x) the ordinary way, through the module's global `math`.
ve::Ref math_function(PyObject* name) { return ve::attr(ve::attr(self_module, NAME("math")), name); }
ve::Ref math_call(PyObject* name, PyObject* x) { return ve::call(math_function(name), x); }

// libm's function, as math.<name> computes it; non-finite input goes to the host, which
// knows its own domain errors.
double unary(PyObject* name, double (*f)(double), double x) {
  if (std::isfinite(x)) return f(x);
  return ve::as_double(math_call(name, ve::real(x)));
}

double m_atan(double x) { return unary(NAME("atan"), std::atan, x); }
double m_sin(double x) { return unary(NAME("sin"), std::sin, x); }
double m_cos(double x) { return unary(NAME("cos"), std::cos, x); }
double m_degrees(double x) { return x * (180.0 / kPi); }
double m_radians(double x) { return x * (kPi / 180.0); }
// The host's hypot is its own algorithm (not libm's) on newer versions: the original is
// called directly. With one side 0 it gives the other's absolute value, as this does.
double m_hypot(double a, double b) {
  if (a == 0) return std::fabs(b);
  if (b == 0) return std::fabs(a);
  return ve::as_double(ve::call(math_originals[kHypot], ve::real(a), ve::real(b)));
}

Num m_atan(const Num& x) { return Num(math_call(NAME("atan"), x.v)); }
Num m_sin(const Num& x) { return Num(math_call(NAME("sin"), x.v)); }
Num m_cos(const Num& x) { return Num(math_call(NAME("cos"), x.v)); }
Num m_degrees(const Num& x) { return Num(math_call(NAME("degrees"), x.v)); }
Num m_radians(const Num& x) { return Num(math_call(NAME("radians"), x.v)); }
Num m_hypot(const Num& a, const Num& b) { return Num(ve::call(math_function(NAME("hypot")), a.v, b.v)); }

// ---------------------------------------------------------------- points

PyObject* index_obj(int i) {
  static PyObject* const index[2] = {PyLong_FromLong(0), PyLong_FromLong(1)};
  return index[i];
}

// A point whose two items were read up front as doubles.
struct DPoint {
  using Number = double;
  double v[2];
  double at(int i) const { return v[i]; }

  bool read(PyObject* seq) { return velk_math::read_point(seq, v); }
};

// A point indexed whenever the formula reads an item, as Python does.
struct NPoint {
  using Number = Num;
  PyObject* seq;
  Num at(int i) const { return Num(ve::getitem(seq, index_obj(i))); }
};

// a[i] compared with b[i], read in that order.
template <class P>
bool item_compare(const P& a, const P& b, int i, int op) {
  auto x = a.at(i);
  auto y = b.at(i);
  return compare(x, y, op);
}

// a[i] - b[i], read in that order.
template <class P>
typename P::Number item_diff(const P& a, const P& b, int i) {
  auto x = a.at(i);
  auto y = b.at(i);
  return x - y;
}

// Calls f with both points (and the angle, when given) as doubles where every number is
// plain and the math functions needed are the host's originals, else as host numbers.
template <class F>
auto numeric(PyObject* m, unsigned needed, PyObject* c, PyObject* p, PyObject* angle, F&& f) {
  DPoint dc, dp;
  double a = 0;
  if (dc.read(c) && dp.read(p) && (!angle || ve::exact_double(angle, a)) && host_math(m, needed)) return f(dc, dp, a);
  return f(NPoint{c}, NPoint{p}, Num(ve::Ref::borrow(angle)));
}

// ---------------------------------------------------------------- quadrants

enum Quadrant { kRightTop, kRightBottom, kLeftTop, kLeftBottom, kCentre };

// Which quadrant of c holds p; each half-axis belongs to exactly one of them.
template <class P>
Quadrant quadrant_of(const P& c, const P& p) {
  if (item_compare(c, p, 1, Py_GE) && item_compare(c, p, 0, Py_LT)) return kRightTop;
  if (item_compare(c, p, 1, Py_LT) && item_compare(c, p, 0, Py_LE)) return kRightBottom;
  if (item_compare(c, p, 1, Py_GT) && item_compare(c, p, 0, Py_GE)) return kLeftTop;
  if (item_compare(c, p, 1, Py_LE) && item_compare(c, p, 0, Py_GT)) return kLeftBottom;
  return kCentre;
}

// How a quadrant function measures the offsets of p from c and its angle.
struct Shape {
  bool right;    // dx = p[0] - c[0], else c[0] - p[0]
  bool top;      // dy = c[1] - p[1], else p[1] - c[1]
  bool test_dy;  // zero test on dy and tanb = dx / dy, else on dx and tanb = dy / dx
};

template <class P>
std::pair<typename P::Number, typename P::Number> offsets(const Shape& s, const P& c, const P& p) {
  auto dx = s.right ? item_diff(p, c, 0) : item_diff(c, p, 0);
  auto dy = s.top ? item_diff(c, p, 1) : item_diff(p, c, 1);
  return {dx, dy};
}

bool is_zero(double x) { return x == 0; }
bool is_zero(const Num& x) { return ve::compare(x.v, index_obj(0), Py_EQ); }

// b_degr in degrees, or nothing when the zero test holds (b_degr is then the integer 90).
template <class N>
std::optional<N> b_degrees(const Shape& s, const N& dx, const N& dy) {
  if (is_zero(s.test_dy ? dy : dx)) return std::nullopt;
  N tanb = s.test_dy ? dx / dy : dy / dx;
  return m_degrees(m_atan(tanb));
}

// ---------------------------------------------------------------- calls within the module

// Calls between the module's functions go through its attributes, so a replacement
// applies; while an attribute is still the module's own function the call stays in C++.
enum Function { kCircle, kChord, kByAngle = kChord + 4, kAngle, kStep, kCalc = kStep + 4, kSizes, kFunctionCount };
const char* const kFunctionNames[kFunctionCount] = {
    "get_point_on_circle",          "get_point_on_circle_right_top",   "get_point_on_circle_right_bottom",
    "get_point_on_circle_left_top", "get_point_on_circle_left_bottom", "get_point_by_angle",
    "get_angle_by_point",           "get_angle_by_point_right_top",    "get_angle_by_point_right_bottom",
    "get_angle_by_point_left_top",  "get_angle_by_point_left_bottom",  "calc_size_proportionally",
    "get_sizes_proportionally",
};
PyObject* function_names[kFunctionCount];  // interned
PyObject* own_functions[kFunctionCount];

struct Callee {
  ve::Ref fn;
  bool own;
};

bool own(PyObject* m, int which) { return ve::module_has(m, function_names[which], own_functions[which]); }

Callee callee(PyObject* m, int which) {
  if (own(m, which)) return {ve::Ref(), true};
  return {ve::attr(m, function_names[which]), false};
}

// ------------------------------------------------ turning a point about a centre

struct Chord {
  Shape shape;
  bool sin_first;  // the first item uses sin c, the second cos c (else the other way)
  bool neg_first;
  bool neg_second;
};

const Chord kChords[] = {
    {{true, true, true}, true, true, true},      // right_top
    {{true, false, false}, false, false, true},  // right_bottom
    {{false, true, false}, false, true, false},  // left_top
    {{false, false, true}, true, false, false},  // left_bottom
};

using Pair = std::pair<ve::Ref, ve::Ref>;

// One chord item: (-l or l) * (sin c or cos c), in Python's order.
template <class N>
N chord_item(const N& l, bool negate, bool use_sin, const N& c) {
  N factor = negate ? -l : l;
  N trig = use_sin ? m_sin(c) : m_cos(c);
  return factor * trig;
}

template <class P, class N>
std::pair<N, N> chord_items(const Chord& q, const P& centre, const P& start, const N& angle) {
  auto [dx, dy] = offsets(q.shape, centre, start);
  std::optional<N> b = b_degrees(q.shape, dx, dy);
  N rest = lit<N>(90) - (b ? *b : lit<N>(90));
  N c_degr = rest + angle / lit<N>(2);
  N hip = m_hypot(dx, dy);
  N twice = lit<N>(2) * hip;
  N half_sin = m_sin(m_radians(angle / lit<N>(2)));
  N l = twice * half_sin;
  N c = m_radians(c_degr);
  N first = chord_item(l, q.neg_first, q.sin_first, c);
  N second = chord_item(l, q.neg_second, !q.sin_first, c);
  return {first, second};
}

template <class P, class N>
Pair chord(const Chord& q, const P& centre, const P& start, const N& angle) {
  auto [first, second] = chord_items(q, centre, start, angle);
  return {py(first), py(second)};
}

Pair items01(PyObject* r) { return {ve::getitem(r, index_obj(0)), ve::getitem(r, index_obj(1))}; }

// Negative turns fold into (0, 360]: the remainder by -360 takes the divisor's sign.
ve::Ref fold_turn(PyObject* angle) {
  static PyObject* const minus_360 = PyLong_FromLong(-360);
  static PyObject* const plus_360 = PyLong_FromLong(360);
  double plain;
  if (ve::exact_double(angle, plain) ? !(plain < 0) : !ve::compare(angle, index_obj(0), Py_LT))
    return ve::Ref::borrow(angle);
  return ve::add(ve::rem(angle, minus_360), plus_360);
}

double fold_turn(double angle) { return angle < 0 ? velk_math::float_rem(angle, -360) + 360 : angle; }

Pair point_on_circle(PyObject* m, PyObject* centre, PyObject* start, PyObject* angle_degrees) {
  ve::Ref angle = fold_turn(angle_degrees);
  return numeric(m, kTurnMath, centre, start, angle, [&](const auto& c, const auto& s, const auto& a) -> Pair {
    Quadrant q = quadrant_of(c, s);
    if (q == kCentre) return {ve::integer(0), ve::integer(0)};
    Callee f = callee(m, kChord + static_cast<int>(q));
    if (f.own) return chord(kChords[q], c, s, a);
    return items01(ve::call(f.fn, centre, start, angle));
  });
}

template <int Q>
ve::Ref chord_fn(PyObject* m, const ve::Args& a) {
  Pair r = numeric(m, kTurnMath, a[0], a[1], a[2], [](const auto& c, const auto& s, const auto& angle) {
    return chord(kChords[Q], c, s, angle);
  });
  return ve::list_of(r.first, r.second);
}

ve::Ref get_point_on_circle(PyObject* m, const ve::Args& a) {
  Pair r = point_on_circle(m, a[0], a[1], a[2]);
  return ve::tuple_of(r.first, r.second);
}

// Python's round() of a float: halves go to the even neighbour.
double round_half_even(double x) {
  double r = std::round(x);
  return std::fabs(x - r) == 0.5 ? 2.0 * std::round(x / 2.0) : r;
}

// round as the module finds it: a global of the module, else the builtin.
ve::Ref round_function(PyObject* m) {
  return ve::global(m, NAME("round"));
}
bool round_is_builtin(PyObject* m) {
  ve::Ref global = ve::module_entry(m, NAME("round"));
  return global ? global.get() == round_fn : ve::module_has(builtins, NAME("round"), round_fn);
}

// get_point_by_angle in doubles, for the moves whose result is two floats: a finite start,
// angle and distance, a distance that rounds to a whole number other than 0 (0 keeps the
// start's own numbers) and small enough that start[1] - R is exact as the host's is.
bool by_angle_in_doubles(PyObject* m, const double start[2], double angle, double distance, double end[2]) {
  if (!(std::isfinite(start[0]) && std::isfinite(start[1]) && std::isfinite(angle) && std::fabs(distance) < 0x1p52))
    return false;
  double r = round_half_even(distance);
  if (r == 0 || !round_is_builtin(m) || !own(m, kCircle) || !host_math(m, kMoveMath)) return false;
  DPoint centre{{start[0], start[1]}}, moved{{start[0], start[1] - r}};
  Quadrant q = quadrant_of(centre, moved);  // straight above or below, unless the move is lost in the floats
  if ((q != kLeftTop && q != kRightBottom) || !own(m, kChord + static_cast<int>(q))) return false;
  auto [dx, dy] = chord_items(kChords[q], centre, moved, fold_turn(angle));
  end[0] = moved.v[0] + dx;
  end[1] = moved.v[1] + dy;
  return true;
}

ve::Ref get_point_by_angle(PyObject* m, const ve::Args& a) {
  double start[2], angle, distance, end[2];
  if (velk_math::read_point(a[0], start) && ve::exact_double(a[1], angle) && ve::exact_double(a[2], distance) &&
      by_angle_in_doubles(m, start, angle, distance, end))
    return ve::list_of(ve::real(end[0]), ve::real(end[1]));
  PyObject* start_point = a[0];
  ve::Ref centre = ve::list_of(ve::getitem(start_point, index_obj(0)), ve::getitem(start_point, index_obj(1)));
  ve::Ref r = ve::call(round_function(m), a[2]);
  ve::Ref moved =
      ve::list_of(ve::getitem(start_point, index_obj(0)), ve::sub(ve::getitem(start_point, index_obj(1)), r));
  Callee f = callee(m, kCircle);
  Pair d = f.own ? point_on_circle(m, centre, moved, a[1]) : items01(ve::call(f.fn, centre, moved, a[1]));
  ve::Ref x = ve::add(PyList_GET_ITEM(moved.get(), 0), d.first);
  return ve::list_of(x, ve::add(PyList_GET_ITEM(moved.get(), 1), d.second));
}

// ------------------------------------------------ the direction of a point

struct Step {
  Shape shape;
  long add;  // added to b_degr; 0 adds nothing at all (b_degr is returned as it is)
};

const Step kSteps[] = {
    {{true, true, false}, 270},   // right_top
    {{true, false, true}, 180},   // right_bottom
    {{false, true, true}, 0},     // left_top
    {{false, false, false}, 90},  // left_bottom
};

template <class P>
ve::Ref angle_step(const Step& s, const P& centre, const P& point) {
  using N = typename P::Number;
  auto [dx, dy] = offsets(s.shape, centre, point);
  std::optional<N> b = b_degrees(s.shape, dx, dy);
  if (!b) return ve::integer(90 + s.add);
  if (s.add == 0) return py(*b);
  return py(*b + lit<N>(s.add));
}

template <int Q>
ve::Ref step_fn(PyObject* m, const ve::Args& a) {
  return numeric(m, kDirectionMath, a[0], a[1], nullptr, [](const auto& c, const auto& p, const auto&) {
    return angle_step(kSteps[Q], c, p);
  });
}

ve::Ref angle_by_point(PyObject* m, PyObject* centre, PyObject* point) {
  PyObject* const a[] = {centre, point};
  return numeric(m, kDirectionMath, a[0], a[1], nullptr, [&](const auto& c, const auto& p, const auto&) -> ve::Ref {
    Quadrant q = quadrant_of(c, p);
    if (q == kCentre) return ve::Ref::none();
    Callee f = callee(m, kStep + static_cast<int>(q));
    if (f.own) return angle_step(kSteps[q], c, p);
    return ve::call(f.fn, a[0], a[1]);
  });
}

ve::Ref get_angle_by_point(PyObject* m, const ve::Args& a) { return angle_by_point(m, a[0], a[1]); }

// ------------------------------------------------ proportional sizes

ve::Ref size_proportionally(PyObject* size1_mod, PyObject* size1_orig, PyObject* size2_orig) {
  if (ve::compare(size1_mod, size1_orig, Py_EQ)) return ve::Ref::borrow(size2_orig);
  ve::Ref scale = ve::truediv(size1_mod, size1_orig);
  return ve::mul(scale, size2_orig);
}

ve::Ref calc_size_proportionally(PyObject*, const ve::Args& a) { return size_proportionally(a[0], a[1], a[2]); }

ve::Ref calc_via_module(PyObject* m, PyObject* size1_mod, PyObject* size1_orig, PyObject* size2_orig) {
  Callee f = callee(m, kCalc);
  if (f.own) return size_proportionally(size1_mod, size1_orig, size2_orig);
  return ve::call(f.fn, size1_mod, size1_orig, size2_orig);
}

ve::Ref get_sizes_proportionally(PyObject* m, const ve::Args& a) {
  PyObject *size1_orig = a[0], *size2_orig = a[1], *size1_mod = a[2], *size2_mod = a[3];
  ve::assert_that(size1_mod != Py_None || size2_mod != Py_None, "At least one of sizes must be defined");
  if (size1_mod != Py_None && size2_mod != Py_None) {
    ve::Ref w = ve::to_int(size1_mod);
    return ve::list_of(w, ve::to_int(size2_mod));
  }
  if (size1_mod != Py_None) return ve::list_of(size1_mod, calc_via_module(m, size1_mod, size1_orig, size2_orig));
  if (size2_mod != Py_None) return ve::list_of(calc_via_module(m, size2_mod, size2_orig, size1_orig), size2_mod);
  return ve::Ref::none();
}

}  // namespace

namespace velk_math {

// pygame's own Vector2 (its C type; a subclass may index otherwise): two floats.
bool is_vector2(PyObject* p) {
  PyTypeObject* type = Py_TYPE(p);
  return !(type->tp_flags & Py_TPFLAGS_HEAPTYPE) && std::strcmp(type->tp_name, "pygame.math.Vector2") == 0;
}

// Only exact lists and tuples and pygame's Vector2: reading them has no side effect to repeat
// or miss.
bool read_point(PyObject* p, double out[2]) {
  if (is_vector2(p)) {
    out[0] = ve::as_double(ve::item(p, 0));
    out[1] = ve::as_double(ve::item(p, 1));
    return true;
  }
  if (!(PyList_CheckExact(p) || PyTuple_CheckExact(p)) || PySequence_Fast_GET_SIZE(p) < 2) return false;
  PyObject** items = PySequence_Fast_ITEMS(p);
  return ve::exact_double(items[0], out[0]) && ve::exact_double(items[1], out[1]);
}

bool point_by_angle(PyObject* module, const double start[2], double angle, double distance, double end[2]) {
  return own(module, kByAngle) && by_angle_in_doubles(module, start, angle, distance, end);
}

bool point_on_circle_own(PyObject* module) {
  for (int f = kCircle; f < kChord + 4; ++f)
    if (!own(module, f)) return false;
  return host_math(module, kTurnMath);
}

ve::Ref angle_by_point(PyObject* module, PyObject* centre, PyObject* point) {
  if (!own(module, kAngle)) return ve::Ref();
  return ::angle_by_point(module, centre, point);
}

}  // namespace velk_math

VE_MODULE(math_utils) {
  self_module = ve::Ref::borrow(module.get()).release();  // kept for the process
  math = ve::import("math").release();
  module.set("math", math);
  builtins = ve::import("builtins").release();
  round_fn = ve::attr(builtins, "round").release();
  for (int i = 0; i < kMathCount; ++i) {
    math_names[i] = ve::intern(kMathNames[i]);
    math_originals[i] = ve::attr(math, math_names[i]).release();
  }
  const std::initializer_list<const char*> circle = {"center", "start_point", "angle_degrees"};
  const std::initializer_list<const char*> angle = {"center", "point"};
  module.functions({
      ve::fn<get_point_on_circle>("get_point_on_circle", circle),
      ve::fn<chord_fn<kRightTop>>("get_point_on_circle_right_top", circle),
      ve::fn<chord_fn<kRightBottom>>("get_point_on_circle_right_bottom", circle),
      ve::fn<chord_fn<kLeftTop>>("get_point_on_circle_left_top", circle),
      ve::fn<chord_fn<kLeftBottom>>("get_point_on_circle_left_bottom", circle),
      ve::fn<get_point_by_angle>("get_point_by_angle", {"start_point", "angle", "distance"}),
      ve::fn<get_angle_by_point>("get_angle_by_point", angle),
      ve::fn<step_fn<kRightTop>>("get_angle_by_point_right_top", angle),
      ve::fn<step_fn<kLeftBottom>>("get_angle_by_point_left_bottom", angle),
      ve::fn<step_fn<kRightBottom>>("get_angle_by_point_right_bottom", angle),
      ve::fn<step_fn<kLeftTop>>("get_angle_by_point_left_top", angle),
      ve::fn<calc_size_proportionally>("calc_size_proportionally", {"size1_mod", "size1_orig", "size2_orig"}),
      ve::fn<get_sizes_proportionally>("get_sizes_proportionally",
                                       {"size1_orig", "size2_orig", "size1_mod", "size2_mod"}),
  });
  for (int i = 0; i < kFunctionCount; ++i) {
    function_names[i] = ve::intern(kFunctionNames[i]);
    own_functions[i] = ve::attr(module.get(), function_names[i]).release();
  }
}
