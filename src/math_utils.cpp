// Module math_utils: turning a point about a centre, the direction of a point, and
// proportional sizes.
//
// Each formula is written once over a number type: C doubles when every input is a plain
// float or an int that a double holds exactly (the common case, and fast), else the host's
// own numbers through the number protocol. Both follow Python's order of operations and
// the host's math functions, so the results are the host's bit for bit.
//
// Python reads the module's globals (`math`, `round`, the module's own functions) where the
// code names them, and any of those reads may run code (a key of the same hash in the
// module's dict). The doubles stand for a read only where it runs no code and finds the
// module's own function or the host's; elsewhere the name is read as Python reads it, and
// what was read before code may have run is read again.
#include "math_utils.hpp"

#include <type_traits>
#include <utility>

namespace {

// Kept from the module's last run, which replaces (and releases) what an earlier run kept.
ve::KeptModule self_module;  // this module, whose globals the formulas read as Python would
ve::KeptModule builtins;     // where a global missing from the module's dict is read

ve::Ref global(PyObject* name) { return self_module.global(name); }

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

template <class N>
constexpr bool kDoubles = std::is_same_v<N, double>;

// ---------------------------------------------------------------- the host's math

constexpr double kPi = 3.14159265358979323846;  // Py_MATH_PI

// The math functions the formulas call, in the order in which the formulas first name them.
enum MathFunction { kDegrees, kAtan, kHypot, kSin, kRadians, kCos, kMathCount };
const char* const kMathNames[kMathCount] = {"degrees", "atan", "hypot", "sin", "radians", "cos"};
PyObject* math_names[kMathCount];  // interned
ve::CFunction host_math[kMathCount] = {{"math", "degrees"}, {"math", "atan"},    {"math", "hypot"},
                                       {"math", "sin"},     {"math", "radians"}, {"math", "cos"}};
ve::CFunction host_round{"builtins", "round"};

constexpr unsigned kSlopeMath = 1u << kDegrees | 1u << kAtan;  // b_degr, where the zero test fails
constexpr unsigned kChordMath = 1u << kHypot | 1u << kSin | 1u << kRadians | 1u << kCos;

// math.<name> of each function a formula needs, where reading it runs no code and finds the
// host's own function: the module's `math` in its dict of str keys, a plain module whose
// dict holds str keys (the host's math module or any other). The C++ bodies stand for those
// reads while nothing runs: the formulas in doubles allocate nothing the collector tracks,
// and the host's functions they call (hypot; atan, sin, cos on a non-finite float) take
// floats and run no code.
struct OwnMath {
  PyObject* fn[kMathCount] = {};  // borrowed, while nothing runs

  bool find(unsigned needed) {
    if (!needed) return true;  // Python reads no `math` then
    PyObject* math = ve::module_entry_id(self_module.get(), NAME("math"));
    if (!math) return false;
    for (int i = 0; i < kMathCount; ++i) {
      if (!(needed >> i & 1)) continue;
      fn[i] = ve::module_entry_id(math, math_names[i]);
      if (!fn[i] || !host_math[i].is(fn[i])) return false;
    }
    return true;
  }
};

// The host numbers' reads: math.<name> as Python evaluates it, the global first.
struct Reads {};

template <class N>
using MathOf = std::conditional_t<kDoubles<N>, OwnMath, Reads>;

// A math function fetched where Python evaluates `math.<name>`, before its arguments: in
// doubles the host's function found (OwnMath), whose body runs here; in host numbers the
// function read, which is called.
template <MathFunction F>
struct DoubleMath {
  PyObject* fn;
};
struct HostMath {
  ve::Ref fn;
};

template <MathFunction F>
DoubleMath<F> fetch(const OwnMath& m) {
  return {m.fn[F]};
}
template <MathFunction F>
HostMath fetch(Reads) {
  return {ve::attr(global(NAME("math")), math_names[F])};
}

// libm's function, as math.<name> computes it; non-finite input goes to the host's function
// found, which knows its own domain errors.
double unary(PyObject* fn, double (*body)(double), double x) {
  if (std::isfinite(x)) return body(x);
  return ve::as_double(ve::call(fn, ve::real(x)));
}

template <MathFunction F>
double run(DoubleMath<F> m, double x) {
  if constexpr (F == kDegrees)
    return x * (180.0 / kPi);
  else if constexpr (F == kRadians)
    return x * (kPi / 180.0);
  else if constexpr (F == kAtan)
    return unary(m.fn, std::atan, x);
  else if constexpr (F == kSin)
    return unary(m.fn, std::sin, x);
  else
    return unary(m.fn, std::cos, x);
}
// The host's hypot is its own algorithm (not libm's) on newer versions: it is called. With
// one side 0 it gives the other's absolute value, as this does.
double run(DoubleMath<kHypot> m, double a, double b) {
  if (a == 0) return std::fabs(b);
  if (b == 0) return std::fabs(a);
  ve::Ref x = ve::real(a);
  ve::Ref y = ve::real(b);
  return ve::as_double(ve::call(m.fn, x, y));
}
Num run(const HostMath& m, const Num& x) { return Num(ve::call(m.fn, x.v)); }
Num run(const HostMath& m, const Num& a, const Num& b) { return Num(ve::call(m.fn, a.v, b.v)); }

// ---------------------------------------------------------------- points

ve::CType vector2{"pygame.math.Vector2"};  // pygame's own (a subclass may index otherwise)

PyObject* index_obj(int i) {
  static PyObject* const index[2] = {PyLong_FromLong(0), PyLong_FromLong(1)};
  return index[i];
}

// A point as two doubles.
struct Doubles {
  using Number = double;
  double v[2];
  double at(int i) const { return v[i]; }
};

// A point indexed whenever the formula reads an item, as Python does.
struct NPoint {
  using Number = Num;
  PyObject* seq;
  Num at(int i) const { return Num(ve::getitem(seq, index_obj(i))); }
};

ve::Ref whole(double v) { return ve::Ref::own(PyLong_FromDouble(v)); }

// A point read as it stands (velk_math::read_point: reading it runs no code): its numbers,
// and which of them are ints, for the host's numbers of the same reads.
struct DPoint : Doubles {
  bool ints[2] = {false, false};

  bool read(PyObject* p) {
    if (!velk_math::read_point(p, v)) return false;
    if (PyList_CheckExact(p) || PyTuple_CheckExact(p))  // a Vector2's are floats
      for (int i = 0; i < 2; ++i) ints[i] = PyLong_CheckExact(PySequence_Fast_ITEMS(p)[i]);
    return true;
  }

  struct Items {
    using Number = Num;
    const DPoint& p;
    Num at(int i) const { return Num(p.ints[i] ? whole(p.v[i]) : ve::real(p.v[i])); }
  };
  Items items() const { return {*this}; }
  ve::Ref list() const {
    Num x = items().at(0);
    Num y = items().at(1);
    return ve::list_of(x.v, y.v);
  }
};

// f(c, p) on two points read as they stand where both are plain (and `plain_rest`), else on
// the points indexed as Python indexes them.
template <class F>
auto on_points(PyObject* a, PyObject* b, bool plain_rest, F&& f) {
  DPoint c, p;
  if (plain_rest && c.read(a) && p.read(b)) return f(c, p);
  return f(NPoint{a}, NPoint{b});
}

// The points as the caller gave them: what a function the module finds replaced is handed,
// and what the module's own reads again after code may have run.
struct GivenPoints {
  PyObject* centre;
  PyObject* point;

  std::pair<PyObject*, PyObject*> objects() const { return {centre, point}; }
  template <class F>
  auto read_again(F&& f) const {
    return on_points(centre, point, true, f);
  }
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

// Kept out of line: the doubles' path stays small enough to be inlined.
template <class Body>
[[gnu::noinline]] auto in_host_numbers(const Shape& s, const DPoint& c, const DPoint& p, bool zero, Body& body) {
  auto [x, y] = offsets(s, c.items(), p.items());
  return body(x, y, zero, Reads{});
}

// The offsets and the zero test of a quadrant function, handed to body(dx, dy, zero, math):
// in doubles while the math the body needs is the host's (OwnMath), else as the host's
// numbers of the same items (Python reads them before it names `math`).
template <class P, class Body>
auto with_offsets(const Shape& s, const P& c, const P& p, unsigned math_beyond_slope, Body&& body) {
  auto [dx, dy] = offsets(s, c, p);
  bool zero = is_zero(s.test_dy ? dy : dx);
  if constexpr (std::is_same_v<P, DPoint>) {
    OwnMath math;
    if (!math.find((zero ? 0 : kSlopeMath) | math_beyond_slope)) return in_host_numbers(s, c, p, zero, body);
    return body(dx, dy, zero, math);
  } else {
    return body(dx, dy, zero, Reads{});
  }
}

// b_degr where the zero test fails: math.degrees(math.atan(tanb)).
template <class N>
N b_degrees(const Shape& s, const N& dx, const N& dy, const MathOf<N>& math) {
  auto degrees = fetch<kDegrees>(math);
  auto atan = fetch<kAtan>(math);
  N tanb = s.test_dy ? dx / dy : dy / dx;
  N radians = run(atan, tanb);
  return run(degrees, radians);
}

// ---------------------------------------------------------------- calls within the module

// Calls between the module's functions read the callee as a global of the module, so a
// replacement applies; while it is still the module's own function the call stays in C++.
enum Function { kCircle, kChord, kByAngle = kChord + 4, kAngle, kStep, kCalc = kStep + 4, kSizes, kFunctionCount };
const char* const kFunctionNames[kFunctionCount] = {
    "get_point_on_circle",          "get_point_on_circle_right_top",   "get_point_on_circle_right_bottom",
    "get_point_on_circle_left_top", "get_point_on_circle_left_bottom", "get_point_by_angle",
    "get_angle_by_point",           "get_angle_by_point_right_top",    "get_angle_by_point_right_bottom",
    "get_angle_by_point_left_top",  "get_angle_by_point_left_bottom",  "calc_size_proportionally",
    "get_sizes_proportionally",
};
PyObject* function_names[kFunctionCount];  // interned

// f is the module's function `which`: a function object over its body, made by this run of
// the module or an earlier one (each reads the globals of the module that ran last), so that
// a module kept from before a re-run keeps its direct calls.
bool is_own(int which, PyObject* f) noexcept;

struct Callee {
  ve::Ref fn;
  bool own = false;
  bool quiet = false;  // reading it ran no code
};

Callee callee(int which) {
  PyObject* name = function_names[which];
  if (PyObject* f = ve::module_entry_id(self_module.get(), name)) return {ve::Ref::borrow(f), is_own(which, f), true};
  ve::Ref fn = global(name);
  bool own = is_own(which, fn);
  return {std::move(fn), own, false};
}

// A verdict for the engine's other modules, on a module they hold: its `which` is ours.
bool own(PyObject* m, int which) {
  PyObject* f = ve::module_entry_id(m, function_names[which]);
  return f && is_own(which, f);
}

// The quadrant function that the tests choose, as the module finds it (none at the centre).
struct Choice {
  Quadrant q;
  Callee f;
};

template <class P>
Choice choose(const P& c, const P& p, int first) {
  Quadrant q = quadrant_of(c, p);
  if (q == kCentre) return {q, {}};
  return {q, callee(first + q)};
}

// body(c, p) on the points as the chosen function reads them: as read before its lookup where
// that ran no code, else read again.
template <class P, class Points, class Body>
auto on_chosen(const Choice& ch, const P& c, const P& p, const Points& points, Body&& body) {
  if constexpr (std::is_same_v<P, DPoint>)
    if (!ch.f.quiet) return points.read_again(body);
  return body(c, p);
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

// The turn a quadrant function is given: the host's object, and its double where it is plain.
// A plain turn may be given unfolded: folding it runs no code, so it is folded where the
// host's object is wanted.
struct Turn {
  PyObject* given;
  double v;
  bool unfolded = false;

  ve::Ref object() const { return unfolded ? fold_turn(given) : ve::Ref::borrow(given); }
};

template <class N>
N turn_as(const Turn& t) {
  if constexpr (kDoubles<N>)
    return t.v;
  else
    return Num(t.object());
}

// One chord item: (-l or l) * (sin c or cos c), in Python's order.
template <class N>
N chord_item(const N& l, bool negate, bool use_sin, const N& c, const MathOf<N>& math) {
  N factor = negate ? -l : l;
  N t = use_sin ? run(fetch<kSin>(math), c) : run(fetch<kCos>(math), c);
  return factor * t;
}

template <class N>
std::pair<N, N> chord_items(const Chord& q, const N& dx, const N& dy, bool zero, const N& angle,
                            const MathOf<N>& math) {
  N b = zero ? lit<N>(90) : b_degrees(q.shape, dx, dy, math);
  N rest = lit<N>(90) - b;
  N c_degr = rest + angle / lit<N>(2);
  auto hypot = fetch<kHypot>(math);
  N hip = run(hypot, dx, dy);
  N twice = lit<N>(2) * hip;
  auto sin = fetch<kSin>(math);
  auto radians = fetch<kRadians>(math);
  N half = angle / lit<N>(2);
  N half_radians = run(radians, half);
  N l = twice * run(sin, half_radians);
  auto to_radians = fetch<kRadians>(math);
  N c = run(to_radians, c_degr);
  N first = chord_item(l, q.neg_first, q.sin_first, c, math);
  N second = chord_item(l, q.neg_second, !q.sin_first, c, math);
  return {first, second};
}

// A quadrant function's work, its two items handed to done(first, second).
template <class P, class Done>
auto chord(const Chord& q, const P& centre, const P& start, const Turn& t, Done& done) {
  return with_offsets(q.shape, centre, start, kChordMath, [&](const auto& dx, const auto& dy, bool zero, const auto& math) {
    using N = std::decay_t<decltype(dx)>;
    auto [first, second] = chord_items<N>(q, dx, dy, zero, turn_as<N>(t), math);
    return done(first, second);
  });
}

// The two items of a quadrant function's result.
Pair items01(PyObject* r) {
  ve::Ref x = ve::getitem(r, index_obj(0));
  ve::Ref y = ve::getitem(r, index_obj(1));
  return {std::move(x), std::move(y)};
}

// get_point_on_circle from the folded turn on, its displacement handed to done(dx, dy).
template <class P, class Points, class Done>
auto turn(const P& c, const P& s, Points& points, const Turn& t, Done&& done) {
  Choice ch = choose(c, s, kChord);
  if (ch.q == kCentre) return done(Num(ve::integer(0)), Num(ve::integer(0)));
  if (!ch.f.own) {
    auto [centre, start] = points.objects();
    ve::Ref angle = t.object();
    Pair r = items01(ve::call(ch.f.fn, centre, start, angle));
    return done(Num(std::move(r.first)), Num(std::move(r.second)));
  }
  return on_chosen(ch, c, s, points, [&](const auto& c2, const auto& s2) { return chord(kChords[ch.q], c2, s2, t, done); });
}

Pair point_on_circle(PyObject* centre, PyObject* start, PyObject* angle_degrees) {
  ve::Ref angle = fold_turn(angle_degrees);
  Turn t{angle, 0};
  bool plain = ve::exact_double(angle, t.v);
  GivenPoints points{centre, start};
  return on_points(centre, start, plain, [&](const auto& c, const auto& s) {
    return turn(c, s, points, t, [](const auto& x, const auto& y) { return Pair{py(x), py(y)}; });
  });
}

template <int Q>
ve::Ref chord_fn(PyObject*, const ve::Args& a) {
  Turn t{a[2], 0};
  bool plain = ve::exact_double(a[2], t.v);
  auto list = [](const auto& x, const auto& y) {
    ve::Ref first = py(x);
    return ve::list_of(first, py(y));
  };
  return on_points(a[0], a[1], plain, [&](const auto& c, const auto& s) { return chord(kChords[Q], c, s, t, list); });
}

ve::Ref get_point_on_circle(PyObject*, const ve::Args& a) {
  Pair r = point_on_circle(a[0], a[1], a[2]);
  return ve::tuple_of(r.first, r.second);
}

// Python's round() of a float: halves go to the even neighbour.
double round_half_even(double x) {
  double r = std::round(x);
  return std::fabs(x - r) == 0.5 ? 2.0 * std::round(x / 2.0) : r;
}

// get_point_by_angle gives two floats, which the doubles compute as the host does, for a
// finite start and turn and a distance small enough that start[1] - R is exact as the host's.
bool movable(const double start[2], double angle, double distance) {
  return std::isfinite(start[0]) && std::isfinite(start[1]) && std::isfinite(angle) && std::fabs(distance) < 0x1p52;
}

// The end of get_point_by_angle: get_point_on_circle (the module's) on the centre and the
// moved point, whose items are then read, after the call that may have changed them.
ve::Ref by_angle_end(const Callee& circle, PyObject* centre, PyObject* moved, PyObject* angle) {
  Pair d = circle.own ? point_on_circle(centre, moved, angle) : items01(ve::call(circle.fn, centre, moved, angle));
  ve::Ref m0 = ve::getitem(moved, index_obj(0));
  ve::Ref x = ve::add(m0, d.first);
  ve::Ref m1 = ve::getitem(moved, index_obj(1));
  ve::Ref y = ve::add(m1, d.second);
  return ve::list_of(x, y);
}

// From R on, with the centre made: the moved point, read from start again.
ve::Ref by_angle_moved(PyObject* start, PyObject* centre, PyObject* r, PyObject* angle) {
  ve::Ref m0 = ve::getitem(start, index_obj(0));
  ve::Ref m1 = ve::getitem(start, index_obj(1));
  ve::Ref y = ve::sub(m1, r);
  ve::Ref moved = ve::list_of(m0, y);
  return by_angle_end(callee(kCircle), centre, moved, angle);
}

// This module's global `name` where reading it runs no code: found in the module's dict, or
// missing there and found in the builtins'; NULL where the read may run code. A lookup that
// finds an entry shows that the dict's keys are all str (module_entry_id looks up nothing else).
PyObject* quiet_global(PyObject* name) {
  PyObject* m = self_module.get();
  if (PyObject* found = ve::module_entry_id(m, name)) return found;
  if (!ve::module_entry_id(m, NAME("__name__"))) return nullptr;
  return ve::module_entry_id(builtins.get(), name);
}

// get_point_by_angle in the host's numbers, step by step as Python runs it.
ve::Ref by_angle(PyObject* start, PyObject* angle, PyObject* distance) {
  ve::Ref c0 = ve::getitem(start, index_obj(0));
  ve::Ref c1 = ve::getitem(start, index_obj(1));
  ve::Ref centre = ve::list_of(c0, c1);
  ve::Ref round = global(NAME("round"));
  ve::Ref r = ve::call(round, distance);
  return by_angle_moved(start, centre, r, angle);
}

// get_point_by_angle's centre and moved point in doubles. No one else holds them: they stay
// as read until they are handed to a function the module finds replaced, as lists made then.
struct OwnPoints {
  const DPoint& centre;
  const DPoint& moved;
  ve::Ref lists[2];

  std::pair<PyObject*, PyObject*> objects() {
    if (!lists[0]) {
      lists[0] = centre.list();
      lists[1] = moved.list();
    }
    return {lists[0].get(), lists[1].get()};
  }
  template <class F>
  auto read_again(F&& f) const {
    return f(centre, moved);
  }
  // moved[i] as the end reads it: from the list where one was handed on.
  Num moved_item(int i) const { return lists[1] ? Num(ve::getitem(lists[1], index_obj(i))) : moved.items().at(i); }
};

// [moved[0] + dx, moved[1] + dy]
template <class N>
ve::Ref end_point(const OwnPoints& points, const N& dx, const N& dy) {
  if constexpr (kDoubles<N>) {
    ve::Ref x = ve::real(points.moved.v[0] + dx);
    return ve::list_of(x, ve::real(points.moved.v[1] + dy));
  } else {
    Num x = points.moved_item(0) + dx;
    Num y = points.moved_item(1) + dy;
    return ve::list_of(x.v, y.v);
  }
}

// get_point_by_angle after R (not 0), with the centre and the moved point in doubles.
ve::Ref by_angle_turned(const DPoint& centre, const DPoint& moved, PyObject* angle, double heading) {
  OwnPoints points{centre, moved};
  Callee circle = callee(kCircle);
  if (!circle.own) {
    auto [c, m] = points.objects();
    Pair d = items01(ve::call(circle.fn, c, m, angle));
    return end_point(points, Num(std::move(d.first)), Num(std::move(d.second)));
  }
  Turn t{angle, fold_turn(heading), true};
  return turn(centre, moved, points, t, [&](const auto& x, const auto& y) { return end_point(points, x, y); });
}

ve::Ref get_point_by_angle(PyObject*, const ve::Args& a) {
  PyObject *start = a[0], *angle = a[1], *distance = a[2];
  DPoint centre;
  double heading, d;
  if (!(centre.read(start) && ve::exact_double(angle, heading) && ve::exact_double(distance, d) &&
        movable(centre.v, heading, d)))
    return by_angle(start, angle, distance);
  // The centre was read; the host's numbers take over where a step is not the doubles'.
  PyObject* quiet = quiet_global(NAME("round"));
  ve::Ref round = quiet ? ve::Ref::borrow(quiet) : global(NAME("round"));
  if (!host_round.is(round)) {
    ve::Ref c = centre.list();
    ve::Ref r = ve::call(round, distance);
    return by_angle_moved(start, c, r, angle);
  }
  double r = round_half_even(d);
  DPoint moved = centre;  // the start as Python reads it after `round`: read again where code ran
  if (r == 0 || !(quiet || moved.read(start))) {  // R 0 keeps the start's own numbers
    ve::Ref c = centre.list();
    return by_angle_moved(start, c, whole(r), angle);
  }
  moved.v[1] -= r;  // int - int stays int, float - int float
  return by_angle_turned(centre, moved, angle, heading);
}

// get_point_by_angle after R (not 0) in doubles, where every global it reads is found without
// running code and is the module's own function or the host's: true with the point in `end`;
// false, having run nothing, otherwise.
bool by_angle_quietly(const double start[2], double angle, double r, double end[2]) {
  PyObject* m = self_module.get();
  Doubles centre{{start[0], start[1]}}, moved{{start[0], start[1] - r}};
  Quadrant q = quadrant_of(centre, moved);  // straight above or below, unless the move is lost in the floats
  if (q == kCentre || !own(m, kCircle) || !own(m, kChord + static_cast<int>(q))) return false;
  const Chord& chord = kChords[q];
  auto [dx, dy] = offsets(chord.shape, centre, moved);
  bool zero = is_zero(chord.shape.test_dy ? dy : dx);
  OwnMath math;
  if (!math.find((zero ? 0 : kSlopeMath) | kChordMath)) return false;
  auto [x, y] = chord_items<double>(chord, dx, dy, zero, fold_turn(angle), math);
  end[0] = moved.v[0] + x;
  end[1] = moved.v[1] + y;
  return true;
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
  return with_offsets(s.shape, centre, point, 0,
                      [&](const auto& dx, const auto& dy, bool zero, const auto& math) -> ve::Ref {
                        using N = std::decay_t<decltype(dx)>;
                        if (zero) return ve::integer(90 + s.add);
                        N b = b_degrees(s.shape, dx, dy, math);
                        if (s.add == 0) return py(b);
                        return py(b + lit<N>(s.add));
                      });
}

template <int Q>
ve::Ref step_fn(PyObject*, const ve::Args& a) {
  return on_points(a[0], a[1], true, [](const auto& c, const auto& p) { return angle_step(kSteps[Q], c, p); });
}

template <class P>
ve::Ref direction(const P& c, const P& p, const GivenPoints& points) {
  Choice ch = choose(c, p, kStep);
  if (ch.q == kCentre) return ve::Ref::none();
  if (!ch.f.own) return ve::call(ch.f.fn, points.centre, points.point);
  return on_chosen(ch, c, p, points, [&](const auto& c2, const auto& p2) { return angle_step(kSteps[ch.q], c2, p2); });
}

ve::Ref angle_by_point(PyObject* centre, PyObject* point) {
  GivenPoints points{centre, point};
  return on_points(centre, point, true, [&](const auto& c, const auto& p) { return direction(c, p, points); });
}

ve::Ref get_angle_by_point(PyObject*, const ve::Args& a) { return angle_by_point(a[0], a[1]); }

// ------------------------------------------------ proportional sizes

ve::Ref size_proportionally(PyObject* size1_mod, PyObject* size1_orig, PyObject* size2_orig) {
  if (ve::compare(size1_mod, size1_orig, Py_EQ)) return ve::Ref::borrow(size2_orig);
  ve::Ref scale = ve::truediv(size1_mod, size1_orig);
  return ve::mul(scale, size2_orig);
}

ve::Ref calc_size_proportionally(PyObject*, const ve::Args& a) { return size_proportionally(a[0], a[1], a[2]); }

ve::Ref calc_via_module(PyObject* size1_mod, PyObject* size1_orig, PyObject* size2_orig) {
  Callee f = callee(kCalc);
  if (f.own) return size_proportionally(size1_mod, size1_orig, size2_orig);
  return ve::call(f.fn, size1_mod, size1_orig, size2_orig);
}

ve::Ref get_sizes_proportionally(PyObject*, const ve::Args& a) {
  PyObject *size1_orig = a[0], *size2_orig = a[1], *size1_mod = a[2], *size2_mod = a[3];
  ve::assert_that(size1_mod != Py_None || size2_mod != Py_None, "At least one of sizes must be defined");
  if (size1_mod != Py_None && size2_mod != Py_None) {
    ve::Ref w = ve::to_int(size1_mod);
    ve::Ref h = ve::to_int(size2_mod);
    return ve::list_of(w, h);
  }
  if (size1_mod != Py_None) return ve::list_of(size1_mod, calc_via_module(size1_mod, size1_orig, size2_orig));
  if (size2_mod != Py_None) return ve::list_of(calc_via_module(size2_mod, size2_orig, size1_orig), size2_mod);
  return ve::Ref::none();
}

using OwnTest = bool (*)(PyObject*) noexcept;
constexpr OwnTest kOwnTests[kFunctionCount] = {
    ve::is_body<get_point_on_circle>,         ve::is_body<chord_fn<kRightTop>>,
    ve::is_body<chord_fn<kRightBottom>>,      ve::is_body<chord_fn<kLeftTop>>,
    ve::is_body<chord_fn<kLeftBottom>>,       ve::is_body<get_point_by_angle>,
    ve::is_body<get_angle_by_point>,          ve::is_body<step_fn<kRightTop>>,
    ve::is_body<step_fn<kRightBottom>>,       ve::is_body<step_fn<kLeftTop>>,
    ve::is_body<step_fn<kLeftBottom>>,        ve::is_body<calc_size_proportionally>,
    ve::is_body<get_sizes_proportionally>,
};

bool is_own(int which, PyObject* f) noexcept { return kOwnTests[which](f); }

}  // namespace

namespace velk_math {

// Only exact lists and tuples and pygame's Vector2: reading them has no side effect to repeat
// or miss.
bool read_point(PyObject* p, double out[2]) {
  if (PyList_CheckExact(p) || PyTuple_CheckExact(p)) {
    PyObject** items = PySequence_Fast_ITEMS(p);
    return PySequence_Fast_GET_SIZE(p) >= 2 && ve::exact_double(items[0], out[0]) && ve::exact_double(items[1], out[1]);
  }
  if (!vector2.of(p)) return false;
  out[0] = ve::as_double(ve::item(p, 0));
  out[1] = ve::as_double(ve::item(p, 1));
  return true;
}

// The module's function found, the rest runs as it runs: on this module's globals.
bool point_by_angle(PyObject* module, const double start[2], double angle, double distance, double end[2]) {
  if (!own(module, kByAngle) || !movable(start, angle, distance)) return false;
  PyObject* round = quiet_global(NAME("round"));
  if (!round || !host_round.is(round)) return false;
  double r = round_half_even(distance);
  return r != 0 && by_angle_quietly(start, angle, r, end);
}

bool point_on_circle_own(PyObject* module) {
  if (!own(module, kCircle)) return false;
  for (int f = kChord; f < kChord + 4; ++f)
    if (!own(self_module.get(), f)) return false;
  return OwnMath().find(kSlopeMath | kChordMath);
}

ve::Ref angle_by_point(PyObject* module, PyObject* centre, PyObject* point) {
  if (!own(module, kAngle)) return ve::Ref();
  return ::angle_by_point(centre, point);
}

}  // namespace velk_math

VE_MODULE(math_utils,
          "Plane geometry of points and directions, and proportional sizes.\n\n"
          "Points are pairs [x, y] of pixels, x growing to the right and y growing downward. Angles are\n"
          "degrees counted counter-clockwise as seen on the screen: 0 is up, 90 left, 180 down, 270 right.") {
  self_module.replace(module.get());
  builtins.replace(ve::import("builtins"));
  module.set("math", ve::import("math"));
  for (int i = 0; i < kMathCount; ++i)
    if (!math_names[i]) math_names[i] = ve::intern(kMathNames[i]);
  const std::initializer_list<const char*> circle = {"center", "start_point", "angle_degrees"};
  const std::initializer_list<const char*> angle = {"center", "point"};
  module.functions({
      ve::fn<get_point_on_circle>(
          "get_point_on_circle", circle,
          "Return the displacement (dx, dy) that turns start_point about center by angle_degrees.\n\n"
          "Add it to start_point to get the turned point. A positive angle turns counter-clockwise on\n"
          "the screen (y grows downward); a negative one is first folded into (0, 360]. The turn is\n"
          "worked out by the get_point_on_circle_* function of start_point's quadrant around center.\n"
          "With start_point equal to center, return (0, 0) as integers."),
      ve::fn<chord_fn<kRightTop>>(
          "get_point_on_circle_right_top", circle,
          "Return the displacement [dx, dy] that turns start_point about center by angle_degrees.\n\n"
          "The quadrant function that get_point_on_circle uses for a start_point right of center's\n"
          "column and at or above its row. angle_degrees is used as given, not folded."),
      ve::fn<chord_fn<kRightBottom>>(
          "get_point_on_circle_right_bottom", circle,
          "Return the displacement [dx, dy] that turns start_point about center by angle_degrees.\n\n"
          "The quadrant function that get_point_on_circle uses for a start_point below center's row\n"
          "and at or right of its column. angle_degrees is used as given, not folded."),
      ve::fn<chord_fn<kLeftTop>>(
          "get_point_on_circle_left_top", circle,
          "Return the displacement [dx, dy] that turns start_point about center by angle_degrees.\n\n"
          "The quadrant function that get_point_on_circle uses for a start_point above center's row\n"
          "and at or left of its column. angle_degrees is used as given, not folded."),
      ve::fn<chord_fn<kLeftBottom>>(
          "get_point_on_circle_left_bottom", circle,
          "Return the displacement [dx, dy] that turns start_point about center by angle_degrees.\n\n"
          "The quadrant function that get_point_on_circle uses for a start_point left of center's\n"
          "column and at or below its row. angle_degrees is used as given, not folded."),
      ve::fn<get_point_by_angle>(
          "get_point_by_angle", {"start_point", "angle", "distance"},
          "Return the new point [x, y] that lies distance pixels from start_point in the direction angle.\n\n"
          "angle is in degrees, 0 up and growing counter-clockwise on the screen (90 left, 180 down).\n"
          "distance is first rounded to a whole number, halves to even; a negative one goes the opposite\n"
          "way, and one that rounds to 0 gives start_point's own numbers."),
      ve::fn<get_angle_by_point>(
          "get_angle_by_point", angle,
          "Return the direction of point as seen from center, in degrees in [0, 360), or None.\n\n"
          "0 is up and the angle grows counter-clockwise on the screen: 90 left, 180 down, 270 right.\n"
          "None means that point is center."),
      ve::fn<step_fn<kRightTop>>(
          "get_angle_by_point_right_top", angle,
          "Return the direction of a point right of center and not below it, in [270, 360).\n\n"
          "The quadrant step of get_angle_by_point: 270 plus the angle of point above the horizontal\n"
          "through center. With point in center's column, return the integer 360."),
      ve::fn<step_fn<kLeftBottom>>(
          "get_angle_by_point_left_bottom", angle,
          "Return the direction of a point left of center and not above it, in [90, 180).\n\n"
          "The quadrant step of get_angle_by_point: 90 plus the angle of point below the horizontal\n"
          "through center. With point in center's column, return the integer 180."),
      ve::fn<step_fn<kRightBottom>>(
          "get_angle_by_point_right_bottom", angle,
          "Return the direction of a point below center and not left of it, in [180, 270).\n\n"
          "The quadrant step of get_angle_by_point: 180 plus the angle of point right of the vertical\n"
          "through center. With point in center's row, return the integer 270."),
      ve::fn<step_fn<kLeftTop>>(
          "get_angle_by_point_left_top", angle,
          "Return the direction of a point above center and not right of it, in [0, 90).\n\n"
          "The quadrant step of get_angle_by_point: the angle of point left of the vertical through\n"
          "center. With point in center's row, return the integer 90."),
      ve::fn<calc_size_proportionally>(
          "calc_size_proportionally", {"size1_mod", "size1_orig", "size2_orig"},
          "Return the second size that keeps size1_orig : size2_orig when the first becomes size1_mod.\n\n"
          "When size1_mod equals size1_orig, return size2_orig itself; else a float."),
      ve::fn<get_sizes_proportionally>(
          "get_sizes_proportionally", {"size1_orig", "size2_orig", "size1_mod", "size2_mod"},
          "Return a new list [size1, size2] made from the wanted sizes size1_mod and size2_mod.\n\n"
          "A wanted size of None is computed from the other one, keeping the proportion of size1_orig\n"
          "and size2_orig; the given one is kept as it is. When both are given, return them truncated\n"
          "toward zero to integers. When both are None, raise AssertionError (return None when\n"
          "assertions are disabled)."),
  });
  for (int i = 0; i < kFunctionCount; ++i)
    if (!function_names[i]) function_names[i] = ve::intern(kFunctionNames[i]);
}
