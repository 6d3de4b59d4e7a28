// Module sprite: the drawable sprite with its own line of image stages, and the sprite
// manager that draws a window's sprites and collides them.
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "image_modifier.hpp"
#include "math_utils.hpp"

namespace {

ve::KeptModule this_module;
// pygame and math_utils as imported, pygame.mask and its from_surface as found then: what the
// fast paths compare the module's globals with. The module's own code reads its globals.
PyObject* pygame;
PyObject* math_utils;
PyObject* pygame_mask;
PyObject* pygame_from_surface;

ve::Ref global(PyObject* name) { return this_module.global(name); }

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

ve::Ref pygame_part(PyObject* submodule, PyObject* name) {
  return ve::attr(ve::attr(global(NAME("pygame")), submodule), name);
}

ve::Ref math_function(PyObject* name) { return ve::attr(global(NAME("math_utils")), name); }

// math_utils.<name> as the call finds it, before its arguments are worked out. Where the global
// is the engine's own module and the dicts on the way hold str keys only, that lookup runs
// nothing and is answered from the dicts; the direct geometry may then stand for the call.
class MathCallee {
  PyObject* name_;
  PyObject* own_ = nullptr;  // math_utils, while it is the global
  ve::Ref fn_;

 public:
  explicit MathCallee(PyObject* name) : name_(name) {
    if (ve::module_has(this_module.get(), NAME("math_utils"), math_utils)) {
      own_ = math_utils;
      fn_ = ve::module_entry(math_utils, name);
    }
    if (!fn_) fn_ = math_function(name);
  }
  // True where finding the function ran nothing.
  bool found_quietly() const { return own_; }
  // The engine's math_utils, while the function found is still its entry (the direct geometry
  // checks that the entry is its own); NULL otherwise.
  PyObject* direct() const { return own_ && ve::module_entry(own_, name_).get() == fn_.get() ? own_ : nullptr; }
  template <class... A>
  ve::Ref operator()(const A&... a) const {
    return ve::call(fn_, a...);
  }
};

void mark_changed(PyObject* self) { ve::set_attr(self, NAME("dirty"), num.one); }

// p[i] and p[i] = v for the items 0 and 1 of a point, as indexing does them: lists, tuples,
// Vector2, mappings with the keys 0 and 1, anything with __getitem__.
ve::Ref at(PyObject* p, int i) {
  if (PyList_CheckExact(p) && i < PyList_GET_SIZE(p)) return ve::Ref::borrow(PyList_GET_ITEM(p, i));
  return ve::getitem(p, i ? num.one : num.zero);
}

// p[i] = v where p is a list that has item i; false, changing nothing, otherwise.
bool put_item(PyObject* p, Py_ssize_t i, PyObject* v) noexcept {
  if (!PyList_CheckExact(p) || i >= PyList_GET_SIZE(p)) return false;
  PyObject* old = PyList_GET_ITEM(p, i);
  Py_INCREF(v);
  PyList_SET_ITEM(p, i, v);
  Py_DECREF(old);  // last: dropping the old item may run any code
  return true;
}

void set_at(PyObject* p, int i, PyObject* v) {
  if (!put_item(p, i, v)) ve::setitem(p, i ? num.one : num.zero, v);
}

// True for the numbers whose arithmetic runs no code and makes no object the collector tracks.
bool plain_number(PyObject* v) { return PyLong_CheckExact(v) || PyFloat_CheckExact(v); }

// self._pos as the host's next `self._pos` finds it: the object read last while nothing that
// may run code came since (items of an exact list read or set, plain numbers added), else read
// again. Anything else may have replaced the field.
class Position {
  PyObject* self_;
  ve::Ref pos_;
  bool stale_ = true;  // read at the first use
  bool same_ = true;   // every read found the object of the first

 public:
  explicit Position(PyObject* self) : self_(self) {}
  PyObject* get() {
    if (stale_) {
      ve::Ref now = ve::attr(self_, NAME("_pos"));
      if (pos_ && now.get() != pos_.get()) same_ = false;
      pos_ = std::move(now);
      stale_ = false;
    }
    return pos_;
  }
  void ran() { stale_ = true; }
  bool same() const { return same_; }
  ve::Ref item(int i) {
    PyObject* p = get();
    ve::Ref v = at(p, i);
    if (!PyList_CheckExact(p)) ran();
    return v;
  }
  // self._pos[i] + d
  ve::Ref plus(int i, PyObject* d) {
    ve::Ref v = item(i);
    if (!plain_number(v) || !plain_number(d)) ran();
    return ve::add(v, d);
  }
  // self._pos[i] = v; dropping the item it held may run code, unless something else holds it
  // or it is a plain number, whose release runs nothing.
  void set(int i, PyObject* v) {
    PyObject* p = get();
    PyObject* old = PyList_CheckExact(p) && i < PyList_GET_SIZE(p) ? PyList_GET_ITEM(p, i) : nullptr;
    bool kept = old && (Py_REFCNT(old) > 1 || plain_number(old));
    set_at(p, i, v);
    if (!kept) ran();
  }
};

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
// would round it), where the host's int() would cut it. An infinity stays a float until the
// rectangle refuses it; anything else, a complex number too, is pygame's to refuse.
ve::Ref cut(PyObject* v) {
  if (PyLong_Check(v)) return ve::Ref::borrow(v);
  if (PyIndex_Check(v)) return ve::Ref::own(PyNumber_Index(v));
  PyNumberMethods* number = Py_TYPE(v)->tp_as_number;
  if (PyComplex_Check(v) || !number || !number->nb_float) return ve::Ref::borrow(v);
  // Its float value (a float subclass's own), as pygame takes it, cut toward zero.
  double d = ve::as_double(v);
  if (std::isinf(d)) return ve::real(d);
  return ve::Ref::own(PyLong_FromDouble(d));  // NaN: int()'s ValueError
}

// What the rectangle takes of a cut value: pygame's error beyond its ints.
ve::Ref pixel(ve::Ref v) {
  if (PyFloat_Check(v)) beyond_rect();  // only an infinity is left a float
  return PyLong_Check(v) ? checked_pixel(std::move(v)) : std::move(v);
}

ve::Ref whole_pixel(PyObject* v) { return pixel(cut(v)); }

struct Pair {
  ve::Ref first, second;
};

Pair unpack2(PyObject* seq) {
  auto [first, second] = ve::unpack<2>(seq);
  return {std::move(first), std::move(second)};
}

Pair picture_size(PyObject* image) { return unpack2(ve::call_method(image, NAME("get_size"))); }

// ---- construction and taking up pictures --------------------------------------------

ve::Ref stage_class(PyObject* name) { return ve::attr(global(NAME("image_modifier")), name); }

ve::Ref sprite_init(PyObject* self, const ve::Args& a) {
  ve::call(ve::attr(pygame_part(NAME("sprite"), NAME("DirtySprite")), NAME("__init__")), self);
  ve::set_attr(self, NAME("_pos"), ve::list_of(a[1], a[2]));
  ve::Ref source_class = stage_class(NAME("ImageSource"));  // found before its arguments are worked out
  ve::Ref pos = ve::list_of(a.get(4, num.zero), a.get(5, num.zero));
  ve::Ref src = ve::call(source_class, a[0], pos, ve::neg(a.get(6, num.zero)));
  ve::set_attr(self, NAME("_orig_modifier"), src);
  ve::Ref size = ve::call(stage_class(NAME("ImageResizer")), src, Py_None, Py_None, Py_None);
  ve::set_attr(self, NAME("_size_modifier"), size);
  ve::Ref flip = ve::call(stage_class(NAME("ImageFlipper")), size, Py_None);
  ve::set_attr(self, NAME("_flipper_angle"), flip);
  ve::Ref rot = ve::call(stage_class(NAME("ImageRotator")), flip, Py_None);
  ve::set_attr(self, NAME("_rotator"), rot);
  ve::set_attr(self, NAME("_final_modifier"), rot);
  ve::Method link(rot, NAME("change_callback"));  // found before the bound method is made
  link(ve::attr(self, NAME("_update_sprite_data")));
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

// Held while kept, so that no other object can take its address.
ve::Ref kept_lookup(PyObject* cls, PyObject* name) {
  PyObject* found = _PyType_Lookup(reinterpret_cast<PyTypeObject*>(cls), name);
  if (!found) ve::raise(PyExc_ImportError, "velk_engine: a class lacks an operation the sprite needs");
  return ve::Ref::borrow(found);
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

// int(self._pos[i] - anchor item): whole in C where C gives the host's whole pixel, else the
// host's number, cut where int() cuts it.
struct Corner {
  long long whole = 0;
  ve::Ref number;  // empty while whole holds it
};

Corner corner_item(Position& pos, int i, PyObject* anchor_item) {
  ve::Ref p = pos.item(i);
  Corner c;
  if (!whole_difference(p, anchor_item, c.whole)) {
    c.number = cut(ve::sub(p, anchor_item));
    pos.ran();
  }
  return c;
}

// pygame's Rect as its public header lays it out (pgRectObject in pygame.h): a move writes
// the corner straight into it, which is most of what a move costs otherwise.
struct RectLayout {
  PyObject_HEAD
  int x, y, w, h;
  PyObject* weakreflist;
};
PyTypeObject* plain_rect_type;  // pygame.Rect, when its size shows that layout

ve::Ref pixel_of(const Corner& c) { return c.number ? pixel(ve::Ref::borrow(c.number)) : checked_pixel(ve::integer(c.whole)); }

// Writes the corner into the sprite's rect in place, where the corner fits and the rect is a
// pygame Rect: the host's tuple is left out. False otherwise, where the rect is read again after
// the tuple, as the host reads it.
bool placed_in_place(PyObject* self, const Corner& x, const Corner& y) {
  if (x.number || y.number || !rect_holds(x.whole) || !rect_holds(y.whole)) return false;
  ve::Ref rect = ve::attr(self, NAME("rect"));
  if (Py_TYPE(rect.get()) != plain_rect_type) return false;
  reinterpret_cast<RectLayout*>(rect.get())->x = static_cast<int>(x.whole);
  reinterpret_cast<RectLayout*>(rect.get())->y = static_cast<int>(y.whole);
  return true;
}

// self.rect.topleft = (int(self._pos[0] - ax), int(self._pos[1] - ay)), the anchor first:
// the position is read after it, the rect after the corner's tuple, as the host reads them.
void place_rect(PyObject* self) {
  Pair at = anchor(self);
  Position pos(self);
  Corner x = corner_item(pos, 0, at.first);
  Corner y = corner_item(pos, 1, at.second);
  if (!placed_in_place(self, x, y)) {
    ve::Ref whole_x = pixel_of(x);
    ve::Ref corner = ve::tuple_of(whole_x, pixel_of(y));
    ve::set_attr(ve::attr(self, NAME("rect")), NAME("topleft"), corner);
  }
  mark_changed(self);
}

ve::Ref update_rect_from_pos(PyObject* self, const ve::Args&) {
  place_rect(self);
  return ve::Ref::none();
}

// _pos[i] = rect.<x or y> + anchor item, worked out in that order.
void pos_from_rect(PyObject* self, int i, PyObject* anchor_item) {
  ve::Ref v = ve::add(ve::attr(ve::attr(self, NAME("rect")), i ? NAME("y") : NAME("x")), anchor_item);
  ve::check(PySequence_SetItem(ve::attr(self, NAME("_pos")), i, v));
}

ve::Ref update_pos_from_rect(PyObject* self, const ve::Args&) {
  Pair at = anchor(self);
  pos_from_rect(self, 0, at.first);
  pos_from_rect(self, 1, at.second);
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

// ---- replacing the source picture ---------------------------------------------------

void choose_size_target(PyObject* self, PyObject* apply_proc_size) {
  if (apply_proc_size == Py_None) return;
  ve::Ref size = resizer(self);
  ve::Method choose(size, NAME("change_size_priority"));  // found before the argument is worked out
  choose(ve::Ref::boolean(!ve::truth(apply_proc_size)));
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
  ve::Method change(source(self), NAME("change_pos"));  // found before its argument is made
  change(ve::list_of(a[0], a[1]));
  return ve::Ref::none();
}

ve::Ref change_base_angle(PyObject* self, const ve::Args& a) {
  ve::Ref src = source(self);
  ve::Method change(src, NAME("change_angle"));
  change(ve::neg(a[0]));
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

// Puts the items back where the list still holds them, keeping the error in flight: dropping
// an item may run code that shortens the list, and nothing here may raise.
void take_back(PyObject* pos, const Pair& before) noexcept {
  PyObject *type, *value, *trace;
  PyErr_Fetch(&type, &value, &trace);
  if (put_item(pos, 0, before.first)) put_item(pos, 1, before.second);
  PyErr_Restore(type, value, trace);
}

// Places the rectangle after a move of `moved`, the sprite's own position list, whose items were
// `before` (none where the move wrote elsewhere). Where the engine's own placement fails (a corner
// beyond what a rectangle holds), the list gets those items back: the sprite stays where it
// was, whole.
ve::Ref placed(PyObject* self, PyObject* moved, const Pair& before) {
  ve::Method place(self, NAME("_update_rect_from_pos"));
  if (!place.is<update_rect_from_pos>()) return place();
  try {
    place_rect(self);
  } catch (const ve::PyErrorSet&) {
    if (before.first) take_back(moved, before);
    throw;
  }
  return ve::Ref::none();
}

// The two items of an exact list, kept through a move: none for anything else.
Pair list_items(PyObject* pos) {
  if (!PyList_CheckExact(pos) || PyList_GET_SIZE(pos) < 2) return {};
  return {ve::Ref::borrow(PyList_GET_ITEM(pos, 0)), ve::Ref::borrow(PyList_GET_ITEM(pos, 1))};
}

// A move whose every write went to the one list it began with can be taken back.
ve::Ref placed_after(PyObject* self, Position& pos, const ve::Ref& moved, Pair& before) {
  if (!pos.same()) before = {};
  return placed(self, moved, before);
}

ve::Ref pos_copy(PyObject* self) { return ve::Ref::own(PySequence_List(ve::attr(self, NAME("_pos")))); }

ve::Ref get_sprite_pos(PyObject* self, const ve::Args&) { return pos_copy(self); }

// self._pos[0] = x; self._pos[1] = y; self._update_rect_from_pos()
ve::Ref move_to(PyObject* self, PyObject* x, PyObject* y) {
  Position pos(self);
  ve::Ref moved = ve::Ref::borrow(pos.get());
  Pair before = list_items(moved);
  pos.set(0, x);
  pos.set(1, y);
  return placed_after(self, pos, moved, before);
}

ve::Ref move_sprite_to(PyObject* self, const ve::Args& a) { return move_to(self, a[0], a[1]); }

// self._pos[0] = self._pos[0] + dx; the same for y; self._update_rect_from_pos()
ve::Ref move_sprite_by(PyObject* self, const ve::Args& a) {
  Position pos(self);
  ve::Ref moved = ve::Ref::borrow(pos.get());
  Pair before = list_items(moved);
  pos.set(0, pos.plus(0, a[0]));
  pos.set(1, pos.plus(1, a[1]));
  return placed_after(self, pos, moved, before);
}

ve::Ref get_sprite_rect(PyObject* self, const ve::Args&) {
  ve::Ref rect_class = ve::attr(global(NAME("pygame")), NAME("Rect"));
  return ve::call(rect_class, ve::attr(self, NAME("rect")));
}

const char* const kEdges[] = {"left", "right", "top", "bottom", "centerx", "centery"};

template <int Edge>
ve::Ref set_edge_to(PyObject* self, const ve::Args& a) {
  static PyObject* const edge = ve::intern(kEdges[Edge]);
  ve::Ref v = whole_pixel(a[0]);  // the value first, then the rect, as an assignment reads them
  ve::set_attr(ve::attr(self, NAME("rect")), edge, v);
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

PyObject* item_key(int axis) { return axis == kWidth ? num.zero : num.one; }

template <int Unit, int Item>
ve::Ref get_target(PyObject* self, const ve::Args&) {
  ve::Ref pair = target(self, Unit);
  return Item == kBoth ? std::move(pair) : ve::getitem(pair, item_key(Item));
}

// Each size setter runs the line twice, for the priority and then for the target; the
// second run overwrites all the first leaves. The first is left out only where nothing could
// tell: every function the run calls is the engine's own or pygame's original, the line is this
// sprite's own as the engine links it and can run without failing (image_modifier), and it ends
// in this sprite's own picture update, which no hook of its class sees, on a position that the
// rectangle holds.
constexpr double kMaxPosition = 1 << 29;

// Fields the picture update reads and writes on the sprite, and the method it calls.
bool plain_sprite_type(PyTypeObject* t) {
  static ve::TypeVerdicts verdicts;
  return verdicts(t, [](PyTypeObject* type) {
    if (type->tp_getattro != PyObject_GenericGetAttr || type->tp_setattro != PyObject_GenericSetAttr) return false;
    for (PyObject* name : {NAME("image"), NAME("rect"), NAME("mask"), NAME("dirty"), NAME("_pos"), NAME("_final_modifier")})
      if (_PyType_Lookup(type, name)) return false;
    PyObject* place = _PyType_Lookup(type, NAME("_update_rect_from_pos"));
    return place && ve::is_body<update_rect_from_pos>(place);
  });
}

bool sprite_calls_own(PyObject* self) {
  return ve::module_has(this_module.get(), NAME("pygame"), pygame) &&
         ve::module_has(pygame, NAME("mask"), pygame_mask) &&
         ve::module_has(pygame_mask, NAME("from_surface"), pygame_from_surface) && plain_sprite_type(Py_TYPE(self));
}

// The line ends in this sprite's own update; its dict, read where nothing runs, holds the line's
// last stage and a position within bounds, and shadows no method.
bool ends_in(PyObject* self, const velk::image_modifier::Line& line) {
  PyObject* end = line.end();
  if (!end || Py_TYPE(end) != &PyCFunction_Type || !ve::is_body<update_sprite_data>(end) ||
      PyCFunction_GET_SELF(end) != self)
    return false;
  ve::Ref dict = velk::image_modifier::dict_of(self);  // made by the first reading: only fetched
  if (!dict || !ve::plain_keys(dict) || ve::dict_item(dict, NAME("_update_rect_from_pos")) ||
      ve::dict_item(dict, NAME("_final_modifier")) != line.last())
    return false;
  PyObject* pos = ve::dict_item(dict, NAME("_pos"));
  if (!pos || !PyList_CheckExact(pos) || PyList_GET_SIZE(pos) != 2) return false;
  for (Py_ssize_t i = 0; i < 2; ++i) {
    double v;
    if (!ve::exact_double(PyList_GET_ITEM(pos, i), v) || !(std::fabs(v) <= kMaxPosition)) return false;
  }
  return true;
}

// Whether a size setter's first run can be left out, and then leaving it out. The first reading
// of the line and the sprite's dict may make dicts, and so run anybody's code; the verdict is
// the second reading's, which makes and calls nothing up to the stored priority. Both readings
// are released only with this object, after that.
class FirstRun {
  velk::image_modifier::Line first_, line_;
  ve::Ref sprite_dict_;

 public:
  bool unseen(PyObject* self, PyObject* size, int unit, PyObject* w, PyObject* h) {
    if (!first_.read(size, nullptr) || !(sprite_dict_ = velk::image_modifier::dict_of(self))) return false;
    return velk::image_modifier::line_calls_own() && sprite_calls_own(self) && line_.read(size, &first_) &&
           line_.runs_unseen(unit == kPix, w, h) && ends_in(self, line_);
  }
  void leave_out(bool in_pix) const { line_.store_priority(in_pix); }
};

// _set_size_pix / _set_size_proc: switch the priority, store the target, then keep the
// other target in line with what the resizer made.
void set_size_of(PyObject* self, int unit, PyObject* w, PyObject* h) {
  bool in_pix = unit == kPix;
  ve::Ref size = resizer(self);
  {
    FirstRun run;
    if (run.unseen(self, size, unit, w, h))
      run.leave_out(in_pix);
    else
      ve::call_method(size, NAME("change_size_priority"), ve::Ref::boolean(in_pix));
  }
  ve::call_method(resizer(self), in_pix ? NAME("change_size_pix") : NAME("change_size_proc"), w, h);
  ve::call_method(self, in_pix ? NAME("_update_size_proc_from_reality") : NAME("_update_size_pix_from_reality"));
}

template <int Unit>
ve::Ref set_size(PyObject* self, const ve::Args& a) {
  set_size_of(self, Unit, a[0], a[1]);
  return ve::Ref::none();
}

// self._set_size_pix or self._set_size_proc, found (as the host finds a method) before the
// call's arguments are worked out; run directly while it is the engine's own.
class SizeSetter {
  ve::Method set_;
  PyObject* self_;
  int unit_;

 public:
  SizeSetter(PyObject* self, int unit)
      : set_(self, unit == kPix ? NAME("_set_size_pix") : NAME("_set_size_proc")), self_(self), unit_(unit) {}
  ve::Ref operator()(PyObject* w, PyObject* h) const {
    if (unit_ == kPix ? set_.is<set_size<kPix>>() : set_.is<set_size<kProc>>())
      set_size_of(self_, unit_, w, h);
    else
      set_(w, h);
    return ve::Ref::none();
  }
};

ve::Ref set_original_size(PyObject* self, const ve::Args&) { return SizeSetter(self, kPix)(Py_None, Py_None); }

template <int Unit>
ve::Ref change_size(PyObject* self, const ve::Args& a) {
  return SizeSetter(self, Unit)(a[0], a[1]);
}

// One axis given; the other comes from the stored target of the same unit.
template <int Unit, int Axis>
ve::Ref change_one_axis(PyObject* self, const ve::Args& a) {
  SizeSetter set(self, Unit);
  ve::Ref other = ve::getitem(target(self, Unit), item_key(1 - Axis));
  return Axis == kWidth ? set(a[0], other) : set(other, a[0]);
}

template <int Axis>
ve::Ref change_pix_proportionally(PyObject* self, const ve::Args& a) {
  bool modified = a.given(1) && ve::truth(a[1]);
  Pair cur = picture_size(picture(self, modified ? kResized : kOriginal));
  PyObject* w = Axis == kWidth ? a[0] : Py_None;
  PyObject* h = Axis == kWidth ? Py_None : a[0];
  Pair res = unpack2(ve::call(math_function(NAME("get_sizes_proportionally")), cur.first, cur.second, w, h));
  return SizeSetter(self, kPix)(res.first, res.second);
}

ve::Ref scaled_proc(PyObject* proc, PyObject* item) {
  return ve::truediv(ve::mul(proc, item == Py_None ? num.hundred : item), num.hundred);
}

ve::Ref change_size_by_proc(PyObject* self, const ve::Args& a) {
  Pair cur = unpack2(target(self, kProc));
  SizeSetter set(self, kProc);  // found before its arguments are worked out
  ve::Ref w = scaled_proc(a[0], cur.first);
  ve::Ref h = scaled_proc(a[0], cur.second);
  return set(w, h);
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

// x % w for ints, as the host computes it: the remainder takes the divisor's sign.
long long int_rem(long long x, long long w) {
  long long r = x % w;
  return r != 0 && (r < 0) != (w < 0) ? r + w : r;
}

// normalize_angle's fold of a plain float or int, worked out here as the host does it.
template <class N>
N fold_plain(N a, N (*rem)(N, N)) {
  if (a > 360) a = rem(a, 360);
  if (a < -360) a = rem(a, -360);
  if (a > 180) a -= 360;
  if (a <= -180) a += 360;
  return a;
}

// normalize_angle(-x)
ve::Ref folded_negation(PyObject* x) {
  if (PyFloat_CheckExact(x)) return ve::real(fold_plain(-PyFloat_AS_DOUBLE(x), velk_math::float_rem));
  if (PyLong_CheckExact(x)) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(x, &overflow);
    if (!overflow && v > -(1LL << 62) && v < (1LL << 62)) return ve::integer(fold_plain(-v, int_rem));
  }
  return fold_angle(ve::neg(x));
}

// self.normalize_angle(-chain_angle(own)): every angle the sprite reports, in its own sense.
// `own` tells the chain that finding the fold ran nothing (it is the engine's own).
template <class ChainAngle>
ve::Ref reported(PyObject* self, ChainAngle chain_angle) {
  ve::Ref fold = ve::attr(self, NAME("normalize_angle"));
  bool own = ve::is_body<normalize_angle>(fold);
  ve::Ref angle = chain_angle(own);
  if (own) return folded_negation(angle);
  return ve::call(fold, ve::neg(angle));
}

ve::Ref get_start_angle(PyObject* self, const ve::Args&) {
  return reported(self, [&](bool) { return ve::call_method(source(self), NAME("get_angle")); });
}

ve::Ref get_angle_modification(PyObject* self, const ve::Args&) {
  return reported(self, [&](bool) { return ve::call_method(rotator(self), NAME("get_angle")); });
}

PyObject* own_get_modified_angle;  // the stages' own getter, as for the anchor

ve::Ref final_angle(PyObject* self) {
  return reported(self, [&](bool) {
    ve::Ref last = final_stage(self);
    ve::Method get(last, NAME("get_modified_angle"));
    return get.is(own_get_modified_angle) ? ve::attr(last, NAME("_changed_angle")) : get();
  });
}

ve::Ref get_final_angle(PyObject* self, const ve::Args&) { return final_angle(self); }

ve::Ref set_angle_modification(PyObject* self, const ve::Args& a) {
  ve::Method change(rotator(self), NAME("change_angle"));
  change(ve::neg(a[0]));
  return ve::Ref::none();
}

ve::Ref whole(double v) { return ve::Ref::own(PyLong_FromDouble(v)); }  // int(v), toward zero

// calc_point_by_angle_and_distance as the pair [int(x), int(y)]; the geometry runs in
// doubles while math_utils and everything it reaches are the originals.
Pair point_at(PyObject* self, PyObject* angle, PyObject* distance) {
  MathCallee by_angle(NAME("get_point_by_angle"));
  ve::Ref pos = ve::attr(self, NAME("_pos"));
  double start[2], a, d, end[2];
  PyObject* m = by_angle.direct();
  // -angle: an int's negation is an int, and -0 has no sign
  if (m && velk_math::read_point(pos, start) && ve::exact_double(angle, a) && ve::exact_double(distance, d) &&
      velk_math::point_by_angle(m, start, PyFloat_CheckExact(angle) ? -a : 0.0 - a, d, end))
    return {whole(end[0]), whole(end[1])};
  ve::Ref copy = ve::Ref::own(PySequence_List(pos));
  ve::Ref minus = ve::neg(angle);
  ve::Ref res = by_angle(copy, minus, distance);
  ve::Ref x = ve::to_int(at(res, 0));
  return {std::move(x), ve::to_int(at(res, 1))};
}

ve::Ref calc_point_by_angle_and_distance(PyObject* self, const ve::Args& a) {
  Pair end = point_at(self, a[0], a[1]);
  return ve::list_of(end.first, end.second);
}

// point[i] == self._pos[i], read in that order.
bool same_item(PyObject* point, Position& pos, int i) {
  ve::Ref p = at(point, i);
  if (!PyList_CheckExact(point) && !PyTuple_CheckExact(point)) pos.ran();
  ve::Ref q = pos.item(i);
  double x, y;
  if (ve::exact_double(p, x) && ve::exact_double(q, y)) return x == y;
  pos.ran();
  return ve::equal(p, q);
}

ve::Ref angle_to(PyObject* self, PyObject* point) {
  Position pos(self);
  if (same_item(point, pos, 0) && same_item(point, pos, 1)) return ve::Ref::none();
  return reported(self, [&](bool own_fold) {
    MathCallee by_point(NAME("get_angle_by_point"));
    if (!own_fold || !by_point.found_quietly()) pos.ran();  // a bound method made, or code run
    PyObject* m = by_point.direct();
    ve::Ref direction = m ? velk_math::angle_by_point(m, pos.get(), point) : ve::Ref();
    return direction ? std::move(direction) : by_point(pos.get(), point);
  });
}

ve::Ref calc_angle_by_point(PyObject* self, const ve::Args& a) { return angle_to(self, a[0]); }

// self.calc_angle_by_point(point)
ve::Ref angle_toward(PyObject* self, PyObject* point) {
  ve::Method calc(self, NAME("calc_angle_by_point"));
  return calc.is<calc_angle_by_point>() ? angle_to(self, point) : calc(point);
}

ve::Ref calc_angle_modification_by_angle(PyObject* self, const ve::Args& a) {
  ve::Ref mirrored = ve::call_method(flipper(self), NAME("get_modified_angle"));
  return ve::neg(ve::sub(ve::neg(a[0]), mirrored));
}

// res = self.calc_point_by_angle_and_distance(angle(), distance); self.move_sprite_to(res[0], res[1])
template <class Angle>
ve::Ref move_along(PyObject* self, Angle angle, PyObject* distance) {
  ve::Method calc(self, NAME("calc_point_by_angle_and_distance"));
  Pair end;
  ve::Ref res;  // a replacement's result, read after the next lookup as Python reads it
  if (calc.is<calc_point_by_angle_and_distance>())
    end = point_at(self, angle(), distance);
  else
    res = calc(angle(), distance);
  ve::Method move(self, NAME("move_sprite_to"));
  if (res) {
    end.first = at(res, 0);
    end.second = at(res, 1);
  }
  if (move.is<move_sprite_to>()) return move_to(self, end.first, end.second);
  move(end.first, end.second);
  return ve::Ref::none();
}

ve::Ref move_sprite_at_angle(PyObject* self, const ve::Args& a) {
  return move_along(self, [&] { return ve::Ref::borrow(a[0]); }, a[1]);
}

ve::Ref move_sprite_to_angle(PyObject* self, const ve::Args& a) {
  return move_along(self, [&] {
    ve::Method get(self, NAME("get_final_angle"));
    return get.is<get_final_angle>() ? final_angle(self) : get();
  }, a[0]);
}

ve::Ref move_sprite_to_point(PyObject* self, const ve::Args& a) {
  ve::Ref angle = angle_toward(self, a[0]);
  if (angle.get() == Py_None) return ve::Ref::none();
  return move_along(self, [&] { return std::move(angle); }, a[1]);
}

ve::Ref turn_to(PyObject* self, PyObject* angle_to_look_to) {
  ve::Method set(self, NAME("set_angle_modification"));  // found before its argument is worked out
  set(ve::call_method(self, NAME("calc_angle_modification_by_angle"), angle_to_look_to));
  return ve::Ref::none();
}

ve::Ref rotate_to_angle(PyObject* self, const ve::Args& a) { return turn_to(self, a[0]); }

ve::Ref rotate_to_point(PyObject* self, const ve::Args& a) {
  ve::Ref angle = angle_toward(self, a[0]);
  if (angle.get() == Py_None) return ve::Ref::none();
  return turn_to(self, angle);
}

// ---- point tests --------------------------------------------------------------------

ve::Ref collide_point_rect(PyObject* self, const ve::Args& a) {
  return ve::call_method(ve::attr(self, NAME("rect")), NAME("collidepoint"), a[0], a[1]);
}

// self.rect.<x or y>, read anew for each use as the host reads it.
ve::Ref rect_field(PyObject* self, PyObject* name) { return ve::attr(ve::attr(self, NAME("rect")), name); }

// self.mask.get_at([x - self.rect.x, y - self.rect.y]): the mask and its method first.
ve::Ref collide_point_mask(PyObject* self, const ve::Args& a) {
  if (!ve::truth(ve::call_method(ve::attr(self, NAME("rect")), NAME("collidepoint"), a[0], a[1])))
    return ve::Ref::boolean(false);
  ve::Method get_at(ve::attr(self, NAME("mask")), NAME("get_at"));
  ve::Ref x = ve::sub(a[0], rect_field(self, NAME("x")));
  ve::Ref y = ve::sub(a[1], rect_field(self, NAME("y")));
  return ve::Ref::boolean(ve::truth(get_at(ve::list_of(x, y))));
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
  ve::call_method(group_of(self), NAME("clear"), Py_None, a[0]);
  ve::Method repaint(group_of(self), NAME("repaint_rect"));  // the group as it is after clear
  repaint(ve::call_method(ve::attr(self, NAME("_window")), NAME("get_rect")));
  return ve::Ref::none();
}

ve::Ref update_sprites(PyObject* self, const ve::Args&) {
  ve::Method draw(group_of(self), NAME("draw"));
  draw(ve::attr(self, NAME("_window")));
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

// ---- collisions --------------------------------------------------------------------
// The queries go through pygame's collide_mask, spritecollideany, spritecollide and a
// temporary Group, all pure Python. While each name those find is pygame's original and every
// sprite involved is plain (below), nothing they do shows but the Mask.overlap calls and the
// result: the queries then make those calls directly, in the same order. Each call makes
// tuples, which may start a collection that runs any code: what that code may change of the
// sprites (rects, masks, classes) is read again after it, as pygame's code reads it. Such code
// would find the listed sprites in no temporary group, where pygame's would find them in one.

// A name that pygame's collision code looks up, with what it found at import: a module entry,
// or a method of a Group kept to find methods as any new group finds them.
struct Original {
  PyObject* owner;
  PyObject* name;
  PyObject* value;

  void release() const {
    Py_DECREF(owner);
    Py_DECREF(name);
    Py_DECREF(value);
  }
};
std::vector<Original> originals;  // the first kPairOriginals serve the test of a pair
constexpr size_t kPairOriginals = 2;
constexpr size_t kCollideMask = 1;  // pygame.sprite.collide_mask, which the list queries pass on

PyTypeObject* engine_sprite_type;  // Sprite_image
PyTypeObject* mask_type;           // pygame.mask.Mask
PyObject* mask_overlap;            // Mask.overlap
PyObject* sprite_add_internal;     // pygame's Sprite bookkeeping
PyObject* sprite_remove_internal;

bool pygame_unchanged(size_t count) {
  if (!ve::module_has(this_module.get(), NAME("pygame"), pygame)) return false;
  for (size_t i = 0; i < count; ++i) {
    const Original& o = originals[i];
    if (PyModule_Check(o.owner) ? !ve::module_has(o.owner, o.name, o.value) : !ve::finds(o.owner, o.name, o.value))
      return false;
  }
  return true;
}

// A sprite as pygame's code would read it: what it read holds until code may run.
constexpr unsigned long kUnread = ~0ul;
struct Seen {
  ve::Ref sprite, rect, mask;
  unsigned long era = 0;  // the overlap calls of the query made before it was read, or kUnread
};

// Every sprite of this type is an engine sprite that reads rect and mask from its instance
// alone, running nothing.
bool plain_type(PyTypeObject* t) {
  static ve::TypeVerdicts verdicts;
  return verdicts(t, [](PyTypeObject* type) {
    return PyType_IsSubtype(type, engine_sprite_type) && type->tp_getattro == PyObject_GenericGetAttr &&
           !_PyType_Lookup(type, NAME("rect")) && !_PyType_Lookup(type, NAME("mask"));
  });
}

// ... and one that a group's dict finds by identity, keeping its groups in its instance.
bool plain_member_type(PyTypeObject* t) {
  static ve::TypeVerdicts verdicts;
  return plain_type(t) && verdicts(t, [](PyTypeObject* type) {
           return type->tp_hash == PyBaseObject_Type.tp_hash && !_PyType_Lookup(type, NAME("_Sprite__g"));
         });
}

// s.name from the instance, or empty when it has none.
ve::Ref instance_value(PyObject* s, PyObject* name) {
  PyObject* v = PyObject_GetAttr(s, name);
  if (v) return ve::Ref::own(v);
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) ve::fail();
  PyErr_Clear();
  return {};
}

// A sprite of a plain type whose rect (read now, unless read already) and mask are a pygame
// Rect and Mask.
bool plain_values(PyObject* s, Seen& out) {
  if (!out.rect) out.rect = instance_value(s, NAME("rect"));
  if (!out.rect || Py_TYPE(out.rect.get()) != plain_rect_type) return false;
  out.mask = instance_value(s, NAME("mask"));
  if (!out.mask || Py_TYPE(out.mask.get()) != mask_type) return false;
  out.sprite = ve::Ref::borrow(s);
  return true;
}

bool plain(PyObject* s, Seen& out) { return plain_type(Py_TYPE(s)) && plain_values(s, out); }

// A sprite of a plain member type that a pygame group takes in and lets go with pygame's own
// code: its groups in a plain set, its bookkeeping not shadowed. Its rect and mask are read
// when its turn in the query comes, as pygame's loop reads them.
bool plain_member(PyObject* s, Seen& out) {
  ve::Ref groups = instance_value(s, NAME("_Sprite__g"));
  if (!groups || Py_TYPE(groups.get()) != &PySet_Type || !ve::finds(s, NAME("add_internal"), sprite_add_internal) ||
      !ve::finds(s, NAME("remove_internal"), sprite_remove_internal))
    return false;
  out.sprite = ve::Ref::borrow(s);
  out.era = kUnread;
  return true;
}

// Every listed sprite, in list order, when the list is a list or tuple of plain members.
bool plain_members(PyObject* list, std::vector<Seen>& out) {
  if (!PyList_CheckExact(list) && !PyTuple_CheckExact(list)) return false;
  out.reserve(PySequence_Fast_GET_SIZE(list));
  ve::Ref checked;  // the type last checked: listed sprites mostly share one
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(list); ++i) {
    ve::Ref item = ve::Ref::borrow(PySequence_Fast_GET_ITEM(list, i));
    PyTypeObject* t = Py_TYPE(item.get());
    if (reinterpret_cast<PyObject*>(t) != checked.get()) {
      if (!plain_member_type(t)) return false;
      checked = ve::Ref::borrow(reinterpret_cast<PyObject*>(t));
    }
    out.emplace_back();
    if (!plain_member(item, out.back())) return false;
  }
  return true;
}

// pygame's Mask and its bit map as pygame's public headers lay them out (pgMaskObject, bitmask_t).
struct BitmaskLayout {
  int w, h;
};
struct MaskLayout {
  PyObject_HEAD
  const BitmaskLayout* bits;
  void* bufdata;
};
bool mask_layout_known;

// Masks whose extents do not meet at this offset have no pixel in common: overlap gives None.
// An offset beyond pygame's int is left to pygame, which wraps it.
bool masks_apart(PyObject* a, PyObject* b, long long dx, long long dy) {
  auto fits = [](long long v) { return v >= INT_MIN && v <= INT_MAX; };
  if (!mask_layout_known || !fits(dx) || !fits(dy)) return false;
  const BitmaskLayout *ma = reinterpret_cast<const MaskLayout*>(a)->bits, *mb = reinterpret_cast<const MaskLayout*>(b)->bits;
  return dx >= ma->w || dy >= ma->h || dx + mb->w <= 0 || dy + mb->h <= 0;
}

const RectLayout* rect_of(PyObject* rect) { return reinterpret_cast<const RectLayout*>(rect); }

// Rect.colliderect; for two rectangles of positive size whose far edges pygame's int holds,
// pygame's rule is the plain one (they share more than an edge) and is worked out here. Any
// other pair asks pygame, whose int arithmetic wraps.
bool plain_rects_collide(PyObject* r1, PyObject* r2) {
  const RectLayout *a = rect_of(r1), *b = rect_of(r2);
  auto held = [](const RectLayout* r) {
    return r->w > 0 && r->h > 0 && static_cast<long long>(r->x) + r->w <= INT_MAX && static_cast<long long>(r->y) + r->h <= INT_MAX;
  };
  if (!held(a) || !held(b)) return ve::truth(ve::call_method(r1, NAME("colliderect"), r2));
  return a->x < b->x + b->w && b->x < a->x + a->w && a->y < b->y + b->h && b->y < a->y + a->h;
}

// Where collide_mask lays right's mask on left's: at the offset of their rects' corners.
struct Offset {
  long long dx, dy;
};

Offset offset_of(const Seen& left, const Seen& right) {
  const RectLayout *l = rect_of(left.rect), *r = rect_of(right.rect);
  return {static_cast<long long>(r->x) - l->x, static_cast<long long>(r->y) - l->y};
}

bool apart(const Seen& left, const Seen& right, Offset o) { return masks_apart(left.mask, right.mask, o.dx, o.dy); }

// left.mask.overlap(right.mask, offset): its offset tuple and its result may start a collection.
ve::Ref overlap(const Seen& left, const Seen& right, Offset o) {
  return ve::call(mask_overlap, left.mask, right.mask, ve::tuple_of(ve::integer(o.dx), ve::integer(o.dy)));
}

// collide_mask(left, right) for seen sprites.
ve::Ref mask_collision(const Seen& left, const Seen& right) {
  Offset o = offset_of(left, right);
  return apart(left, right, o) ? ve::Ref::none() : overlap(left, right, o);
}

// sprite.rect.left (item 0) or sprite.rect.top, read now: pygame's Rect gives its field.
ve::Ref rect_corner(PyObject* sprite, int i) {
  ve::Ref rect = ve::attr(sprite, NAME("rect"));
  if (Py_TYPE(rect.get()) == plain_rect_type) return ve::integer(i ? rect_of(rect)->y : rect_of(rect)->x);
  return ve::attr(rect, i ? NAME("top") : NAME("left"));
}

// sprite1.rect.colliderect(sprite2.rect), worked out here for two pygame Rects; the rects
// read are kept in the two Seen.
bool pair_rects_collide(PyObject* sprite1, PyObject* sprite2, Seen& s1, Seen& s2) {
  s1.rect = ve::attr(sprite1, NAME("rect"));
  bool plain1 = Py_TYPE(s1.rect.get()) == plain_rect_type;
  ve::Ref test = plain1 ? ve::Ref() : ve::attr(s1.rect, NAME("colliderect"));
  s2.rect = ve::attr(sprite2, NAME("rect"));
  if (plain1 && Py_TYPE(s2.rect.get()) == plain_rect_type) return plain_rects_collide(s1.rect, s2.rect);
  return ve::truth(test ? ve::call(test, s2.rect) : ve::call_method(s1.rect, NAME("colliderect"), s2.rect));
}

ve::Ref sprites_collide(PyObject*, const ve::Args& a) {
  Seen s1, s2;
  if (!pair_rects_collide(a[0], a[1], s1, s2)) return ve::Ref::boolean(false);
  // The rects of the rect test stand for collide_mask's reads of them: nothing ran since.
  bool direct = pygame_unchanged(kPairOriginals) && plain(a[0], s1) && plain(a[1], s2);
  ve::Ref hit = direct ? mask_collision(s1, s2) : ve::call(pygame_part(NAME("sprite"), NAME("collide_mask")), a[0], a[1]);
  if (!ve::truth(hit)) return ve::Ref::boolean(false);
  // sprite1.rect is read again, as the host reads it: the overlap call may have run any code.
  Pair at = unpack2(hit);
  ve::Ref x = ve::add(at.first, rect_corner(a[0], 0));
  return ve::list_of(x, ve::add(at.second, rect_corner(a[0], 1)));
}

// A list query that pygame would run unobserved: the sprite and every listed one seen.
bool direct_query(PyObject* sprite, PyObject* list, Seen& seen, std::vector<Seen>& listed) {
  return pygame_unchanged(originals.size()) && plain(sprite, seen) && plain_members(list, listed);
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

// A sprite seen at an earlier era is read again: code may have run since. False where it is
// no longer plain.
bool seen_in(Seen& s, unsigned long era) {
  if (s.era == era) return true;
  s.era = era;
  s.rect = ve::Ref();
  return plain(ve::Ref::borrow(s.sprite), s);
}

// collide_mask(sprite, other) in a list query, the pair read as pygame's loop reads it: the
// values seen hold until an overlap call (each may start a collection); after one, both are
// read again, and a pair that is then not plain goes through the collide_mask the query passed.
bool pair_collides(Seen& sprite, Seen& other, unsigned long& era) {
  if (!seen_in(sprite, era) || !seen_in(other, era)) {
    ++era;
    return ve::truth(ve::call(originals[kCollideMask].value, sprite.sprite, other.sprite));
  }
  Offset o = offset_of(sprite, other);
  if (apart(sprite, other, o)) return false;
  ++era;
  return ve::truth(overlap(sprite, other, o));
}

// The listed sprites as the query's group holds them: each once, where it first came. Until
// code may have run, a repeat would only repeat a test already made (the same values, no hit);
// from then on it is skipped. The repeats are found when first asked for.
class FirstPlaces {
  std::vector<bool> repeat_;

 public:
  bool first(const std::vector<Seen>& listed, size_t i) {
    if (repeat_.empty()) {
      std::vector<std::pair<PyObject*, size_t>> order;
      order.reserve(listed.size());
      for (size_t k = 0; k < listed.size(); ++k) order.emplace_back(listed[k].sprite.get(), k);
      std::sort(order.begin(), order.end());
      repeat_.assign(listed.size(), false);
      for (size_t k = 1; k < order.size(); ++k) repeat_[order[k].second] = order[k].first == order[k - 1].first;
    }
    return !repeat_[i];
  }
};

// found(sprite) for each listed sprite that collides with `sprite`, in group order, until it
// returns true.
template <class Found>
void each_hit(Seen& sprite, std::vector<Seen>& listed, Found found) {
  unsigned long era = 0;
  FirstPlaces places;
  for (size_t i = 0; i < listed.size(); ++i) {
    if (era && !places.first(listed, i)) continue;
    if (pair_collides(sprite, listed[i], era) && found(listed[i].sprite.get())) return;
  }
}

ve::Ref sprite_collide_any(PyObject*, const ve::Args& a) {
  Seen seen;
  std::vector<Seen> listed;
  if (direct_query(a[0], a[1], seen, listed)) {
    ve::Ref first = ve::Ref::none();
    each_hit(seen, listed, [&](PyObject* s) { return first = ve::Ref::borrow(s), true; });
    return first;
  }
  return with_temporary_group(a[1], [&](PyObject* group) {
    ve::Ref query = pygame_part(NAME("sprite"), NAME("spritecollideany"));
    return ve::call(query, a[0], group, pygame_part(NAME("sprite"), NAME("collide_mask")));
  });
}

ve::Ref sprite_collide_all(PyObject*, const ve::Args& a) {
  Seen seen;
  std::vector<Seen> listed;
  ve::Ref found = ve::Ref::own(PyList_New(0));  // made before the checks: it may start a collection
  if (direct_query(a[0], a[1], seen, listed)) {
    each_hit(seen, listed, [&](PyObject* s) { return ve::append(found, s), false; });
    return found;
  }
  return with_temporary_group(a[1], [&](PyObject* group) {
    ve::Ref query = pygame_part(NAME("sprite"), NAME("spritecollide"));
    return ve::call(query, a[0], group, Py_False, pygame_part(NAME("sprite"), NAME("collide_mask")));
  });
}

void make_numbers() {
  if (num.zero) return;  // kept for the process, made once
  num = {ve::integer(0).release(),   ve::integer(1).release(),    ve::integer(100).release(),
         ve::integer(180).release(), ve::integer(360).release(),  ve::integer(-180).release(),
         ve::integer(-360).release()};
}

ve::Ref add_sprite_image(const ve::Module& module, PyObject* base) {
  using ve::fn;
  return module.add_class(
      "Sprite_image", ve::tuple_of(base),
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

void keep_originals(PyObject* pygame_sprite) {
  ve::NextTable<Original> found;
  ve::Ref probe = ve::call(ve::attr(pygame_sprite, "Group"));
  auto keep = [&found](PyObject* owner, PyObject* found_in, const char* name) {
    ve::Ref key = ve::Ref::own(ve::intern(name));
    ve::Ref value = ve::attr(found_in, key);
    found.add({ve::Ref::borrow(owner).release(), key.release(), value.release()});
  };
  keep(pygame, pygame, "sprite");
  for (const char* name : {"collide_mask", "Group", "spritecollideany", "spritecollide", "Sprite", "AbstractGroup"})
    keep(pygame_sprite, pygame_sprite, name);
  for (const char* name : {"__init__", "add", "has_internal", "add_internal", "remove_internal", "empty", "sprites", "__iter__"})
    keep(probe, reinterpret_cast<PyObject*>(Py_TYPE(probe.get())), name);
  found.replace(originals);
}

// What the collision queries compare with at every call, found once pygame and Sprite_image exist.
void keep_collision_originals(const ve::Module& module, PyObject* pygame_sprite) {
  ve::retain(engine_sprite_type, ve::attr(module.get(), "Sprite_image"));
  ve::retain(mask_type, ve::attr(ve::attr(pygame, "mask"), "Mask"));
  mask_layout_known = mask_type->tp_basicsize == sizeof(MaskLayout);
  ve::retain(mask_overlap, ve::attr(reinterpret_cast<PyObject*>(mask_type), "overlap"));
  ve::Ref sprite_class = ve::attr(pygame_sprite, "Sprite");
  ve::retain(sprite_add_internal, ve::attr(sprite_class, "add_internal"));
  ve::retain(sprite_remove_internal, ve::attr(sprite_class, "remove_internal"));
  keep_originals(pygame_sprite);
}

void add_sprite_manager(const ve::Module& module, PyObject* pygame_sprite) {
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
  keep_collision_originals(module, pygame_sprite);
}

}  // namespace

VE_MODULE(sprite) {
  this_module.replace(module.get());  // its classes outlive it
  module.set("pygame", ve::retain(pygame, ve::import("pygame")));
  ve::Ref pygame_sprite = ve::import("pygame.sprite");
  ve::retain(pygame_mask, ve::attr(pygame, "mask"));
  ve::retain(pygame_from_surface, ve::attr(pygame_mask, "from_surface"));
  ve::Ref image_modifier = ve::sibling("image_modifier");
  module.set("image_modifier", image_modifier);
  module.set("math_utils", ve::retain(math_utils, ve::sibling("math_utils")));
  make_numbers();
  ve::Ref rect_type = ve::attr(pygame, "Rect");
  auto rect = reinterpret_cast<PyTypeObject*>(rect_type.get());
  plain_rect_type = rect->tp_basicsize == sizeof(RectLayout) ? rect : nullptr;  // pygame stays imported
  ve::Ref stage_base = ve::attr(image_modifier, "ImageModifier");
  ve::retain(own_get_modified_pos, kept_lookup(stage_base, NAME("get_modified_pos")));
  ve::retain(own_get_modified_angle, kept_lookup(stage_base, NAME("get_modified_angle")));
  add_sprite_image(module, ve::attr(pygame_sprite, "DirtySprite"));
  add_sprite_manager(module, pygame_sprite);
}
