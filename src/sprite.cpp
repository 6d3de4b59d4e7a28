// Module sprite: the drawable sprite with its own line of image stages, and the sprite
// manager that draws a window's sprites and collides them.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "image_modifier.hpp"
#include "image_utils.hpp"
#include "math_utils.hpp"
#include "sprite.hpp"

namespace {

ve::KeptModule this_module;
// The engine's math_utils as imported: what the fast paths compare the module's global with.
// The module's own code reads its globals.
PyObject* math_utils;

ve::Ref global(PyObject* name) { return this_module.global(name); }

// pygame.<name> as this module's code finds it, where the global `pygame` and it are plain
// modules whose lookups run nothing; NULL otherwise (the ordinary path then finds it).
PyObject* pygame_module(PyObject* name) {
  return ve::module_entry_id(ve::module_entry_id(this_module.get(), NAME("pygame")), name);
}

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
    if (ve::module_has(this_module.get(), NAME("math_utils"), math_utils) && (fn_ = ve::module_entry(math_utils, name)))
      own_ = math_utils;
    else
      fn_ = math_function(name);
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

// Finding self.<name> runs no code: the class takes attributes the plain way and its dicts hold
// str keys only (a verdict on the class), and so does the object's own attribute table.
bool looked_up_quietly(PyObject* self) {
  static ve::TypeVerdicts verdicts;
  return verdicts(Py_TYPE(self), [](PyTypeObject* t) { return t->tp_getattro == PyObject_GenericGetAttr; }) &&
         ve::quiet_attributes(self);
}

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
      // The list read before is let go first: its release may run a finaliser that gives the
      // sprite another, which the host's next read finds. Its address is compared only while
      // every read found the first list, which a move's caller holds: no other object has it.
      PyObject* before = pos_.get();
      pos_ = ve::Ref();
      pos_ = ve::attr(self_, NAME("_pos"));
      if (same_ && before && pos_.get() != before) same_ = false;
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

// The two items of an exact list, kept through a move: none for anything else.
Pair list_items(PyObject* pos) {
  if (!PyList_CheckExact(pos) || PyList_GET_SIZE(pos) < 2) return {};
  return {ve::Ref::borrow(PyList_GET_ITEM(pos, 0)), ve::Ref::borrow(PyList_GET_ITEM(pos, 1))};
}

// Puts the items back where the list still holds them, keeping the error in flight: dropping
// an item may run code that shortens the list, and nothing here may raise.
void take_back(PyObject* pos, const Pair& before) noexcept {
  PyObject *type, *value, *trace;
  PyErr_Fetch(&type, &value, &trace);
  if (put_item(pos, 0, before.first)) put_item(pos, 1, before.second);
  PyErr_Restore(type, value, trace);
}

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

// pygame's own mask.from_surface, which crashes on a picture too large for it.
ve::CFunction own_from_surface{"mask", "from_surface"};

// pygame.mask.from_surface, as the picture update finds it, is pygame's own.
bool from_surface_own() { return ve::module_has(pygame_module(NAME("mask")), NAME("from_surface"), own_from_surface); }

// pygame.mask.from_surface(image, 0), found now: where code that ran since the update began
// put pygame's own back in place, a picture too large for it is refused here too.
ve::Ref mask_of(PyObject* image) {
  ve::Ref from_surface = pygame_part(NAME("mask"), NAME("from_surface"));
  if (own_from_surface.is(from_surface)) velk::image_utils::refuse_oversized_for_mask(image);
  return ve::call(from_surface, image, num.zero);
}

ve::Ref update_sprite_data(PyObject* self, const ve::Args&) {
  PyObject* last = PyObject_GetAttr(self, NAME("_final_modifier"));
  if (!last) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) ve::fail();
    PyErr_Clear();  // the line is still being built
    return ve::Ref::none();
  }
  ve::Ref image = ve::call_method(ve::Ref::own(last), NAME("get_modified_image"));
  if (from_surface_own()) velk::image_utils::refuse_oversized_for_mask(image);  // before the sprite changes
  ve::set_attr(self, NAME("image"), image);
  ve::set_attr(self, NAME("rect"), ve::call_method(image, NAME("get_rect")));
  mark_changed(self);
  ve::set_attr(self, NAME("mask"), mask_of(image));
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
ve::CType rect_class{"pygame.rect.Rect", sizeof(RectLayout)};

ve::Ref pixel_of(const Corner& c) { return c.number ? pixel(ve::Ref::borrow(c.number)) : checked_pixel(ve::integer(c.whole)); }

// Writes the corner into the sprite's rect in place, where the corner fits and the rect is a
// pygame Rect: the host's tuple is left out. False otherwise, where the rect is read again after
// the tuple, as the host reads it.
bool placed_in_place(PyObject* self, const Corner& x, const Corner& y) {
  if (x.number || y.number || !rect_holds(x.whole) || !rect_holds(y.whole)) return false;
  ve::Ref rect = ve::attr(self, NAME("rect"));
  if (!rect_class.of(rect)) return false;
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

// _pos[i] = rect.<x or y> + anchor item, worked out in that order. `before`, where given, gets
// the items the list held before the write.
ve::Ref pos_from_rect(PyObject* self, int i, PyObject* anchor_item, Pair* before = nullptr) {
  ve::Ref v = ve::add(ve::attr(ve::attr(self, NAME("rect")), i ? NAME("y") : NAME("x")), anchor_item);
  ve::Ref pos = ve::attr(self, NAME("_pos"));
  if (before) *before = list_items(pos);
  ve::check(PySequence_SetItem(pos, i, v));
  return pos;
}

// Where the second write fails, the first is taken back: the position is rewritten whole or not.
ve::Ref update_pos_from_rect(PyObject* self, const ve::Args&) {
  Pair at = anchor(self);
  Pair before;
  ve::Ref written = pos_from_rect(self, 0, at.first, &before);
  try {
    pos_from_rect(self, 1, at.second);
  } catch (...) {
    if (before.first) take_back(written, before);
    throw;
  }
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

// ---- a call that fails changes nothing ----------------------------------------------

// The stages of a sprite's line, in line order: a change of one runs it and those after it.
enum LineStage { kSource, kResizer, kFlipper, kRotator };

// Keeps the line from the stage `From` on, and what the sprite took from it last.
template <int From>
void keep_line(ve::Kept& kept, PyObject* self) {
  // What the sprite took, then the stages from the last one back to `From`.
  static ve::Fields<8> fields("image", "rect", "mask", "dirty", "_rotator", "_flipper_angle", "_size_modifier",
                              "_orig_modifier");
  constexpr size_t kTaken = 4, kCount = kTaken + kRotator + 1 - From;
  PyObject* values[8];
  kept.fields(self, fields, values, kCount);
  for (size_t i = kTaken; i < kCount; ++i)
    if (values[i]) velk::image_modifier::keep_stage(kept, values[i]);
}

// A body that changes the line from the stage `From` on: where it fails, the sprite is left as
// it was.
template <int From, ve::Body F>
constexpr ve::Body keeping = ve::all_or_nothing<keep_line<From>, F>;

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

// Places the rectangle after a move of `moved`, the sprite's own position list, whose items were
// `before` (none where the move wrote elsewhere). Where the placement fails (a corner beyond what
// a rectangle holds, or a replacement that raises), the list gets those items back: the sprite
// stays where it was, whole.
ve::Ref placed(PyObject* self, PyObject* moved, const Pair& before) {
  try {
    ve::Method place(self, NAME("_update_rect_from_pos"));
    if (!place.is<update_rect_from_pos>()) return place();
    place_rect(self);
  } catch (...) {
    if (before.first) take_back(moved, before);
    throw;
  }
  return ve::Ref::none();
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

// Where the position cannot follow the rectangle, a pygame Rect goes back to its corner.
template <int Edge>
ve::Ref set_edge_to(PyObject* self, const ve::Args& a) {
  static PyObject* const edge = ve::intern(kEdges[Edge]);
  ve::Ref v = whole_pixel(a[0]);  // the value first, then the rect, as an assignment reads them
  ve::Ref rect = ve::attr(self, NAME("rect"));
  auto* corner = rect_class.of(rect) ? reinterpret_cast<RectLayout*>(rect.get()) : nullptr;
  int x = corner ? corner->x : 0, y = corner ? corner->y : 0;
  ve::set_attr(rect, edge, v);
  try {
    ve::call_method(self, NAME("_update_pos_from_rect"));
  } catch (...) {
    if (corner) corner->x = x, corner->y = y;
    throw;
  }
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

bool sprite_calls_own(PyObject* self) { return from_surface_own() && plain_sprite_type(Py_TYPE(self)); }

// The line ends in this sprite's own update; its dict, read where nothing runs, holds the line's
// last stage and a position within bounds, and shadows no method.
bool ends_in(PyObject* self, const velk::image_modifier::Line& line) {
  PyObject* end = line.end();
  if (!end || Py_TYPE(end) != &PyCFunction_Type || !ve::is_body<update_sprite_data>(end) ||
      PyCFunction_GET_SELF(end) != self)
    return false;
  ve::Ref dict = ve::dict_of(self);  // made by the first reading: only fetched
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
    if (!first_.read(size, nullptr) || !(sprite_dict_ = ve::dict_of(self))) return false;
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
    if (unit_ == kPix ? set_.is<keeping<kResizer, set_size<kPix>>>() : set_.is<keeping<kResizer, set_size<kProc>>>())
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

// self.normalize_angle(-chain_angle(quiet)): every angle the sprite reports, in its own sense.
// Where asked, `quiet` tells the chain that finding the fold ran nothing: it is the engine's own,
// found where no lookup runs code (known before it, which may change that).
template <class ChainAngle>
ve::Ref reported(PyObject* self, ChainAngle chain_angle, bool ask_quiet = false) {
  bool quiet = ask_quiet && looked_up_quietly(self);
  ve::Ref fold = ve::attr(self, NAME("normalize_angle"));
  bool own = ve::is_body<normalize_angle>(fold);
  ve::Ref angle = chain_angle(own && quiet);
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

// list(pos) as the host copies it where it reads the position: an exact list or tuple of two
// items is kept by its items, and copied only where a copy is needed; anything else is copied
// at once.
class PositionCopy {
  ve::Ref pos_, copy_, items_[2];

 public:
  explicit PositionCopy(ve::Ref pos) : pos_(std::move(pos)) {
    if ((PyList_CheckExact(pos_) || PyTuple_CheckExact(pos_)) && PySequence_Fast_GET_SIZE(pos_.get()) == 2)
      for (int i = 0; i < 2; ++i) items_[i] = ve::Ref::borrow(PySequence_Fast_GET_ITEM(pos_.get(), i));
    else
      copy_ = ve::Ref::own(PySequence_List(pos_));
  }
  // What the copy holds, to be read while no code has run since it was made.
  PyObject* source() const { return copy_ ? copy_.get() : pos_.get(); }
  ve::Ref list() const { return copy_ ? ve::Ref::borrow(copy_) : ve::list_of(items_[0], items_[1]); }
};

// calc_point_by_angle_and_distance as the pair [int(x), int(y)]; the geometry runs in
// doubles while math_utils and everything it reaches are the originals.
Pair point_at(PyObject* self, PyObject* angle, PyObject* distance) {
  MathCallee by_angle(NAME("get_point_by_angle"));
  PositionCopy start(ve::attr(self, NAME("_pos")));
  double from[2], a, d, end[2];
  PyObject* m = by_angle.direct();
  // -angle: an int's negation is an int, and -0 has no sign
  if (m && velk_math::read_point(start.source(), from) && ve::exact_double(angle, a) && ve::exact_double(distance, d) &&
      velk_math::point_by_angle(m, from, PyFloat_CheckExact(angle) ? -a : 0.0 - a, d, end))
    return {whole(end[0]), whole(end[1])};
  // The copy as it was before point_by_angle read the module's globals, which may run code.
  ve::Ref copy = start.list();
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
  return reported(self, [&](bool fold_found_quietly) {
    MathCallee by_point(NAME("get_angle_by_point"));
    if (!fold_found_quietly || !by_point.found_quietly()) pos.ran();  // a bound method made, or code run
    PyObject* m = by_point.direct();
    ve::Ref direction = m ? velk_math::angle_by_point(m, pos.get(), point) : ve::Ref();
    return direction ? std::move(direction) : by_point(pos.get(), point);
  }, true);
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
// temporary Group, all pure Python. While each of those that the ordinary path would call is
// pygame's own (known by what it is, below) and every listed sprite is plain, nothing they do
// shows but the reads of the sprites' rects and masks, the Mask.overlap calls and the result:
// the queries then make those directly, in the same order. The checks run no code; a read may
// (a key of a sprite's attributes that is not a str), and so may each overlap call, whose
// tuples may start a collection: what such code may change of the sprites (rects, masks,
// classes) is read again after it, as pygame's code reads it. Such code would find the listed
// sprites in no temporary group, where pygame's would find them in one.

constexpr const char* kSpriteFile = "pygame/sprite.py";

// pygame's Mask and its bit map as pygame's public headers lay them out (pgMaskObject, bitmask_t).
struct BitmaskLayout {
  int w, h;
};
struct MaskLayout {
  PyObject_HEAD
  const BitmaskLayout* bits;
  void* bufdata;
};
ve::CType mask_class{"pygame.mask.Mask", sizeof(MaskLayout)};

PyTypeObject* engine_sprite_type;  // Sprite_image

PyTypeObject* as_type(PyObject* o) { return reinterpret_cast<PyTypeObject*>(o); }

// The text of a name that is plain ASCII, as the names of pygame's and the host's functions
// are; NULL for any other.
const char* ascii_text(PyObject* name) {
#if PY_VERSION_HEX < 0x030C0000
  if (!PyUnicode_IS_READY(name)) return nullptr;
#endif
  return PyUnicode_IS_ASCII(name) ? static_cast<const char*>(PyUnicode_DATA(name)) : nullptr;
}

// f is the function that `file` defines as <owner>.<name>.
bool defined_as(PyObject* f, const char* file, const char* owner, PyObject* name) {
  const char* text = ascii_text(name);
  char qualname[96];
  if (!f || !text) return false;
  int n = std::snprintf(qualname, sizeof qualname, "%s.%s", owner, text);
  return n > 0 && static_cast<size_t>(n) < sizeof qualname && ve::is_python_function(f, file, qualname);
}

// A function that pygame/sprite.py defines as `qualname`, known by what it is. The code and
// qualified name of the first function found to be it are kept for the process (held, so that no
// other object takes their addresses): a function over both is it without its text read again.
class SpriteFunction {
  const char* qualname_;
  PyObject* code_ = nullptr;
  PyObject* name_ = nullptr;

 public:
  constexpr explicit SpriteFunction(const char* qualname) : qualname_(qualname) {}
  // module.name, where the module is a plain one and the entry this function; NULL otherwise.
  PyObject* in(PyObject* module, PyObject* name) {
    PyObject* f = ve::module_entry_id(module, name);
    if (!f || !PyFunction_Check(f)) return nullptr;
    auto* fn = reinterpret_cast<PyFunctionObject*>(f);
    if (fn->func_code == code_ && fn->func_qualname == name_) return f;
    if (!ve::is_python_function(f, kSpriteFile, qualname_)) return nullptr;
    if (!code_) {
      Py_INCREF(fn->func_code);
      Py_INCREF(fn->func_qualname);
      code_ = fn->func_code;
      name_ = fn->func_qualname;
    }
    return f;
  }
};

// pygame.sprite.collide_mask as a call finds it, where it is pygame's own; NULL otherwise.
PyObject* own_collide_mask(PyObject* module) {
  static SpriteFunction collide_mask{"collide_mask"};
  return collide_mask.in(module, NAME("collide_mask"));
}

// ---- pygame's group classes, known by what they hold

bool is_dunder(PyObject* name) {
  const char* text = ascii_text(name);
  size_t n = text ? std::strlen(text) : 0;
  return n >= 5 && text[0] == '_' && text[1] == '_' && text[n - 2] == '_' && text[n - 1] == '_';
}

// Names under which the host keeps a description of a class in its dict, never an operation.
bool describes_class(PyObject* name) {
  for (const char* text : {"__module__", "__doc__", "__slots__", "__orig_bases__", "__parameters__",
                           "__firstlineno__", "__static_attributes__"})
    if (PyUnicode_CompareWithASCIIString(name, text) == 0) return true;
  return false;
}

// A value that a lookup hands back as it is: no descriptor, nothing to call.
bool inert(PyObject* v) {
  return v == Py_None || PyUnicode_CheckExact(v) || PyLong_CheckExact(v) || PyBool_Check(v) || PyTuple_CheckExact(v);
}

// A class or static method of typing's Generic (pygame's AbstractGroup derives from it): over
// the function typing.py defines as Generic.<name>.
bool generic_method(PyObject* wrapper, PyObject* name) {
  PyObject* f = PyObject_GetAttr(wrapper, NAME("__func__"));  // a member of the host's own type: runs nothing
  if (!f) {
    ve::clear_lookup_error();
    return false;
  }
  ve::Ref held = ve::Ref::own(f);
  return defined_as(f, "/typing.py", "Generic", name);
}

// One entry of a class on the way of a group's lookups, as pygame's group classes and the
// host's typing.Generic hold them: pygame's group functions each under its own name, values a
// lookup hands back as they are, the class's own __dict__ and __weakref__, and Generic's class
// methods (in C from 3.12 on). Anybody else's function or descriptor fails, and so does a plain
// value under a name the host binds to an operation (__hash__ = None).
bool group_entry(PyTypeObject* owner, PyObject* name, PyObject* v) {
  if (PyFunction_Check(v))
    return defined_as(v, kSpriteFile, "AbstractGroup", name) || defined_as(v, kSpriteFile, "Group", name);
  if (inert(v)) return !is_dunder(name) || describes_class(name);
  PyTypeObject* kind = Py_TYPE(v);
  if (kind == &PyGetSetDescr_Type)
    return PyDescr_TYPE(v) == owner && (PyUnicode_CompareWithASCIIString(name, "__dict__") == 0 ||
                                        PyUnicode_CompareWithASCIIString(name, "__weakref__") == 0);
  if (kind == &PyClassMethodDescr_Type) return PyDescr_TYPE(v) == owner;
  return (kind == &PyClassMethod_Type || kind == &PyStaticMethod_Type) && generic_method(v, name);
}

// pygame's Group, or a class that behaves as it does wherever a temporary group's code looks:
// its metatype is `type`, every class of its MRO but object holds group entries only, and the
// methods that code calls are all there, __init__ being Group's.
bool group_class(PyTypeObject* t) {
  static ve::TypeVerdicts verdicts;
  return Py_TYPE(t) == &PyType_Type && verdicts(t, [](PyTypeObject* type) {
    if (type->tp_getattro != PyObject_GenericGetAttr || type->tp_setattro != PyObject_GenericSetAttr ||
        type->tp_hash != PyBaseObject_Type.tp_hash)
      return false;
    PyObject* mro = type->tp_mro;
    for (Py_ssize_t i = 0; i + 1 < PyTuple_GET_SIZE(mro); ++i) {  // the last is object
      PyTypeObject* c = as_type(PyTuple_GET_ITEM(mro, i));
      if (!(c->tp_flags & Py_TPFLAGS_HEAPTYPE) || !c->tp_dict) return false;
      Py_ssize_t place = 0;
      PyObject *name, *v;
      while (PyDict_Next(c->tp_dict, &place, &name, &v))
        if (!group_entry(c, name, v)) return false;
    }
    for (PyObject* name : {NAME("add"), NAME("has_internal"), NAME("add_internal"), NAME("remove_internal"),
                           NAME("empty"), NAME("sprites"), NAME("__iter__")})
      if (!_PyType_Lookup(type, name)) return false;  // a function there is pygame's by the entries
    return defined_as(_PyType_Lookup(type, NAME("__init__")), kSpriteFile, "Group", NAME("__init__"));
  });
}

// A class whose __init__, as its attribute, is pygame's AbstractGroup.__init__.
bool group_base_class(PyTypeObject* t) {
  static ve::TypeVerdicts verdicts;
  return Py_TYPE(t) == &PyType_Type && verdicts(t, [](PyTypeObject* type) {
    return defined_as(_PyType_Lookup(type, NAME("__init__")), kSpriteFile, "AbstractGroup", NAME("__init__"));
  });
}

PyObject* globals_of(PyObject* f) { return f && PyFunction_Check(f) ? PyFunction_GET_GLOBALS(f) : nullptr; }

// The class that Group.add asks isinstance() about, where a group made by module.Group() runs
// pygame's own code only: the class is pygame's Group, and the globals its code reads are the
// module's: AbstractGroup, whose __init__ is pygame's, and Sprite, a class of which isinstance()
// asks nothing. NULL otherwise.
PyTypeObject* group_sprite_class(PyObject* module) {
  PyObject* group = ve::module_entry_id(module, NAME("Group"));
  if (!group || !PyType_Check(group) || !group_class(as_type(group))) return nullptr;
  PyObject* globals = PyModule_GetDict(module);
  if (globals_of(_PyType_Lookup(as_type(group), NAME("__init__"))) != globals ||
      globals_of(_PyType_Lookup(as_type(group), NAME("add"))) != globals)
    return nullptr;
  PyObject* base = ve::module_entry_id(module, NAME("AbstractGroup"));
  PyObject* sprite = ve::module_entry_id(module, NAME("Sprite"));
  if (!base || !PyType_Check(base) || !group_base_class(as_type(base)) || !sprite || !PyType_CheckExact(sprite))
    return nullptr;
  return as_type(sprite);
}

// ---- sprites as pygame's code reads them
// A query reads each sprite's rect and mask where pygame's code reads them, in its order. A read
// that cannot run code (a plain sprite whose own attributes are kept under str keys only) stands
// for the reads after it while nothing that may run code comes between: an era ends with
// anything that may have (an overlap call, a lookup that may run a key's __eq__, the release of
// a last reference), and a value read in an earlier era is read again.

constexpr unsigned long kUnread = ~0ul;

// The era of a query's reads, and the type it last found plain or not in it: the sprites of a
// query mostly share one.
struct Reads {
  unsigned long era = 0;
  PyTypeObject* type = nullptr;
  unsigned long type_era = kUnread;
  bool plain = false;
};

struct Field {
  ve::Ref value;
  unsigned long era = kUnread;  // when it was read
};

struct Seen {
  ve::Ref sprite;
  Field rect, mask;
  unsigned long checked = kUnread;  // the era of the two below
  bool plain = false;               // of a plain type
  bool quiet = false;               // ... whose own attributes, looked up, run no code
};

// Every sprite of this type is an engine sprite that reads rect and mask from its instance
// alone.
bool plain_type(PyTypeObject* t) {
  static ve::TypeVerdicts verdicts;
  return verdicts(t, [](PyTypeObject* type) {
    return PyType_IsSubtype(type, engine_sprite_type) && type->tp_getattro == PyObject_GenericGetAttr &&
           !_PyType_Lookup(type, NAME("rect")) && !_PyType_Lookup(type, NAME("mask"));
  });
}

// ... and one that a group's dict finds by identity, that Group.add takes for a sprite (an
// instance of `sprite_class`), keeping its groups in its instance with pygame's own code.
bool plain_member_type(PyTypeObject* t, PyTypeObject* sprite_class) {
  static ve::TypeVerdicts verdicts;
  return plain_type(t) && PyType_IsSubtype(t, sprite_class) && verdicts(t, [](PyTypeObject* type) {
           auto bookkeeping = [type](PyObject* name) {
             return defined_as(_PyType_Lookup(type, name), kSpriteFile, "Sprite", name);
           };
           return type->tp_hash == PyBaseObject_Type.tp_hash && !_PyType_Lookup(type, NAME("_Sprite__g")) &&
                  bookkeeping(NAME("add_internal")) && bookkeeping(NAME("remove_internal"));
         });
}

// s.name, or empty where it has none.
ve::Ref instance_value(PyObject* s, PyObject* name) {
  PyObject* v = PyObject_GetAttr(s, name);
  if (v) return ve::Ref::own(v);
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) ve::fail();
  PyErr_Clear();
  return {};
}

void check(Seen& s, Reads& r) {
  PyTypeObject* t = Py_TYPE(s.sprite.get());
  if (r.type != t || r.type_era != r.era) {
    r.type = t;
    r.type_era = r.era;
    r.plain = plain_type(t);
  }
  s.plain = r.plain;
  s.quiet = s.plain && ve::quiet_attributes(s.sprite);
  s.checked = r.era;
}

// Whether the sprite is plain, and reading its attributes quiet: found once in an era.
inline Seen& checked(Seen& s, Reads& r) {
  if (s.checked != r.era) check(s, r);
  return s;
}

// s.name of a sprite read again (below). The error a missing field makes on the way and clears
// may have started a collection.
PyObject* read_again(Seen& s, Field& f, PyObject* name, bool must, Reads& r) {
  bool quiet = checked(s, r).quiet;
  ve::Ref old = std::move(f.value);
  f.value = must ? ve::attr(s.sprite, name) : instance_value(s.sprite, name);
  if (!quiet || !f.value) ++r.era;
  f.era = r.era;
  if (old && Py_REFCNT(old.get()) == 1) {  // its release may run code
    old = ve::Ref();
    ++r.era;
  }
  return f.value;
}

// s.name(...) finds the function of s's type: no attribute of the instance shadows it.
bool unshadowed(PyObject* s, PyObject* name) {
  PyObject* f = nullptr;
  bool unbound = _PyObject_GetMethod(s, name, &f);
  if (!f) {
    ve::clear_lookup_error();
    return false;
  }
  Py_DECREF(f);  // the type or the instance holds it still
  return unbound;
}

// s.name of a sprite as the host's read finds it now. `must`: a missing field raises the host's
// AttributeError, else it reads as NULL.
inline PyObject* current(Seen& s, Field& f, PyObject* name, bool must, Reads& r) {
  return f.era == r.era ? f.value.get() : read_again(s, f, name, must, r);
}

// A sprite of a plain member type that a pygame group takes in and lets go with pygame's own
// code, running nothing that shows: its attributes, looked up without running code, keep its
// groups in a plain set and shadow none of its bookkeeping.
bool plain_member(PyObject* s) {
  if (!ve::quiet_attributes(s)) return false;
  ve::Ref groups = instance_value(s, NAME("_Sprite__g"));
  return groups && Py_TYPE(groups.get()) == &PySet_Type && unshadowed(s, NAME("add_internal")) &&
         unshadowed(s, NAME("remove_internal"));
}

// Every listed sprite, in list order, when the list is a list or tuple (which Group.add takes
// apart) of plain members. Nothing runs.
bool plain_members(PyObject* list, PyTypeObject* sprite_class, std::vector<Seen>& out) {
  if ((!PyList_CheckExact(list) && !PyTuple_CheckExact(list)) || PyType_IsSubtype(Py_TYPE(list), sprite_class))
    return false;
  Py_ssize_t n = PySequence_Fast_GET_SIZE(list);
  out.reserve(n);
  PyTypeObject* checked = nullptr;  // the type last checked: listed sprites mostly share one
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(list, i);
    if (Py_TYPE(item) != checked && !plain_member_type(checked = Py_TYPE(item), sprite_class)) return false;
    if (!plain_member(item)) return false;
    out.emplace_back();
    out.back().sprite = ve::Ref::borrow(item);
  }
  return true;
}

// ---- the tests pygame's code makes

const RectLayout* rect_of(PyObject* rect) { return reinterpret_cast<const RectLayout*>(rect); }

// A rectangle of positive size whose far edges pygame's int holds: for two such, pygame's
// colliderect is the plain rule (they share more than an edge), worked out here.
bool held(const RectLayout* r) {
  return r->w > 0 && r->h > 0 && static_cast<long long>(r->x) + r->w <= INT_MAX &&
         static_cast<long long>(r->y) + r->h <= INT_MAX;
}

bool rects_meet(const RectLayout* a, const RectLayout* b) {
  return a->x < b->x + b->w && b->x < a->x + a->w && a->y < b->y + b->h && b->y < a->y + a->h;
}

// sprite1.rect.colliderect(sprite2.rect): sprite1.rect, its colliderect, then sprite2.rect;
// worked out here for two held pygame Rects, asked of pygame for any other pair (its int
// arithmetic wraps).
bool rects_collide(Seen& s1, Seen& s2, Reads& r) {
  PyObject* r1 = current(s1, s1.rect, NAME("rect"), true, r);
  ve::Ref test;
  if (!rect_class.of(r1)) {
    test = ve::attr(r1, NAME("colliderect"));
    ++r.era;
  }
  PyObject* r2 = current(s2, s2.rect, NAME("rect"), true, r);
  if (!test && rect_class.of(r2) && held(rect_of(r1)) && held(rect_of(r2))) return rects_meet(rect_of(r1), rect_of(r2));
  ++r.era;
  return ve::truth(test ? ve::call(test, r2) : ve::call_method(r1, NAME("colliderect"), r2));
}

// Where collide_mask lays right's mask on left's: at the offset of their rects' corners.
struct Offset {
  long long dx, dy;
};

// Masks whose extents do not meet at this offset have no pixel in common: overlap gives None.
// An offset beyond pygame's int is left to pygame, which wraps it.
bool apart(PyObject* left, PyObject* right, Offset o) {
  auto fits = [](long long v) { return v >= INT_MIN && v <= INT_MAX; };
  if (!fits(o.dx) || !fits(o.dy)) return false;
  const BitmaskLayout* a = reinterpret_cast<const MaskLayout*>(left)->bits;
  const BitmaskLayout* b = reinterpret_cast<const MaskLayout*>(right)->bits;
  return o.dx >= a->w || o.dy >= a->h || o.dx + b->w <= 0 || o.dy + b->h <= 0;
}

// left.overlap(right, offset), from pygame's Mask type, whose dict no program can change: its
// offset tuple and its result may start a collection.
ve::Ref overlap(PyObject* left, PyObject* right, Offset o) {
  ve::Ref method = ve::Ref::borrow(_PyType_Lookup(Py_TYPE(left), NAME("overlap")));
  if (!method) ve::raise(PyExc_AttributeError, "overlap");
  ve::Ref mask = ve::Ref::borrow(left), other = ve::Ref::borrow(right);
  ve::Ref x = ve::integer(o.dx);
  ve::Ref offset = ve::tuple_of(x, ve::integer(o.dy));
  return ve::call(method, mask, other, offset);
}

// right.rect[i] - left.rect[i] for each item of the offset, as collide_mask reads them, where
// all are pygame Rects: false otherwise. A rect read again that is the object read before is
// of its type still (a static type, which no object leaves).
bool rect_offset(Seen& left, Seen& right, Reads& r, Offset& o) {
  long long d[2];
  PyObject *rr = nullptr, *lr = nullptr;
  for (int i = 0; i < 2; ++i) {
    PyObject* now = current(right, right.rect, NAME("rect"), true, r);
    if (now != rr && !rect_class.of(rr = now)) return false;
    long long item = i ? rect_of(rr)->y : rect_of(rr)->x;  // read now: code run by the next read may move it
    now = current(left, left.rect, NAME("rect"), true, r);
    if (now != lr && !rect_class.of(lr = now)) return false;
    d[i] = item - (i ? rect_of(lr)->y : rect_of(lr)->x);
  }
  o = {d[0], d[1]};
  return true;
}

bool is_mask(PyObject* v) { return v && mask_class.of(v); }

// pygame's collide_mask(left, right), `collide`: its reads in its order, right.rect and
// left.rect for each item of the offset, then left.mask and right.mask, and, where those are
// pygame Rects and Masks, its overlap call. Sprites of other types, or values of other kinds,
// go through the function itself.
ve::Ref collided(PyObject* collide, Seen& left, Seen& right, Reads& r) {
  Offset o;
  PyObject *lm, *rm;
  if (!checked(left, r).plain || !checked(right, r).plain || !rect_offset(left, right, r, o) ||
      !is_mask(lm = current(left, left.mask, NAME("mask"), false, r)) ||
      !is_mask(rm = current(right, right.mask, NAME("mask"), false, r))) {
    ++r.era;
    return ve::call(collide, left.sprite, right.sprite);
  }
  if (apart(lm, rm, o)) return ve::Ref::none();
  ++r.era;
  return overlap(lm, rm, o);
}

// sprite.rect.left (item 0) or sprite.rect.top, read now: pygame's Rect gives its field.
ve::Ref rect_corner(PyObject* sprite, int i) {
  ve::Ref rect = ve::attr(sprite, NAME("rect"));
  if (rect_class.of(rect)) return ve::integer(i ? rect_of(rect)->y : rect_of(rect)->x);
  return ve::attr(rect, i ? NAME("top") : NAME("left"));
}

// The pair's test where none of its reads can run code: both sprites plain, their attributes
// kept under str keys only. Each rect and mask is then read once for all the reads of the Python
// form, whose order nothing can tell; where they are pygame's, held Rects and Masks, and
// collide_mask is pygame's own, the test is made here. Else the reads show nothing yet, and the
// general way takes the pair from its start.
enum class Quick { kApart, kTested, kGeneral };

Quick quick_pair(PyObject* sprite1, PyObject* sprite2, ve::Ref& hit) {
  if (!plain_type(Py_TYPE(sprite1)) || !plain_type(Py_TYPE(sprite2)) || !ve::quiet_attributes(sprite1) ||
      !ve::quiet_attributes(sprite2))
    return Quick::kGeneral;
  ve::Ref r1 = ve::attr(sprite1, NAME("rect"));
  ve::Ref r2 = ve::attr(sprite2, NAME("rect"));
  if (!rect_class.of(r1) || !rect_class.of(r2) || !held(rect_of(r1)) || !held(rect_of(r2))) return Quick::kGeneral;
  if (!rects_meet(rect_of(r1), rect_of(r2))) return Quick::kApart;
  ve::Ref m1 = instance_value(sprite1, NAME("mask"));
  ve::Ref m2 = instance_value(sprite2, NAME("mask"));
  if (!is_mask(m1) || !is_mask(m2) || !own_collide_mask(pygame_module(NAME("sprite")))) return Quick::kGeneral;
  const RectLayout *a = rect_of(r1), *b = rect_of(r2);
  Offset o{static_cast<long long>(b->x) - a->x, static_cast<long long>(b->y) - a->y};
  hit = apart(m1, m2, o) ? ve::Ref::none() : overlap(m1, m2, o);
  return Quick::kTested;
}

// sprite1.rect.colliderect(sprite2.rect), then pygame.sprite.collide_mask(sprite1, sprite2):
// its result, or empty where the rects do not meet.
ve::Ref pair_hit(PyObject* sprite1, PyObject* sprite2) {
  ve::Ref hit;
  Quick quick = quick_pair(sprite1, sprite2, hit);
  if (quick != Quick::kGeneral) return hit;
  Seen s1, s2;
  s1.sprite = ve::Ref::borrow(sprite1);
  s2.sprite = ve::Ref::borrow(sprite2);
  Reads r;
  if (!rects_collide(s1, s2, r)) return {};
  if (ve::Ref collide = ve::Ref::borrow(own_collide_mask(pygame_module(NAME("sprite")))))
    return collided(collide, s1, s2, r);
  return ve::call(pygame_part(NAME("sprite"), NAME("collide_mask")), sprite1, sprite2);
}

ve::Ref sprites_collide(PyObject*, const ve::Args& a) {
  ve::Ref hit = pair_hit(a[0], a[1]);
  if (!hit || !ve::truth(hit)) return ve::Ref::boolean(false);
  // sprite1.rect is read again, as the host reads it: the overlap call may have run any code.
  Pair at = unpack2(hit);
  ve::Ref x = ve::add(at.first, rect_corner(a[0], 0));
  return ve::list_of(x, ve::add(at.second, rect_corner(a[0], 1)));
}

// A list query made directly: pygame's collide_mask, which the query passes on, the sprite and
// the listed ones, and what was read of them.
struct ListQuery {
  ve::Ref collide;
  Seen sprite;
  std::vector<Seen> listed;
  Reads reads;
};

// A list query that pygame would run through pygame.sprite.<name>, `query`, where a temporary
// group would change nothing that shows: the module's functions and group are pygame's own and
// every listed sprite a plain member. Nothing runs.
bool direct_query(SpriteFunction& query, PyObject* name, PyObject* sprite, PyObject* list, ListQuery& q) {
  PyObject* module = pygame_module(NAME("sprite"));
  PyObject* collide = own_collide_mask(module);
  PyTypeObject* sprite_class = collide && query.in(module, name) ? group_sprite_class(module) : nullptr;
  if (!sprite_class || !plain_members(list, sprite_class, q.listed)) return false;
  q.collide = ve::Ref::borrow(collide);
  q.sprite.sprite = ve::Ref::borrow(sprite);
  return true;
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

// The query's reads after its group is made: its sprite.rect.colliderect, then collided(sprite,
// listed) for each listed sprite in group order; found(listed) for each that collides, until it
// returns true.
template <class Found>
void each_hit(ListQuery& q, Found found) {
  PyObject* rect = current(q.sprite, q.sprite.rect, NAME("rect"), true, q.reads);
  if (!rect_class.of(rect)) {
    ve::attr(rect, NAME("colliderect"));
    ++q.reads.era;
  }
  FirstPlaces places;
  for (size_t i = 0; i < q.listed.size(); ++i) {
    if (q.reads.era && !places.first(q.listed, i)) continue;
    if (ve::truth(collided(q.collide, q.sprite, q.listed[i], q.reads)) && found(q.listed[i].sprite.get())) return;
  }
}

ve::Ref sprite_collide_any(PyObject*, const ve::Args& a) {
  static SpriteFunction any{"spritecollideany"};
  ListQuery q;
  if (direct_query(any, NAME("spritecollideany"), a[0], a[1], q)) {
    ve::Ref first = ve::Ref::none();
    each_hit(q, [&](PyObject* s) { return first = ve::Ref::borrow(s), true; });
    return first;
  }
  return with_temporary_group(a[1], [&](PyObject* group) {
    ve::Ref query = pygame_part(NAME("sprite"), NAME("spritecollideany"));
    return ve::call(query, a[0], group, pygame_part(NAME("sprite"), NAME("collide_mask")));
  });
}

ve::Ref sprite_collide_all(PyObject*, const ve::Args& a) {
  static SpriteFunction all{"spritecollide"};
  ListQuery q;
  ve::Ref found = ve::Ref::own(PyList_New(0));  // made before the checks: it may start a collection
  if (direct_query(all, NAME("spritecollide"), a[0], a[1], q)) {
    each_hit(q, [&](PyObject* s) { return ve::append(found, s), false; });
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
      "Sprite_image",
      "A drawable sprite: one picture shown at one position in the window.\n\n"
      "The picture goes through the sprite's own line of image stages (source, resizer, flipper,\n"
      "rotator), and the sprite keeps the drawn picture in image, with its bounding rect and its mask.\n"
      "The position is the window point where the picture's anchor lies; the anchor is a point of the\n"
      "source picture, in its pixels, that stays on the position through every resize, mirror and turn.\n"
      "A move sets the position and places rect from it; setting an edge of rect (set_left_to and its\n"
      "kin) sets the position from the whole-pixel rect, on both axes.\n\n"
      "Angles are degrees counted clockwise on the screen, 0 up and 90 right; the angles a sprite\n"
      "reports are folded into (-180, 180]. Sizes are in pixels in the names with \"pix\" and in percent\n"
      "of the source picture's size in the names with \"proc\". Every change of the picture, the\n"
      "position or the visibility sets dirty to 1, so that the sprite manager draws the sprite again.",
      ve::tuple_of(base),
      {fn<sprite_init>("__init__", {"image", "x", "y", "visible=True", "posx=0", "posy=0", "base_angle=0"},
                       "Make a sprite that shows image with its anchor (posx, posy) on the window point (x, y).\n\n"
                       "posx and posy are in image's pixels, and the sprite keeps a copy of image. base_angle is\n"
                       "the direction the picture faces, in degrees clockwise, 0 up; the picture is not turned."),
       fn<update_sprite_data>("_update_sprite_data",
                              "Take up the last stage's picture with a new rect and mask, placed on the position.\n\n"
                              "The last image stage calls it after each of its runs."),
       fn<update_rect_from_pos>("_update_rect_from_pos",
                                "Place rect so that the anchor lies on the position, and mark the sprite changed."),
       fn<update_pos_from_rect>("_update_pos_from_rect",
                                "Set the position from rect and the anchor, and mark the sprite changed."),
       fn<keeping<kSource, change_image>>(
           "change_image", {"image", "apply_proc_size=True"},
           "Replace the source picture with a copy of image, keeping the anchor and the base angle.\n\n"
           "apply_proc_size true makes the percent size target apply to the new picture, false the pixel\n"
           "target; None keeps the target in force."),
       fn<keeping<kSource, change_pos_offset>>(
           "change_pos_offset", {"posx", "posy"},
           "Set the anchor to (posx, posy), in the source picture's pixels.\n\n"
           "The picture moves so that the new anchor lies on the position, which stays."),
       fn<keeping<kSource, change_base_angle>>(
           "change_base_angle", {"angle"},
           "Set the direction the source picture faces to angle, in degrees clockwise, 0 up.\n\n"
           "The picture is not turned: the start and final angles change."),
       fn<keeping<kSource, change_base_image>>(
           "change_base_image", {"image=None", "pos=None", "angle=None", "apply_proc_size=True"},
           "Replace the source picture, its anchor pos and its base angle together, each one not None.\n\n"
           "angle is in degrees clockwise, 0 up; apply_proc_size is as for change_image. A new picture is\n"
           "converted for the display, so the window must exist."),
       fn<update_size_pix_from_reality>("_update_size_pix_from_reality",
                                        "Set the pixel size target to the resized picture's size."),
       fn<update_size_proc_from_reality>(
           "_update_size_proc_from_reality",
           "Set the percent size target to the resized picture's size in percent of the source picture's.\n\n"
           "Raise ZeroDivisionError where the source picture has a side of 0."),
       fn<update_inactive_size_from_reality>(
           "_update_inactive_size_from_reality",
           "Set the size target that is not in force from the resized picture's size."),
       // position and visibility
       fn<get_sprite_pos>("get_sprite_pos",
                          "Return a copy of the position as [x, y]: the window point where the anchor lies."),
       fn<move_sprite_to>("move_sprite_to", {"x", "y"},
                          "Move the sprite so that its anchor lies on the window point (x, y); fractions are kept."),
       fn<move_sprite_by>("move_sprite_by", {"dx", "dy"}, "Move the sprite by dx and dy window pixels."),
       fn<get_sprite_rect>("get_sprite_rect", "Return a copy of the sprite's rect, as a pygame Rect."),
       fn<set_edge_to<0>>("set_left_to", {"left"},
                          "Move the sprite so that its rect's left edge is at left; the position follows rect."),
       fn<set_edge_to<1>>("set_right_to", {"right"},
                          "Move the sprite so that its rect's right edge is at right; the position follows rect."),
       fn<set_edge_to<2>>("set_top_to", {"top"},
                          "Move the sprite so that its rect's top edge is at top; the position follows rect."),
       fn<set_edge_to<3>>("set_bottom_to", {"bottom"},
                          "Move the sprite so that its rect's bottom edge is at bottom; the position follows rect."),
       fn<set_edge_to<4>>("set_centerx_to", {"centerx"},
                          "Move the sprite so that its rect's centre is at x = centerx; the position follows rect."),
       fn<set_edge_to<5>>("set_centery_to", {"centery"},
                          "Move the sprite so that its rect's centre is at y = centery; the position follows rect."),
       fn<get_visible>("get_visible", "Return the visibility flag as it was given."),
       fn<set_visible>("set_visible", {"visible"},
                       "Show the sprite where visible is true, else hide it; the flag is kept as given."),
       // sizes
       fn<measure<kOriginal, kWidth>>("get_original_width", "Return the source picture's width in pixels."),
       fn<measure<kOriginal, kHeight>>("get_original_height", "Return the source picture's height in pixels."),
       fn<measure<kOriginal, kBoth>>("get_original_size",
                                     "Return the source picture's size in pixels, as (width, height)."),
       fn<measure<kDrawn, kWidth>>("get_real_width",
                                   "Return the drawn picture's width in pixels: resized, mirrored and turned."),
       fn<measure<kDrawn, kHeight>>("get_real_height",
                                    "Return the drawn picture's height in pixels: resized, mirrored and turned."),
       fn<measure<kDrawn, kBoth>>("get_real_size", "Return the drawn picture's size in pixels, as (width, height)."),
       fn<measure<kResized, kWidth>>("get_width_pix",
                                     "Return the resized picture's width in pixels, before any mirror or turn."),
       fn<measure<kResized, kHeight>>("get_height_pix",
                                      "Return the resized picture's height in pixels, before any mirror or turn."),
       fn<measure<kResized, kBoth>>("get_size_pix",
                                    "Return the resized picture's size in pixels, as (width, height)."),
       fn<get_target<kPix, kWidth>>(
           "get_applied_width_pix",
           "Return the pixel size target's width: a number, or None for the source picture's width."),
       fn<get_target<kPix, kHeight>>(
           "get_applied_height_pix",
           "Return the pixel size target's height: a number, or None for the source picture's height."),
       fn<get_target<kPix, kBoth>>(
           "get_applied_size_pix",
           "Return the pixel size target [width, height] as stored, not a copy.\n\n"
           "An item None keeps the source picture's size on that axis."),
       fn<get_target<kProc, kWidth>>("get_width_proc",
                                     "Return the percent size target's width: a number, or None for 100."),
       fn<get_target<kProc, kHeight>>("get_height_proc",
                                      "Return the percent size target's height: a number, or None for 100."),
       fn<get_target<kProc, kBoth>>("get_size_proc",
                                    "Return the percent size target [width, height] as stored, not a copy.\n\n"
                                    "An item None counts as 100."),
       fn<keeping<kResizer, set_size<kPix>>>(
           "_set_size_pix", {"width", "height"},
           "Resize the sprite to the pixel target width x height; the percent target follows the result."),
       fn<keeping<kResizer, set_size<kProc>>>(
           "_set_size_proc", {"width", "height"},
           "Resize the sprite to the percent target width x height; the pixel target follows the result."),
       fn<keeping<kResizer, set_original_size>>("set_original_size",
                                                "Resize the sprite to the source picture's size, in pixels."),
       fn<keeping<kResizer, change_size<kPix>>>(
           "change_size_pix", {"width", "height"},
           "Resize the sprite to width x height pixels; None keeps the source picture's size on its axis."),
       fn<keeping<kResizer, change_one_axis<kPix, kWidth>>>(
           "change_width_pix", {"width"}, "Resize the sprite to width pixels wide, keeping the pixel target's height."),
       fn<keeping<kResizer, change_one_axis<kPix, kHeight>>>(
           "change_height_pix", {"height"},
           "Resize the sprite to height pixels high, keeping the pixel target's width."),
       fn<keeping<kResizer, change_pix_proportionally<kWidth>>>(
           "change_width_pix_proportionally", {"width", "from_modified=False"},
           "Resize the sprite to width pixels wide and the height in proportion.\n\n"
           "The proportion is the source picture's, or the resized picture's where from_modified is true;\n"
           "the height may be fractional."),
       fn<keeping<kResizer, change_pix_proportionally<kHeight>>>(
           "change_height_pix_proportionally", {"height", "from_modified=False"},
           "Resize the sprite to height pixels high and the width in proportion.\n\n"
           "The proportion is the source picture's, or the resized picture's where from_modified is true;\n"
           "the width may be fractional."),
       fn<keeping<kResizer, change_size<kProc>>>(
           "change_size_proc", {"width", "height"},
           "Resize the sprite to width x height percent of the source picture's size; None counts as 100."),
       fn<keeping<kResizer, change_one_axis<kProc, kWidth>>>(
           "change_width_proc", {"width"},
           "Resize the sprite to width percent of the source's width, keeping the percent target's height."),
       fn<keeping<kResizer, change_one_axis<kProc, kHeight>>>(
           "change_height_proc", {"height"},
           "Resize the sprite to height percent of the source's height, keeping the percent target's width."),
       fn<keeping<kResizer, change_size_by_proc>>(
           "change_size_by_proc", {"proc"},
           "Scale the sprite as drawn now by proc percent (200 doubles it), setting its percent target."),
       // angles, flips and movement
       fn<get_flip<kWidth>>("get_flipx_reverse", "Return whether the sprite is mirrored left to right."),
       fn<get_flip<kHeight>>("get_flipy_reverse", "Return whether the sprite is mirrored top to bottom."),
       fn<keeping<kFlipper, set_flip<kWidth>>>(
           "set_flipx_reverse", {"flipx"},
           "Mirror the sprite left to right where flipx is true, else undo that mirror.\n\n"
           "A change of the mirror also mirrors the angle modification: the final angle a becomes -a."),
       fn<keeping<kFlipper, set_flip<kHeight>>>(
           "set_flipy_reverse", {"flipy"},
           "Mirror the sprite top to bottom where flipy is true, else undo that mirror.\n\n"
           "A change of the mirror also mirrors the angle modification: the final angle a becomes 180 - a."),
       fn<get_start_angle>("get_start_angle",
                           "Return the direction the source picture faces (the base angle), in degrees.\n\n"
                           "Clockwise, 0 up, folded into (-180, 180]."),
       fn<keeping<kRotator, set_angle_modification>>(
           "set_angle_modification", {"angle"},
           "Set the sprite's own turn to angle degrees clockwise, from its start angle as mirrored."),
       fn<get_angle_modification>("get_angle_modification",
                                  "Return the sprite's own turn, in degrees clockwise, folded into (-180, 180]."),
       fn<get_final_angle>("get_final_angle",
                           "Return the direction the drawn picture faces, in degrees.\n\n"
                           "Clockwise, 0 up, folded into (-180, 180]: the start angle, mirrored, and the sprite's\n"
                           "own turn."),
       fn<calc_point_by_angle_and_distance>(
           "calc_point_by_angle_and_distance", {"angle", "distance"},
           "Return the point [x, y] at distance pixels from the position in the direction angle.\n\n"
           "angle is in degrees clockwise, 0 up. The distance is rounded to whole pixels, and x and y are\n"
           "cut toward zero to integers."),
       fn<calc_angle_by_point>(
           "calc_angle_by_point", {"point"},
           "Return the direction from the position to point, or None where point is the position.\n\n"
           "Degrees clockwise, 0 up, folded into (-180, 180]."),
       fn<calc_angle_modification_by_angle>(
           "calc_angle_modification_by_angle", {"angle_to_look_to"},
           "Return the angle modification that makes the final angle angle_to_look_to, not folded."),
       fn<move_sprite_at_angle>("move_sprite_at_angle", {"angle", "distance"},
                                "Move the sprite distance pixels in the direction angle (degrees clockwise, 0 up).\n\n"
                                "The new position is in whole pixels, as calc_point_by_angle_and_distance gives it."),
       fn<move_sprite_to_angle>("move_sprite_to_angle", {"distance"},
                                "Move the sprite distance pixels the way its drawn picture faces (its final angle)."),
       fn<move_sprite_to_point>("move_sprite_to_point", {"point", "distance"},
                                "Move the sprite distance pixels toward point; where point is the position, stay.\n\n"
                                "The whole distance is moved, past point where it is nearer."),
       fn<rotate_to_angle>("rotate_to_angle", {"angle_to_look_to"},
                           "Turn the sprite so that it faces angle_to_look_to (degrees clockwise, 0 up)."),
       fn<rotate_to_point>("rotate_to_point", {"point"},
                           "Turn the sprite so that it faces point; where point is the position, do nothing."),
       // point tests
       fn<collide_point_rect>("collide_point_rect", {"x", "y"},
                              "Return whether the window point (x, y) lies in the sprite's rect.\n\n"
                              "The left and top edges are inside, the right and bottom ones outside."),
       fn<collide_point_mask>("collide_point_mask", {"x", "y"},
                              "Return True where the window point (x, y) lies on a solid pixel of the sprite's mask.")},
      {fn<normalize_angle>("normalize_angle", {"angle"},
                           "Return angle folded into (-180, 180], an int for an int (180 and -180 give 180).\n\n"
                           "A static method: call it on the class or on a sprite.")});
}

void add_sprite_manager(const ve::Module& module) {
  using ve::fn;
  module.add_class(
      "Sprite_manager",
      "The drawing list of one window: draws its sprites over a background and collides sprites.\n\n"
      "Sprites are drawn in the order added, each over those before it; a frame's draw redraws only\n"
      "the sprites marked changed. The collisions test any sprites, added here or not, shown or hidden.",
      nullptr,
      {fn<manager_init>("__init__", {"window", "bkg"},
                        "Make an empty drawing list for the surface window, erased with the surface bkg."),
       fn<set_background>("_set_background", {"bkg"},
                          "Erase with the surface bkg from now on, and repaint the whole window at the next draw.\n\n"
                          "Where bkg is the background held already, do nothing."),
       fn<update_sprites>("update_sprites", "Draw the changed sprites into the window over the background."),
       fn<add_image_sprite>("add_image_sprite", {"sprite"},
                            "Add sprite to the drawing list, over the sprites added before; a sprite is held once."),
       fn<remove_image_sprite>("remove_image_sprite", {"sprite"},
                               "Remove sprite from the drawing list; a sprite not in it is left alone."),
       fn<sprites_collide>("sprites_collide", {"sprite1", "sprite2"},
                           "Return the window point [x, y] of a pixel solid in both sprites' masks, or False."),
       fn<sprite_collide_any>("sprite_collide_any", {"sprite", "sprite_list"},
                              "Return the first sprite of sprite_list whose mask overlaps sprite's, or None.\n\n"
                              "sprite itself is not skipped where it is listed."),
       fn<sprite_collide_all>("sprite_collide_all", {"sprite", "sprite_list"},
                              "Return a new list of the sprites of sprite_list whose masks overlap sprite's.\n\n"
                              "Each sprite comes once, in list order; sprite itself is not skipped.")});
  ve::retain(engine_sprite_type, ve::attr(module.get(), "Sprite_image"));  // what the collisions take for plain
}

}  // namespace

namespace velk::sprite {

void keep(ve::Kept& kept, PyObject* sprite) { keep_line<kSource>(kept, sprite); }

}  // namespace velk::sprite

VE_MODULE(sprite,
          "The drawable sprite, with its own line of image stages, and the sprite manager that draws a\n"
          "window's sprites and collides them.") {
  this_module.replace(module.get());  // its classes outlive it
  module.set("pygame", ve::import("pygame"));
  ve::Ref pygame_sprite = ve::import("pygame.sprite");
  ve::Ref image_modifier = ve::sibling("image_modifier");
  module.set("image_modifier", image_modifier);
  module.set("math_utils", ve::retain(math_utils, ve::sibling("math_utils")));
  make_numbers();
  ve::Ref stage_base = ve::attr(image_modifier, "ImageModifier");
  ve::retain(own_get_modified_pos, kept_lookup(stage_base, NAME("get_modified_pos")));
  ve::retain(own_get_modified_angle, kept_lookup(stage_base, NAME("get_modified_angle")));
  add_sprite_image(module, ve::attr(pygame_sprite, "DirtySprite"));
  add_sprite_manager(module);
}
