// Module sprite: the drawable sprite with its own line of image stages, and the sprite
// manager that draws a window's sprites and collides them.
#include <climits>
#include <cmath>

#include "support/support.hpp"

namespace {

PyObject* pygame;          // imported once by the module body, kept for the process
PyObject* image_modifier;  // sibling modules; their classes and functions are read per call
PyObject* math_utils;
PyObject* DirtySprite;
PyObject* pygame_collide_mask;  // pygame's own, to know when it was not replaced

struct Numbers {
  PyObject *zero, *one, *hundred, *d180, *d360, *minus180, *minus360;
};
Numbers num;

// ---- small helpers ------------------------------------------------------------------

ve::Ref stage(PyObject* self, PyObject* field) { return ve::attr(self, field); }
ve::Ref source(PyObject* self) { return stage(self, NAME("_orig_modifier")); }
ve::Ref resizer(PyObject* self) { return stage(self, NAME("_size_modifier")); }
ve::Ref flipper(PyObject* self) { return stage(self, NAME("_flipper_angle")); }
ve::Ref rotator(PyObject* self) { return stage(self, NAME("_rotator")); }
ve::Ref final_stage(PyObject* self) { return stage(self, NAME("_final_modifier")); }

ve::Ref pygame_part(PyObject* submodule, PyObject* name) { return ve::attr(ve::attr(pygame, submodule), name); }

template <class... A>
ve::Ref math(PyObject* function, const A&... a) {
  return ve::call(ve::attr(math_utils, function), a...);
}

void mark_changed(PyObject* self) { ve::set_attr(self, NAME("dirty"), num.one); }

ve::Ref none_result(PyObject* self) {
  mark_changed(self);
  return ve::Ref::none();
}

// A rectangle holds C ints: a value beyond them fails with pygame's own error, whichever pygame
// runs (older ones wrapped it silently), before the rectangle changes.
bool rect_holds(long long v) { return v >= INT_MIN && v <= INT_MAX; }

[[noreturn]] void beyond_rect() {
  ve::raise(PyExc_TypeError, "invalid rect assignment, expected value between -2147483648 < x < 2147483647");
}

ve::Ref checked_pixel(ve::Ref whole) {
  int overflow = 0;
  if (!rect_holds(PyLong_AsLongLongAndOverflow(whole, &overflow)) || overflow) beyond_rect();
  return whole;
}

// A rectangle stores whole pixels: a fraction of any number kind is cut toward zero (pygame
// would round it). Anything else, a complex number too, is pygame's to refuse.
ve::Ref whole_pixel(PyObject* v) {
  if (PyLong_Check(v)) return checked_pixel(ve::Ref::borrow(v));
  if (PyIndex_Check(v)) return checked_pixel(ve::Ref::own(PyNumber_Index(v)));
  if (PyFloat_Check(v) && std::isinf(PyFloat_AS_DOUBLE(v))) beyond_rect();
  PyNumberMethods* number = Py_TYPE(v)->tp_as_number;
  if (number && number->nb_float && !PyComplex_Check(v)) return checked_pixel(ve::to_int(v));  // NaN: ValueError
  return ve::Ref::borrow(v);
}

struct Pair {
  ve::Ref first, second;
};

// `a, b = seq`, with the host's errors for a wrong number of items.
Pair unpack2(PyObject* seq) {
  ve::Ref fast = ve::Ref::own(PySequence_Fast(seq, "cannot unpack non-iterable object"));
  Py_ssize_t n = PySequence_Fast_GET_SIZE(fast.get());
  if (n > 2) ve::raise(PyExc_ValueError, "too many values to unpack (expected 2)");
  if (n < 2) {
    PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 2, got %zd)", n);
    ve::fail();
  }
  PyObject** items = PySequence_Fast_ITEMS(fast.get());
  return {ve::Ref::borrow(items[0]), ve::Ref::borrow(items[1])};
}

Pair picture_size(PyObject* image) { return unpack2(ve::call_method(image, NAME("get_size"))); }

// ---- construction and taking up pictures --------------------------------------------

template <class... A>
ve::Ref make_stage(const char* cls, const A&... a) {
  return ve::call(ve::attr(image_modifier, cls), a...);
}

ve::Ref sprite_init(PyObject* self, const ve::Args& a) {
  ve::call(ve::attr(DirtySprite, NAME("__init__")), self);
  ve::set_attr(self, NAME("_pos"), ve::list_of(a[1], a[2]));
  ve::Ref pos = ve::list_of(a.get(4, num.zero), a.get(5, num.zero));
  ve::Ref src = make_stage("ImageSource", a[0], pos, ve::neg(a.get(6, num.zero)));
  ve::set_attr(self, NAME("_orig_modifier"), src);
  ve::Ref size = make_stage("ImageResizer", src, Py_None, Py_None, Py_None);
  ve::set_attr(self, NAME("_size_modifier"), size);
  ve::Ref flip = make_stage("ImageFlipper", size, Py_None);
  ve::set_attr(self, NAME("_flipper_angle"), flip);
  ve::Ref rot = make_stage("ImageRotator", flip, Py_None);
  ve::set_attr(self, NAME("_rotator"), rot);
  ve::set_attr(self, NAME("_final_modifier"), rot);
  ve::call_method(rot, NAME("change_callback"), ve::attr(self, NAME("_update_sprite_data")));
  ve::call_method(rot, NAME("update"));
  ve::set_attr(self, NAME("visible"), a.get(3, Py_True));
  return ve::Ref::none();
}

ve::Ref update_sprite_data(PyObject* self, const ve::Args&) {
  PyObject* last = PyObject_GetAttr(self, NAME("_final_modifier"));
  if (!last) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) ve::fail();
    PyErr_Clear();  // the line is still being built
    return ve::Ref::none();
  }
  ve::Ref image = ve::call_method(ve::Ref::own(last), NAME("get_modified_image"));
  ve::set_attr(self, NAME("image"), image);
  ve::set_attr(self, NAME("rect"), ve::call_method(image, NAME("get_rect")));
  mark_changed(self);
  ve::set_attr(self, NAME("mask"), ve::call(pygame_part(NAME("mask"), NAME("from_surface")), image, num.zero));
  ve::call_method(self, NAME("_update_rect_from_pos"));
  return ve::Ref::none();
}

// The stages' own getter, which moves call through the last stage: while a lookup finds it,
// moves read its field; an override or a replacement is called instead.
PyObject* own_get_modified_pos;

// Held for the process, so that no other object can ever take its address.
PyObject* kept_lookup(PyObject* cls, PyObject* name) {
  PyObject* found = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(cls), name);
  if (!found) ve::raise(PyExc_ImportError, "velk_engine: a class lacks an operation the sprite needs");
  Py_INCREF(found);
  return found;
}

Pair anchor(PyObject* self) {
  ve::Ref last = final_stage(self);
  ve::Method get(last, NAME("get_modified_pos"));
  return unpack2(get.is(own_get_modified_pos) ? ve::attr(last, NAME("_changed_pos")) : get());
}

// int(a - b) computed in C for plain ints and floats, exactly as the host would; false
// sends every other case through the number protocol.
bool whole_difference(PyObject* a, PyObject* b, long long& out) {
  int oa = 0, ob = 0;
  if (PyLong_CheckExact(a) && PyLong_CheckExact(b)) {
    long long x = PyLong_AsLongLongAndOverflow(a, &oa), y = PyLong_AsLongLongAndOverflow(b, &ob);
    return !oa && !ob && !__builtin_sub_overflow(x, y, &out);
  }
  double x, y;
  if (!ve::exact_double(a, x) || !ve::exact_double(b, y)) return false;
  double d = x - y;
  if (!(d > -9.0e18 && d < 9.0e18)) return false;  // NaN and the huge
  out = static_cast<long long>(d);  // toward zero
  return true;
}

// a - b as the host computes it; whole already where C gives the same whole pixel.
ve::Ref difference(PyObject* a, PyObject* b) {
  long long v;
  return whole_difference(a, b, v) ? ve::integer(v) : ve::sub(a, b);
}

// pygame's Rect as its public header lays it out (pgRectObject in pygame.h): a move writes
// the corner straight into it, which is most of what a move costs otherwise.
struct RectLayout {
  PyObject_HEAD
  int x, y, w, h;
  PyObject* weakreflist;
};
PyTypeObject* plain_rect_type;  // pygame.Rect, when its size shows that layout

bool write_topleft(PyObject* rect, PyObject* pos, const Pair& at) {
  long long x, y;
  if (Py_TYPE(rect) != plain_rect_type || !whole_difference(ve::item(pos, 0), at.first, x) ||
      !whole_difference(ve::item(pos, 1), at.second, y))
    return false;
  if (!rect_holds(x) || !rect_holds(y)) return false;
  reinterpret_cast<RectLayout*>(rect)->x = static_cast<int>(x);
  reinterpret_cast<RectLayout*>(rect)->y = static_cast<int>(y);
  return true;
}

void place_rect(PyObject* self, PyObject* pos) {
  Pair at = anchor(self);
  ve::Ref rect = ve::attr(self, NAME("rect"));
  if (!write_topleft(rect, pos, at)) {
    // Both differences first, then both pixels, as `rect.topleft = [x, y]` takes them.
    ve::Ref x = difference(ve::item(pos, 0), at.first);
    ve::Ref y = difference(ve::item(pos, 1), at.second);
    ve::Ref whole_x = whole_pixel(x);
    ve::set_attr(rect, NAME("topleft"), ve::tuple_of(whole_x, whole_pixel(y)));
  }
  mark_changed(self);
}

ve::Ref update_rect_from_pos(PyObject* self, const ve::Args&) {
  place_rect(self, ve::attr(self, NAME("_pos")));
  return ve::Ref::none();
}

ve::Ref update_pos_from_rect(PyObject* self, const ve::Args&) {
  Pair at = anchor(self);
  ve::Ref pos = ve::attr(self, NAME("_pos"));
  ve::Ref rect = ve::attr(self, NAME("rect"));
  ve::check(PySequence_SetItem(pos, 0, ve::add(ve::attr(rect, NAME("x")), at.first)));
  ve::check(PySequence_SetItem(pos, 1, ve::add(ve::attr(rect, NAME("y")), at.second)));
  return none_result(self);
}

ve::Ref fold_angle(PyObject* angle) {
  ve::Ref a = ve::Ref::borrow(angle);
  if (ve::compare(a, num.d360, Py_GT)) a = ve::rem(a, num.d360);
  if (ve::compare(a, num.minus360, Py_LT)) a = ve::rem(a, num.minus360);
  if (ve::compare(a, num.d180, Py_GT)) a = ve::sub(a, num.d360);
  if (ve::compare(a, num.minus180, Py_LE)) a = ve::add(a, num.d360);
  return a;
}

ve::Ref normalize_angle(PyObject*, const ve::Args& a) { return fold_angle(a[0]); }

// self.normalize_angle(-value): every angle the sprite reports, in its own sense.
ve::Ref reported(PyObject* self, PyObject* chain_angle) {
  return ve::call_method(self, NAME("normalize_angle"), ve::neg(chain_angle));
}

// ---- replacing the source picture ---------------------------------------------------

void choose_size_target(PyObject* self, PyObject* apply_proc_size) {
  if (apply_proc_size == Py_None) return;
  ve::call_method(resizer(self), NAME("change_size_priority"), ve::Ref::boolean(!ve::truth(apply_proc_size)));
}

ve::Ref keep_inactive_size(PyObject* self) {
  ve::call_method(self, NAME("_update_inactive_size_from_reality"));
  return ve::Ref::none();
}

ve::Ref change_image(PyObject* self, const ve::Args& a) {
  choose_size_target(self, a.get(1, Py_True));
  ve::call_method(source(self), NAME("change_image"), a[0]);
  return keep_inactive_size(self);
}

ve::Ref change_pos_offset(PyObject* self, const ve::Args& a) {
  ve::call_method(source(self), NAME("change_pos"), ve::list_of(a[0], a[1]));
  return ve::Ref::none();
}

ve::Ref change_base_angle(PyObject* self, const ve::Args& a) {
  ve::call_method(source(self), NAME("change_angle"), ve::neg(a[0]));
  return ve::Ref::none();
}

ve::Ref change_base_image(PyObject* self, const ve::Args& a) {
  PyObject* angle = a.get(2, Py_None);
  ve::Ref chain_angle = angle == Py_None ? ve::Ref::none() : ve::neg(angle);
  choose_size_target(self, a.get(3, Py_True));
  ve::call_method(source(self), NAME("change_all"), a.get(0, Py_None), a.get(1, Py_None), chain_angle);
  return keep_inactive_size(self);
}

ve::Ref update_size_pix_from_reality(PyObject* self, const ve::Args&) {
  ve::Ref size = resizer(self);
  Pair pix = picture_size(ve::call_method(size, NAME("get_modified_image")));
  ve::call_method(size, NAME("change_size_pix"), pix.first, pix.second);
  return ve::Ref::none();
}

ve::Ref update_size_proc_from_reality(PyObject* self, const ve::Args&) {
  ve::Ref size = resizer(self);
  Pair pix = picture_size(ve::call_method(size, NAME("get_modified_image")));
  Pair orig = picture_size(ve::call_method(source(self), NAME("get_modified_image")));
  ve::Ref w = ve::truediv(ve::mul(num.hundred, pix.first), orig.first);
  ve::Ref h = ve::truediv(ve::mul(num.hundred, pix.second), orig.second);
  ve::call_method(size, NAME("change_size_proc"), w, h);
  return ve::Ref::none();
}

ve::Ref update_inactive_size_from_reality(PyObject* self, const ve::Args&) {
  bool pix = ve::truth(ve::call_method(resizer(self), NAME("is_size_priority_pix")));
  ve::call_method(self, pix ? NAME("_update_size_proc_from_reality") : NAME("_update_size_pix_from_reality"));
  return ve::Ref::none();
}

// ---- position and visibility --------------------------------------------------------

// Places the rectangle after a move of `pos`, the sprite's own position list.
ve::Ref placed(PyObject* self, PyObject* pos) {
  ve::Method place(self, NAME("_update_rect_from_pos"));
  if (place.is<update_rect_from_pos>())
    place_rect(self, pos);
  else
    place();
  return ve::Ref::none();
}

ve::Ref pos_copy(PyObject* self) { return ve::Ref::own(PySequence_List(ve::attr(self, NAME("_pos")))); }

ve::Ref get_sprite_pos(PyObject* self, const ve::Args&) { return pos_copy(self); }

ve::Ref move_sprite_to(PyObject* self, const ve::Args& a) {
  ve::Ref pos = ve::attr(self, NAME("_pos"));
  ve::check(PySequence_SetItem(pos, 0, a[0]));
  ve::check(PySequence_SetItem(pos, 1, a[1]));
  return placed(self, pos);
}

ve::Ref move_sprite_by(PyObject* self, const ve::Args& a) {
  ve::Ref pos = ve::attr(self, NAME("_pos"));
  ve::check(PySequence_SetItem(pos, 0, ve::add(ve::item(pos, 0), a[0])));
  ve::check(PySequence_SetItem(pos, 1, ve::add(ve::item(pos, 1), a[1])));
  return placed(self, pos);
}

ve::Ref get_sprite_rect(PyObject* self, const ve::Args&) {
  return ve::call(ve::attr(pygame, NAME("Rect")), ve::attr(self, NAME("rect")));
}

const char* const kEdges[] = {"left", "right", "top", "bottom", "centerx", "centery"};

template <int Edge>
ve::Ref set_edge_to(PyObject* self, const ve::Args& a) {
  static PyObject* const edge = ve::intern(kEdges[Edge]);
  ve::set_attr(ve::attr(self, NAME("rect")), edge, whole_pixel(a[0]));
  ve::call_method(self, NAME("_update_pos_from_rect"));
  return ve::Ref::none();
}

ve::Ref get_visible(PyObject* self, const ve::Args&) { return ve::attr(self, NAME("visible")); }

ve::Ref set_visible(PyObject* self, const ve::Args& a) {
  ve::set_attr(self, NAME("visible"), a[0]);
  return none_result(self);
}

// ---- sizes --------------------------------------------------------------------------

// The three pictures that sizes are measured on.
enum Picture { kOriginal, kResized, kDrawn };
const char* const kMeasures[] = {"get_width", "get_height", "get_size"};

ve::Ref picture(PyObject* self, Picture which) {
  if (which == kDrawn) return ve::attr(self, NAME("image"));
  return ve::call_method(which == kOriginal ? source(self) : resizer(self), NAME("get_modified_image"));
}

template <Picture Which, int Measure>
ve::Ref measure(PyObject* self, const ve::Args&) {
  static PyObject* const method = ve::intern(kMeasures[Measure]);
  return ve::call_method(picture(self, Which), method);
}

// A stored size target of the resizer: the pair itself, or one of its items.
const char* const kTargets[] = {"get_size_pix", "get_size_proc"};
enum { kPix, kProc };
enum { kWidth, kHeight, kBoth };

ve::Ref target(PyObject* self, int unit) {
  static PyObject* const getters[] = {ve::intern(kTargets[kPix]), ve::intern(kTargets[kProc])};
  return ve::call_method(resizer(self), getters[unit]);
}

template <int Unit, int Item>
ve::Ref get_target(PyObject* self, const ve::Args&) {
  ve::Ref pair = target(self, Unit);
  return Item == kBoth ? std::move(pair) : ve::item(pair, Item);
}

// _set_size_pix / _set_size_proc: switch the priority, store the target, then keep the
// other target in line with what the resizer made.
template <int Unit>
ve::Ref set_size(PyObject* self, const ve::Args& a) {
  ve::Ref size = resizer(self);
  ve::call_method(size, NAME("change_size_priority"), ve::Ref::boolean(Unit == kPix));
  ve::call_method(size, Unit == kPix ? NAME("change_size_pix") : NAME("change_size_proc"), a[0], a[1]);
  ve::call_method(self, Unit == kPix ? NAME("_update_size_proc_from_reality") : NAME("_update_size_pix_from_reality"));
  return ve::Ref::none();
}

ve::Ref call_set_size(PyObject* self, int unit, PyObject* w, PyObject* h) {
  ve::call_method(self, unit == kPix ? NAME("_set_size_pix") : NAME("_set_size_proc"), w, h);
  return ve::Ref::none();
}

ve::Ref set_original_size(PyObject* self, const ve::Args&) { return call_set_size(self, kPix, Py_None, Py_None); }

template <int Unit>
ve::Ref change_size(PyObject* self, const ve::Args& a) {
  return call_set_size(self, Unit, a[0], a[1]);
}

// One axis given; the other comes from the stored target of the same unit.
template <int Unit, int Axis>
ve::Ref change_one_axis(PyObject* self, const ve::Args& a) {
  ve::Ref other = ve::item(target(self, Unit), 1 - Axis);
  return Axis == kWidth ? call_set_size(self, Unit, a[0], other) : call_set_size(self, Unit, other, a[0]);
}

template <int Axis>
ve::Ref change_pix_proportionally(PyObject* self, const ve::Args& a) {
  bool modified = a.given(1) && ve::truth(a[1]);
  Pair cur = picture_size(picture(self, modified ? kResized : kOriginal));
  PyObject* w = Axis == kWidth ? a[0] : Py_None;
  PyObject* h = Axis == kWidth ? Py_None : a[0];
  Pair res = unpack2(math(NAME("get_sizes_proportionally"), cur.first, cur.second, w, h));
  return call_set_size(self, kPix, res.first, res.second);
}

ve::Ref scaled_proc(PyObject* proc, PyObject* item) {
  return ve::truediv(ve::mul(proc, item == Py_None ? num.hundred : item), num.hundred);
}

ve::Ref change_size_by_proc(PyObject* self, const ve::Args& a) {
  Pair cur = unpack2(target(self, kProc));
  return call_set_size(self, kProc, scaled_proc(a[0], cur.first), scaled_proc(a[0], cur.second));
}

// ---- angles, flips and movement -----------------------------------------------------

template <int Axis>
ve::Ref get_flip(PyObject* self, const ve::Args&) {
  return ve::call_method(flipper(self), Axis == kWidth ? NAME("get_flipx") : NAME("get_flipy"));
}

// A real change of a mirror also mirrors the angle modification once.
template <int Axis>
ve::Ref set_flip(PyObject* self, const ve::Args& a) {
  ve::Ref flip = flipper(self);
  ve::Ref old = ve::call_method(flip, Axis == kWidth ? NAME("get_flipx") : NAME("get_flipy"));
  ve::call_method(flip, Axis == kWidth ? NAME("set_flipx") : NAME("set_flipy"), a[0], Py_True);
  if (ve::compare(old, a[0], Py_NE)) {
    PyObject* on_x = Axis == kWidth ? Py_True : Py_False;
    PyObject* on_y = Axis == kWidth ? Py_False : Py_True;
    ve::call_method(rotator(self), NAME("reflect_flip_once"), on_x, on_y);
  }
  return ve::Ref::none();
}

ve::Ref get_start_angle(PyObject* self, const ve::Args&) {
  return reported(self, ve::call_method(source(self), NAME("get_angle")));
}

ve::Ref get_angle_modification(PyObject* self, const ve::Args&) {
  return reported(self, ve::call_method(rotator(self), NAME("get_angle")));
}

ve::Ref get_final_angle(PyObject* self, const ve::Args&) {
  return reported(self, ve::call_method(final_stage(self), NAME("get_modified_angle")));
}

ve::Ref set_angle_modification(PyObject* self, const ve::Args& a) {
  ve::call_method(rotator(self), NAME("change_angle"), ve::neg(a[0]));
  return ve::Ref::none();
}

ve::Ref calc_point_by_angle_and_distance(PyObject* self, const ve::Args& a) {
  Pair end = unpack2(math(NAME("get_point_by_angle"), pos_copy(self), ve::neg(a[0]), a[1]));
  return ve::list_of(ve::to_int(end.first), ve::to_int(end.second));
}

ve::Ref calc_angle_by_point(PyObject* self, const ve::Args& a) {
  ve::Ref pos = ve::attr(self, NAME("_pos"));
  if (ve::equal(ve::item(a[0], 0), ve::item(pos, 0)) && ve::equal(ve::item(a[0], 1), ve::item(pos, 1)))
    return ve::Ref::none();
  return reported(self, math(NAME("get_angle_by_point"), pos, a[0]));
}

ve::Ref calc_angle_modification_by_angle(PyObject* self, const ve::Args& a) {
  ve::Ref mirrored = ve::call_method(flipper(self), NAME("get_modified_angle"));
  return ve::neg(ve::sub(ve::neg(a[0]), mirrored));
}

ve::Ref move_to_point_at(PyObject* self, PyObject* angle, PyObject* distance) {
  ve::Ref end = ve::call_method(self, NAME("calc_point_by_angle_and_distance"), angle, distance);
  ve::call_method(self, NAME("move_sprite_to"), ve::item(end, 0), ve::item(end, 1));
  return ve::Ref::none();
}

ve::Ref move_sprite_at_angle(PyObject* self, const ve::Args& a) { return move_to_point_at(self, a[0], a[1]); }

ve::Ref move_sprite_to_angle(PyObject* self, const ve::Args& a) {
  return move_to_point_at(self, ve::call_method(self, NAME("get_final_angle")), a[0]);
}

ve::Ref move_sprite_to_point(PyObject* self, const ve::Args& a) {
  ve::Ref angle = ve::call_method(self, NAME("calc_angle_by_point"), a[0]);
  if (angle.get() == Py_None) return ve::Ref::none();
  return move_to_point_at(self, angle, a[1]);
}

ve::Ref turn_to(PyObject* self, PyObject* angle_to_look_to) {
  ve::Ref modification = ve::call_method(self, NAME("calc_angle_modification_by_angle"), angle_to_look_to);
  ve::call_method(self, NAME("set_angle_modification"), modification);
  return ve::Ref::none();
}

ve::Ref rotate_to_angle(PyObject* self, const ve::Args& a) { return turn_to(self, a[0]); }

ve::Ref rotate_to_point(PyObject* self, const ve::Args& a) {
  ve::Ref angle = ve::call_method(self, NAME("calc_angle_by_point"), a[0]);
  if (angle.get() == Py_None) return ve::Ref::none();
  return turn_to(self, angle);
}

// ---- point tests --------------------------------------------------------------------

ve::Ref collide_point_rect(PyObject* self, const ve::Args& a) {
  return ve::call_method(ve::attr(self, NAME("rect")), NAME("collidepoint"), a[0], a[1]);
}

ve::Ref collide_point_mask(PyObject* self, const ve::Args& a) {
  ve::Ref rect = ve::attr(self, NAME("rect"));
  if (!ve::truth(ve::call_method(rect, NAME("collidepoint"), a[0], a[1]))) return ve::Ref::boolean(false);
  ve::Ref x = ve::sub(a[0], ve::attr(rect, NAME("x")));
  ve::Ref y = ve::sub(a[1], ve::attr(rect, NAME("y")));
  ve::Ref bit = ve::call_method(ve::attr(self, NAME("mask")), NAME("get_at"), ve::list_of(x, y));
  return ve::Ref::boolean(ve::truth(bit));
}

// ---- sprite manager -----------------------------------------------------------------

ve::Ref group_of(PyObject* self) { return ve::attr(self, NAME("_group")); }

ve::Ref manager_init(PyObject* self, const ve::Args& a) {
  ve::set_attr(self, NAME("_window"), a[0]);
  ve::set_attr(self, NAME("_bkg"), a[1]);
  ve::Ref group = ve::call(pygame_part(NAME("sprite"), NAME("LayeredDirty")));
  ve::set_attr(self, NAME("_group"), group);
  ve::call_method(group, NAME("clear"), Py_None, a[1]);
  return ve::Ref::none();
}

ve::Ref set_background(PyObject* self, const ve::Args& a) {
  if (ve::attr(self, NAME("_bkg")).get() == a[0]) return ve::Ref::none();
  ve::set_attr(self, NAME("_bkg"), a[0]);
  ve::Ref group = group_of(self);
  ve::call_method(group, NAME("clear"), Py_None, a[0]);
  ve::Ref whole = ve::call_method(ve::attr(self, NAME("_window")), NAME("get_rect"));
  ve::call_method(group, NAME("repaint_rect"), whole);
  return ve::Ref::none();
}

ve::Ref update_sprites(PyObject* self, const ve::Args&) {
  ve::call_method(group_of(self), NAME("draw"), ve::attr(self, NAME("_window")));
  return ve::Ref::none();
}

ve::Ref add_image_sprite(PyObject* self, const ve::Args& a) {
  ve::call_method(group_of(self), NAME("add"), a[0]);
  return ve::Ref::none();
}

ve::Ref remove_image_sprite(PyObject* self, const ve::Args& a) {
  ve::call_method(group_of(self), NAME("remove"), a[0]);
  return ve::Ref::none();
}

// pygame's collide_mask, done here while pygame.sprite.collide_mask is pygame's own.
ve::Ref sprite_mask(PyObject* sprite) {
  PyObject* mask = PyObject_GetAttr(sprite, NAME("mask"));
  if (mask) return ve::Ref::own(mask);
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) ve::fail();
  PyErr_Clear();
  return ve::call(pygame_part(NAME("mask"), NAME("from_surface")), ve::attr(sprite, NAME("image")));
}

const RectLayout* plain_rect(PyObject* r) {
  return Py_TYPE(r) == plain_rect_type ? reinterpret_cast<const RectLayout*>(r) : nullptr;
}

// rect[i]: x for 0, y for 1.
ve::Ref corner(PyObject* rect, int i) {
  const RectLayout* r = plain_rect(rect);
  return r ? ve::integer(i == 0 ? r->x : r->y) : ve::item(rect, i);
}

// Rect.colliderect; for two rectangles of positive size pygame's rule is the plain one
// (they share more than an edge) and is worked out here, any other pair asks pygame.
bool rects_collide(PyObject* r1, PyObject* r2) {
  const RectLayout *a = plain_rect(r1), *b = plain_rect(r2);
  if (!a || !b || a->w <= 0 || a->h <= 0 || b->w <= 0 || b->h <= 0)
    return ve::truth(ve::call_method(r1, NAME("colliderect"), r2));
  long long ax = a->x, ay = a->y, bx = b->x, by = b->y;
  return ax < bx + b->w && bx < ax + a->w && ay < by + b->h && by < ay + a->h;
}

ve::Ref mask_overlap(PyObject* left, PyObject* left_rect, PyObject* right, PyObject* right_rect) {
  ve::Ref collide = pygame_part(NAME("sprite"), NAME("collide_mask"));
  if (collide.get() != pygame_collide_mask) return ve::call(collide, left, right);
  ve::Ref dx = ve::sub(corner(right_rect, 0), corner(left_rect, 0));
  ve::Ref dy = ve::sub(corner(right_rect, 1), corner(left_rect, 1));
  ve::Ref left_mask = sprite_mask(left);
  return ve::call_method(left_mask, NAME("overlap"), sprite_mask(right), ve::tuple_of(dx, dy));
}

ve::Ref sprites_collide(PyObject*, const ve::Args& a) {
  ve::Ref r1 = ve::attr(a[0], NAME("rect"));
  ve::Ref r2 = ve::attr(a[1], NAME("rect"));
  if (!rects_collide(r1, r2)) return ve::Ref::boolean(false);
  ve::Ref hit = mask_overlap(a[0], r1, a[1], r2);
  if (!ve::truth(hit)) return ve::Ref::boolean(false);
  Pair at = unpack2(hit);
  return ve::list_of(ve::add(at.first, corner(r1, 0)), ve::add(at.second, corner(r1, 1)));
}

void empty_group_keeping_error(PyObject* group) {
  PyObject *type, *value, *trace;
  PyErr_Fetch(&type, &value, &trace);
  PyObject* r = PyObject_CallMethodObjArgs(group, NAME("empty"), nullptr);
  if (r)
    Py_DECREF(r);
  else
    PyErr_Clear();  // the query's own error is the one to report
  PyErr_Restore(type, value, trace);
}

// Runs a query over a temporary pygame Group of the listed sprites. The group is emptied
// before returning, or every listed sprite would keep it among its groups for good.
template <class Query>
ve::Ref with_temporary_group(PyObject* sprite_list, Query query) {
  ve::Ref group = ve::call(pygame_part(NAME("sprite"), NAME("Group")));
  ve::Ref result;
  try {
    ve::call_method(group, NAME("add"), sprite_list);
    result = query(group.get());
  } catch (const ve::PyErrorSet&) {
    empty_group_keeping_error(group);
    throw;
  }
  ve::call_method(group, NAME("empty"));
  return result;
}

ve::Ref sprite_collide_any(PyObject*, const ve::Args& a) {
  return with_temporary_group(a[1], [&](PyObject* group) {
    ve::Ref collide = pygame_part(NAME("sprite"), NAME("collide_mask"));
    return ve::call(pygame_part(NAME("sprite"), NAME("spritecollideany")), a[0], group, collide);
  });
}

ve::Ref sprite_collide_all(PyObject*, const ve::Args& a) {
  return with_temporary_group(a[1], [&](PyObject* group) {
    ve::Ref collide = pygame_part(NAME("sprite"), NAME("collide_mask"));
    return ve::call(pygame_part(NAME("sprite"), NAME("spritecollide")), a[0], group, Py_False, collide);
  });
}

void make_numbers() {
  num = {ve::integer(0).release(),   ve::integer(1).release(),    ve::integer(100).release(),
         ve::integer(180).release(), ve::integer(360).release(),  ve::integer(-180).release(),
         ve::integer(-360).release()};
}

ve::Ref add_sprite_image(const ve::Module& module) {
  using ve::fn;
  return module.add_class(
      "Sprite_image", ve::tuple_of(DirtySprite),
      {fn<sprite_init>("__init__", {"image", "x", "y", "visible", "posx", "posy", "base_angle"}, 3),
       fn<update_sprite_data>("_update_sprite_data"),
       fn<update_rect_from_pos>("_update_rect_from_pos"),
       fn<update_pos_from_rect>("_update_pos_from_rect"),
       fn<change_image>("change_image", {"image", "apply_proc_size"}, 1),
       fn<change_pos_offset>("change_pos_offset", {"posx", "posy"}),
       fn<change_base_angle>("change_base_angle", {"angle"}),
       fn<change_base_image>("change_base_image", {"image", "pos", "angle", "apply_proc_size"}, 0),
       fn<update_size_pix_from_reality>("_update_size_pix_from_reality"),
       fn<update_size_proc_from_reality>("_update_size_proc_from_reality"),
       fn<update_inactive_size_from_reality>("_update_inactive_size_from_reality"),
       // position and visibility
       fn<get_sprite_pos>("get_sprite_pos"),
       fn<move_sprite_to>("move_sprite_to", {"x", "y"}),
       fn<move_sprite_by>("move_sprite_by", {"dx", "dy"}),
       fn<get_sprite_rect>("get_sprite_rect"),
       fn<set_edge_to<0>>("set_left_to", {"left"}),
       fn<set_edge_to<1>>("set_right_to", {"right"}),
       fn<set_edge_to<2>>("set_top_to", {"top"}),
       fn<set_edge_to<3>>("set_bottom_to", {"bottom"}),
       fn<set_edge_to<4>>("set_centerx_to", {"centerx"}),
       fn<set_edge_to<5>>("set_centery_to", {"centery"}),
       fn<get_visible>("get_visible"),
       fn<set_visible>("set_visible", {"visible"}),
       // sizes
       fn<measure<kOriginal, kWidth>>("get_original_width"),
       fn<measure<kOriginal, kHeight>>("get_original_height"),
       fn<measure<kOriginal, kBoth>>("get_original_size"),
       fn<measure<kDrawn, kWidth>>("get_real_width"),
       fn<measure<kDrawn, kHeight>>("get_real_height"),
       fn<measure<kDrawn, kBoth>>("get_real_size"),
       fn<measure<kResized, kWidth>>("get_width_pix"),
       fn<measure<kResized, kHeight>>("get_height_pix"),
       fn<measure<kResized, kBoth>>("get_size_pix"),
       fn<get_target<kPix, kWidth>>("get_applied_width_pix"),
       fn<get_target<kPix, kHeight>>("get_applied_height_pix"),
       fn<get_target<kPix, kBoth>>("get_applied_size_pix"),
       fn<get_target<kProc, kWidth>>("get_width_proc"),
       fn<get_target<kProc, kHeight>>("get_height_proc"),
       fn<get_target<kProc, kBoth>>("get_size_proc"),
       fn<set_size<kPix>>("_set_size_pix", {"width", "height"}),
       fn<set_size<kProc>>("_set_size_proc", {"width", "height"}),
       fn<set_original_size>("set_original_size"),
       fn<change_size<kPix>>("change_size_pix", {"width", "height"}),
       fn<change_one_axis<kPix, kWidth>>("change_width_pix", {"width"}),
       fn<change_one_axis<kPix, kHeight>>("change_height_pix", {"height"}),
       fn<change_pix_proportionally<kWidth>>("change_width_pix_proportionally", {"width", "from_modified"}, 1),
       fn<change_pix_proportionally<kHeight>>("change_height_pix_proportionally", {"height", "from_modified"}, 1),
       fn<change_size<kProc>>("change_size_proc", {"width", "height"}),
       fn<change_one_axis<kProc, kWidth>>("change_width_proc", {"width"}),
       fn<change_one_axis<kProc, kHeight>>("change_height_proc", {"height"}),
       fn<change_size_by_proc>("change_size_by_proc", {"proc"}),
       // angles, flips and movement
       fn<get_flip<kWidth>>("get_flipx_reverse"),
       fn<get_flip<kHeight>>("get_flipy_reverse"),
       fn<set_flip<kWidth>>("set_flipx_reverse", {"flipx"}),
       fn<set_flip<kHeight>>("set_flipy_reverse", {"flipy"}),
       fn<get_start_angle>("get_start_angle"),
       fn<set_angle_modification>("set_angle_modification", {"angle"}),
       fn<get_angle_modification>("get_angle_modification"),
       fn<get_final_angle>("get_final_angle"),
       fn<calc_point_by_angle_and_distance>("calc_point_by_angle_and_distance", {"angle", "distance"}),
       fn<calc_angle_by_point>("calc_angle_by_point", {"point"}),
       fn<calc_angle_modification_by_angle>("calc_angle_modification_by_angle", {"angle_to_look_to"}),
       fn<move_sprite_at_angle>("move_sprite_at_angle", {"angle", "distance"}),
       fn<move_sprite_to_angle>("move_sprite_to_angle", {"distance"}),
       fn<move_sprite_to_point>("move_sprite_to_point", {"point", "distance"}),
       fn<rotate_to_angle>("rotate_to_angle", {"angle_to_look_to"}),
       fn<rotate_to_point>("rotate_to_point", {"point"}),
       // point tests
       fn<collide_point_rect>("collide_point_rect", {"x", "y"}),
       fn<collide_point_mask>("collide_point_mask", {"x", "y"})},
      {fn<normalize_angle>("normalize_angle", {"angle"})});
}

void add_sprite_manager(const ve::Module& module) {
  using ve::fn;
  module.add_class("Sprite_manager", nullptr,
                   {fn<manager_init>("__init__", {"window", "bkg"}),
                    fn<set_background>("_set_background", {"bkg"}),
                    fn<update_sprites>("update_sprites"),
                    fn<add_image_sprite>("add_image_sprite", {"sprite"}),
                    fn<remove_image_sprite>("remove_image_sprite", {"sprite"}),
                    fn<sprites_collide>("sprites_collide", {"sprite1", "sprite2"}),
                    fn<sprite_collide_any>("sprite_collide_any", {"sprite", "sprite_list"}),
                    fn<sprite_collide_all>("sprite_collide_all", {"sprite", "sprite_list"})});
}

}  // namespace

VE_MODULE(sprite) {
  pygame = module.keep("pygame", ve::import("pygame"));
  ve::Ref pygame_sprite = ve::import("pygame.sprite");
  DirtySprite = ve::attr(pygame_sprite, "DirtySprite").release();
  pygame_collide_mask = ve::attr(pygame_sprite, "collide_mask").release();
  image_modifier = module.keep("image_modifier", ve::sibling("image_modifier"));
  math_utils = module.keep("math_utils", ve::sibling("math_utils"));
  make_numbers();
  ve::Ref rect_type = ve::attr(pygame, "Rect");
  if (reinterpret_cast<PyTypeObject*>(rect_type.get())->tp_basicsize == sizeof(RectLayout))
    plain_rect_type = reinterpret_cast<PyTypeObject*>(rect_type.get());  // pygame stays imported
  own_get_modified_pos = kept_lookup(ve::attr(image_modifier, "ImageModifier"), NAME("get_modified_pos"));
  add_sprite_image(module);
  add_sprite_manager(module);
}
