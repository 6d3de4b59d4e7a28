// Module image_modifier: chains of image stages. Each stage caches [image, pos, angle] and
// hands the change on through its callback, which a follower replaces by its own update.
#include "image_modifier.hpp"
#include "image_utils.hpp"
#include "math_utils.hpp"

#include <cmath>
#include <vector>

namespace {

using velk::image_modifier::Stage;

// The module whose globals `global()` reads at every call; module init points it at the module
// being made, so replacing `pygame`, `math_utils` or a class there is seen by the next run.
ve::KeptModule this_module;
// The stage classes as made, for the identity checks of the runs nobody can see; the module's
// own code reads its classes and modules as globals, at call time.
PyObject* ImageModifier;
// Set by `ve::retain` in `add_stage_classes`; `Stage::take` compares a stage's exact type against
// these, and `keep_as_made` copies their dicts.
PyObject* ImageSource;
PyObject* ImageResizer;
PyObject* ImageFlipper;
PyObject* ImageRotator;

// Read at call time, not cached, so a name rebound in the module after import is the one used.
ve::Ref global(PyObject* name) { return this_module.global(name); }

// A new int, or the error raised through `ve::fail` when it cannot be made; callers keep the
// result in function statics for the life of the process.
PyObject* const_int(long v) {
  PyObject* o = PyLong_FromLong(v);
  if (!o) ve::fail();
  return o;
}
// Each constant is made on the first call and then shared by every later call.
PyObject* zero() {
  static PyObject* const v = const_int(0);
  return v;
}
PyObject* one() {
  static PyObject* const v = const_int(1);
  return v;
}
PyObject* minus_one() {
  static PyObject* const v = const_int(-1);
  return v;
}
PyObject* hundred() {
  static PyObject* const v = const_int(100);
  return v;
}

// Valid for i of 0, 1 or 2 only; these are the keys under which `at` and `store_item` index the
// three-item [image, pos, angle] values.
PyObject* index_key(int i) {
  static PyObject* const keys[] = {zero(), one(), const_int(2)};
  return keys[i];
}
// o[i] as the host indexes: lists, tuples and mappings with integer keys alike.
ve::Ref at(PyObject* o, int i) { return ve::getitem(o, index_key(i)); }

// A missing optional argument comes in as a null pointer and counts as None here.
bool is_none(PyObject* o) { return o == nullptr || o == Py_None; }
ve::Ref data_of(PyObject* self) { return ve::attr(self, NAME("_modification_data")); }
ve::Ref setting(PyObject* self, PyObject* key) { return ve::getitem(data_of(self), key); }
ve::Ref new_list(PyObject* seq) { return ve::Ref::own(PySequence_List(seq)); }
ve::Ref surface_copy(PyObject* image) { return ve::call_method(image, NAME("copy")); }
// Looks up `pygame.transform.<name>` through the module global on every call, so a function
// installed there later is the one called.
ve::Ref transform(PyObject* name) { return ve::attr(ve::attr(global(NAME("pygame")), NAME("transform")), name); }
// `update` is looked up on the object, so an override in a subclass or on the instance runs in its
// place.
ve::Ref run(PyObject* self) { return ve::call_method(self, NAME("update")); }

// The centre of a picture in whole pixels, as its rect's center gives it.
struct Centre {
  ve::Ref x, y;
};
// C++ division truncates towards zero; subtracting one for a negative odd value gives the floor,
// e.g. v = -3 gives -3 / 2 = -1, then -1 - 1 = -2, as -3 // 2 does; v = 7 gives 3.
ve::Ref half(PyObject* image, PyObject* getter) {
  long long v = ve::as_longlong(ve::call_method(image, getter));
  return ve::integer(v / 2 - (v < 0 && v % 2 != 0));  // floor division, as // does
}
// A 101 by 50 picture has the centre (50, 25), the same as its `get_rect().center`.
Centre centre_of(PyObject* image) { return {half(image, NAME("get_width")), half(image, NAME("get_height"))}; }

// Every stage constructor: the base constructor by its class name, then the settings made
// (so an argument that fails there fails after the linking), then one run.
template <class Settings>
void start(PyObject* self, PyObject* input, PyObject* callback, Settings settings) {
  // The base `__init__` is read from the module global, so it links self to input and takes over
  // the input's callback before any setting exists.
  ve::call(ve::attr(global(NAME("ImageModifier")), NAME("__init__")), self, input, callback);
  ve::set_attr(self, NAME("_modification_data"), settings());
  // One run right after building fills the cache, so `get_modified_*` and any follower see a
  // result straight away.
  run(self);
}

// [a copy of item(0), a new list made from item(1), item(2)], worked out first to last.
template <class Item>
ve::Ref copied_result(Item item) {
  // Three separate statements because C++ leaves the order of function arguments unspecified; here
  // the copy is made before the list and the list before item(2).
  ve::Ref copy = surface_copy(item(0));
  ve::Ref anchor = new_list(item(1));
  return ve::list_of(copy, anchor, item(2));
}

// ---- ImageModifier

ve::Ref base_init(PyObject* self, const ve::Args& a) {
  // `a[0]` is the input stage (None for a source) and `a[1]` the callback kept until a follower
  // replaces it.
  ve::set_attr(self, NAME("_orig_image_modifier"), a[0]);
  ve::set_attr(self, NAME("_callback"), a[1]);
  // All four start as None, so the getters give None until the first run and the settings are set
  // only after the linking.
  for (PyObject* field : {NAME("_modification_data"), NAME("_changed_image"), NAME("_changed_pos"),
                          NAME("_changed_angle")})
    ve::set_attr(self, field, Py_None);
  // The input's callback becomes this stage's bound `update`, replacing whatever it had, so an
  // input feeds one follower only: a second stage built on it takes the callback over.
  if (a[0] != Py_None) ve::call_method(a[0], NAME("change_callback"), ve::attr(self, NAME("update")));
  return ve::Ref::none();
}

// The input's last cached result is read, not rerun; a stage with no input passes None for all
// three, which `source_modify` ignores.
ve::Ref update(PyObject* self, const ve::Args&) {
  ve::Ref input = ve::attr(self, NAME("_orig_image_modifier"));
  ve::Ref image = ve::Ref::none(), pos = ve::Ref::none(), angle = ve::Ref::none();
  if (input.get() != Py_None) {
    image = ve::call_method(input, NAME("get_modified_image"));
    pos = ve::call_method(input, NAME("get_modified_pos"));
    angle = ve::call_method(input, NAME("get_modified_angle"));
  }
  // Taken from the type, not the instance, so an instance attribute cannot shadow it; it is called
  // as a plain function with [image, pos, angle, settings] and gets no stage.
  ve::Ref modify = ve::attr(reinterpret_cast<PyObject*>(Py_TYPE(self)), NAME("_modify"));
  ve::Ref result = ve::call(modify, image, pos, angle, data_of(self));
  // All three items first, so a malformed result leaves the earlier cache whole.
  ve::Ref new_image = at(result, 0), new_pos = at(result, 1), new_angle = at(result, 2);
  ve::set_attr(self, NAME("_changed_image"), new_image);
  ve::set_attr(self, NAME("_changed_pos"), new_pos);
  ve::set_attr(self, NAME("_changed_angle"), new_angle);
  ve::Ref callback = ve::attr(self, NAME("_callback"));
  // The callback gets no arguments; for a stage with a follower it is that follower's `update`, so
  // one run goes on down the line, while None or any other non-callable ends it.
  if (ve::callable(callback)) ve::call(callback);
  return ve::Ref::none();
}

// Only stores the callback; no run happens, so the new callback is first called after the next
// run.
ve::Ref change_callback(PyObject* self, const ve::Args& a) {
  ve::set_attr(self, NAME("_callback"), a[0]);
  return ve::Ref::none();
}

// Any k but 0 or 1 gives the angle field.
PyObject* cache_field(int k) {
  switch (k) {
    case 0: return NAME("_changed_image");
    case 1: return NAME("_changed_pos");
    default: return NAME("_changed_angle");
  }
}
// Returns the cached object itself, so a caller that changes the returned pos list changes the
// cache.
template <int K>
ve::Ref get_cached(PyObject* self, const ve::Args&) {
  return ve::attr(self, cache_field(K));
}

// `a[3]`, the settings, is not read; the copy of the image and the new pos list keep the cache
// apart from the input's cache, while the angle is passed as given.
ve::Ref base_modify(PyObject*, const ve::Args& a) {
  return copied_result([&](int i) { return ve::Ref::borrow(a[i]); });
}

// ---- ImageSource: settings are the list [image, pos, angle]

ve::Ref source_init(PyObject* self, const ve::Args& a) {
  // A source has no input and no callback. Its settings already hold copies of image and pos, and
  // `source_modify` copies them again on every run, so changing the cached result never reaches
  // the stored settings.
  start(self, Py_None, Py_None, [&] { return copied_result([&](int i) { return ve::Ref::borrow(a[i]); }); });
  return ve::Ref::none();
}

// self._modification_data[i] = value, with the value worked out before.
void store_item(PyObject* self, int i, PyObject* value) { ve::setitem(data_of(self), index_key(i), value); }

// Each setter stores first and then runs, so the whole line below the source is rebuilt once per
// call.
ve::Ref source_change_image(PyObject* self, const ve::Args& a) {
  store_item(self, 0, surface_copy(a[0]));
  return run(self);
}

ve::Ref source_change_pos(PyObject* self, const ve::Args& a) {
  store_item(self, 1, new_list(a[0]));
  return run(self);
}

// The angle is kept as given, not copied or converted.
ve::Ref source_change_angle(PyObject* self, const ve::Args& a) {
  store_item(self, 2, a[0]);
  return run(self);
}

// Each argument that is None or missing keeps its stored item, and the run happens even when all
// three are None; e.g. `change_all(pos=(3, 4))` replaces only item 1 with [3, 4]. The image is
// converted by `convert_alpha` before it is copied.
ve::Ref source_change_all(PyObject* self, const ve::Args& a) {
  if (!is_none(a[0])) store_item(self, 0, surface_copy(ve::call_method(a[0], NAME("convert_alpha"))));
  if (!is_none(a[1])) store_item(self, 1, new_list(a[1]));
  if (!is_none(a[2])) store_item(self, 2, a[2]);
  return run(self);
}

// Both return the stored item itself, not a copy.
ve::Ref source_get_angle(PyObject* self, const ve::Args&) { return at(data_of(self), 2); }
ve::Ref source_get_pos(PyObject* self, const ve::Args&) { return at(data_of(self), 1); }

// The input values `a[0]` to `a[2]` are ignored; the result comes from the settings list in
// `a[3]`, its picture copied and its anchor made a new list.
ve::Ref source_modify(PyObject*, const ve::Args& a) {
  return copied_result([&](int i) { return at(a[3], i); });
}

// ---- ImageResizer: settings {size_pix, size_proc, priority_pix}

ve::Ref resizer_settings(PyObject* size_pix, PyObject* size_proc, bool priority_pix) {
  ve::Ref d = ve::Ref::own(PyDict_New());
  ve::setitem(d, NAME("size_pix"), size_pix);
  ve::setitem(d, NAME("size_proc"), size_proc);
  ve::setitem(d, NAME("priority_pix"), ve::Ref::boolean(priority_pix));
  return d;
}

// Arguments are input, callback, width, height and the optional `size_in_proc`, which may be
// absent (a null pointer). The target is stored as given, without the clamping the setters apply.
// E.g. `ImageResizer(src, cb, 50, None, True)` stores `size_pix` [None, None], `size_proc` [50,
// None] and `priority_pix` False.
ve::Ref resizer_init(PyObject* self, const ve::Args& a) {
  start(self, a[0], a[1], [&] {
    ve::Ref target = ve::list_of(a[2], a[3]), unset = ve::list_of(Py_None, Py_None);
    bool in_proc = a[4] && ve::truth(a[4]);
    return in_proc ? resizer_settings(unset, target, false) : resizer_settings(target, unset, true);
  });
  return ve::Ref::none();
}

// Stores a new target pair and runs only when that target is the one applied.
ve::Ref store_target(PyObject* self, PyObject* key, PyObject* w, PyObject* h, bool applies_in_pix) {
  ve::Ref data = data_of(self);
  ve::setitem(data, key, ve::list_of(w, h));
  if (ve::truth(ve::getitem(data, NAME("priority_pix"))) == applies_in_pix) run(self);
  return ve::Ref::none();
}

// None passes through; any value below 1 becomes 1, e.g. 0 or 0.5 gives 1 and 5 stays 5. The
// comparison is Python's, so a value that cannot be compared with 1 raises.
PyObject* at_least_one(PyObject* v) { return !is_none(v) && ve::compare(v, one(), Py_LT) ? one() : v; }

ve::Ref resizer_change_size_pix(PyObject* self, const ve::Args& a) {
  // Missing arguments are read as None, which keeps the input's size on that axis.
  PyObject* w = at_least_one(a.get(0, Py_None));
  PyObject* h = at_least_one(a.get(1, Py_None));
  return store_target(self, NAME("size_pix"), w, h, true);
}

// None gives 100 and values below 0 give 0, e.g. -5 gives 0 and 250 stays 250.
PyObject* percent(PyObject* v) {
  if (is_none(v)) return hundred();
  return ve::compare(v, zero(), Py_LT) ? zero() : v;
}

ve::Ref resizer_change_size_proc(PyObject* self, const ve::Args& a) {
  PyObject* w = percent(a[0]);
  PyObject* h = percent(a[1]);
  return store_target(self, NAME("size_proc"), w, h, false);
}

// Stores a bool, whatever kind of value the caller's truth came from.
void set_priority(PyObject* self, bool in_pix) {
  ve::setitem(data_of(self), NAME("priority_pix"), ve::Ref::boolean(in_pix));
}

// Always runs, even when the priority does not change.
ve::Ref resizer_change_size_priority(PyObject* self, const ve::Args& a) {
  set_priority(self, ve::truth(a[0]));
  return run(self);
}

// K 0, 1 and 2 read `size_pix`, `size_proc` and `priority_pix`; the stored list or bool itself is
// returned.
template <int K>
ve::Ref resizer_get(PyObject* self, const ve::Args&) {
  return setting(self, K == 0 ? NAME("size_pix") : K == 1 ? NAME("size_proc") : NAME("priority_pix"));
}

// In pixels a None item keeps the original side; in percent a None item counts as 100. E.g.
// percent target [50, None] on a 200 by 80 picture gives 50 / 100 * 200 = 100.0 and 100 / 100 * 80
// = 80.0, floats that `resizer_modify` truncates.
ve::Ref final_axis(PyObject* target, int i, PyObject* orig_size, bool in_pix) {
  ve::Ref t = at(target, i);
  if (in_pix) return t.get() == Py_None ? at(orig_size, i) : std::move(t);
  PyObject* p = t.get() == Py_None ? hundred() : t.get();
  ve::Ref part = ve::truediv(p, hundred());  // quotient first: 29 % of 100 is 28.99...
  return ve::mul(part, at(orig_size, i));
}

// `a[0]` is the settings dict and `a[1]` the original [width, height]; only the target of the
// current mode is read.
ve::Ref resizer_get_final_size(PyObject*, const ve::Args& a) {
  bool in_pix = ve::truth(ve::getitem(a[0], NAME("priority_pix")));
  ve::Ref target = ve::getitem(a[0], in_pix ? NAME("size_pix") : NAME("size_proc"));
  ve::Ref w = final_axis(target, 0, a[1], in_pix);
  ve::Ref h = final_axis(target, 1, a[1], in_pix);
  return ve::list_of(w, h);
}

// The final size comes through the module's `ImageResizer._get_final_size`, so a replacement there
// changes what every resizer computes.
ve::Ref resizer_modify(PyObject*, const ve::Args& a) {
  ve::Ref size = ve::call_method(a[0], NAME("get_size"));
  ve::Ref w = at(size, 0), h = at(size, 1);
  ve::Ref final_size = ve::call_method(global(NAME("ImageResizer")), NAME("_get_final_size"), a[3], ve::list_of(w, h));
  ve::Ref to_w = at(final_size, 0), to_h = at(final_size, 1);
  // The anchor scales by the untruncated ratios. E.g. 200 by 100 to 100 by 50 gives 0.5 on both
  // axes; the anchor [30, 41] becomes [15.0, 20.5], truncated to [15, 20].
  ve::Ref scale_x = ve::truediv(to_w, w), scale_y = ve::truediv(to_h, h);
  ve::Ref scale = transform(NAME("scale"));
  // The picture is scaled to the truncated size, e.g. 99.9 pixels becomes 99.
  ve::Ref int_w = ve::to_int(to_w), int_h = ve::to_int(to_h);
  ve::Ref image = ve::call(scale, a[0], ve::list_of(int_w, int_h));
  ve::Ref x = ve::to_int(ve::mul(at(a[1], 0), scale_x));
  ve::Ref y = ve::to_int(ve::mul(at(a[1], 1), scale_y));
  // The angle passes unchanged.
  return ve::list_of(image, ve::list_of(x, y), a[2]);
}

// Builds settings in pixel mode from width_to and height_to without clamping; the percent target
// [0, 0] is stored only to fill the dict and is never read. The call goes through the module's
// `ImageResizer._modify`.
ve::Ref resizer_modify_once(PyObject*, const ve::Args& a) {
  ve::Method modify(global(NAME("ImageResizer")), NAME("_modify"));
  return modify(a[0], a[1], a[2], resizer_settings(ve::list_of(a[3], a[4]), ve::list_of(zero(), zero()), true));
}

// ---- ImageRotator: settings are the angle

ve::Ref rotator_init(PyObject* self, const ve::Args& a) {
  // The first run turns by 0, so the result's angle equals the input's.
  start(self, a[0], a[1], [] { return ve::Ref::borrow(zero()); });
  return ve::Ref::none();
}

// Replaces the stored angle; it is not added to the previous one.
ve::Ref rotator_change_angle(PyObject* self, const ve::Args& a) {
  ve::set_attr(self, NAME("_modification_data"), a[0]);
  return run(self);
}

// Each true flag negates once, so both true leave the angle as it was: 30 with only flipx gives
// -30, with both gives 30.
ve::Ref rotator_reflect_flip_once(PyObject* self, const ve::Args& a) {
  ve::Ref angle = data_of(self);
  if (ve::truth(a[0])) angle = ve::neg(angle);
  if (ve::truth(a[1])) angle = ve::neg(angle);
  ve::set_attr(self, NAME("_modification_data"), angle);
  return run(self);
}

ve::Ref rotator_get_angle(PyObject* self, const ve::Args&) { return data_of(self); }

// `a[3]` is the turn in degrees. The new anchor is the turned picture's centre, plus the anchor's
// offset from the old centre, plus the shift that `math_utils.get_point_on_circle` gives for the
// old centre, the anchor and the turn.
ve::Ref rotator_modify(PyObject*, const ve::Args& a) {
  PyObject *image = a[0], *pos = a[1], *angle = a[3];
  Centre c = centre_of(image);
  ve::Ref dx0 = ve::sub(at(pos, 0), c.x), dy0 = ve::sub(at(pos, 1), c.y);
  ve::Ref circle = ve::attr(global(NAME("math_utils")), NAME("get_point_on_circle"));
  // Fresh lists are passed, so the called function cannot change the cached pos it came from.
  ve::Ref centre_copy = ve::list_of(c.x, c.y), pos_copy = new_list(pos);
  ve::Ref shift = ve::call(circle, centre_copy, pos_copy, angle);
  ve::Ref dx = at(shift, 0), dy = at(shift, 1);
  // The turned picture may be larger than the input, so its centre is measured again from the
  // turned picture itself.
  ve::Ref turned = ve::call(transform(NAME("rotate")), image, angle);
  Centre r = centre_of(turned);
  ve::Ref x = ve::add(ve::add(r.x, dx0), dx);
  ve::Ref y = ve::add(ve::add(r.y, dy0), dy);
  // The stage's turn is added to the input's angle; it is not normalised.
  ve::Ref res_angle = ve::add(a[2], angle);
  return ve::list_of(turned, ve::list_of(x, y), res_angle);
}

// ---- ImageFlipper: settings {flipx, flipy, reverse_angle_x, reverse_angle_y}

ve::Ref flipper_settings(const ve::Args& a, int first) {
  ve::Ref d = ve::Ref::own(PyDict_New());
  ve::setitem(d, NAME("flipx"), a.get(first, Py_False));
  ve::setitem(d, NAME("flipy"), a.get(first + 1, Py_False));
  ve::setitem(d, NAME("reverse_angle_x"), a.get(first + 2, Py_False));
  ve::setitem(d, NAME("reverse_angle_y"), a.get(first + 3, Py_False));
  return d;
}

ve::Ref flipper_init(PyObject* self, const ve::Args& a) {
  start(self, a[0], a[1], [&] { return flipper_settings(a, 2); });
  return ve::Ref::none();
}

ve::Ref flipper_set_flips(PyObject* self, const ve::Args& a) {
  ve::set_attr(self, NAME("_modification_data"), flipper_settings(a, 0));
  return run(self);
}

// A reverse flag that is not passed becomes False, so `set_flipx(True)` also clears
// `reverse_angle_x`.
ve::Ref set_flip_pair(PyObject* self, const ve::Args& a, PyObject* flip_key, PyObject* reverse_key) {
  ve::Ref data = data_of(self);
  ve::setitem(data, flip_key, a[0]);
  ve::setitem(data, reverse_key, a.get(1, Py_False));
  return run(self);
}

ve::Ref flipper_set_flipx(PyObject* self, const ve::Args& a) {
  return set_flip_pair(self, a, NAME("flipx"), NAME("reverse_angle_x"));
}
ve::Ref flipper_set_flipy(PyObject* self, const ve::Args& a) {
  return set_flip_pair(self, a, NAME("flipy"), NAME("reverse_angle_y"));
}

// The order 0 to 3 is also the order of `flag[]` in `flipper_modify` and of the K values of
// `flipper_get`.
PyObject* flag_key(int k) {
  switch (k) {
    case 0: return NAME("flipx");
    case 1: return NAME("flipy");
    case 2: return NAME("reverse_angle_x");
    default: return NAME("reverse_angle_y");
  }
}
template <int K>
ve::Ref flipper_get(PyObject* self, const ve::Args&) {
  return setting(self, flag_key(K));
}

// pygame's own transform.flip, which crashes, as pygame's masks do, on a picture whose pixel
// data reaches 2 GiB.
ve::CFunction own_flip{"transform", "flip"};

// Flags are read from `a[3]`, the settings dict; a missing key raises before anything is drawn.
ve::Ref flipper_modify(PyObject*, const ve::Args& a) {
  PyObject *image = a[0], *pos = a[1];
  ve::Ref flag[4];
  for (int k = 0; k < 4; ++k) flag[k] = ve::getitem(a[3], flag_key(k));
  Centre c = centre_of(image);
  // The anchor's offset from the centre is negated on each mirrored axis. E.g. width 100, anchor x
  // 30: c.x is 50 and dx0 is -20; the flip keeps width 100, so x becomes 50 + 20 = 70.
  ve::Ref dx0 = ve::sub(at(pos, 0), c.x), dy0 = ve::sub(at(pos, 1), c.y);
  // The flags are stored as given and mean their truth value; pygame wants that value.
  bool flipx = ve::truth(flag[0]), flipy = ve::truth(flag[1]);
  ve::Ref flip = transform(NAME("flip"));
  // The size check runs only when `transform.flip` is pygame's own function; a function installed
  // in its place gets the picture unchecked.
  if (own_flip.is(flip)) velk::image_utils::refuse_oversized(image, "to flip");
  ve::Ref flipped = ve::call(flip, image, ve::Ref::boolean(flipx), ve::Ref::boolean(flipy));
  Centre r = centre_of(flipped);
  ve::Ref x = ve::add(r.x, ve::mul(flipx ? minus_one() : one(), dx0));
  ve::Ref y = ve::add(r.y, ve::mul(flipy ? minus_one() : one(), dy0));
  ve::Ref angle = ve::Ref::borrow(a[2]);
  // An angle flag counts only with its mirror, and is not even tested without it.
  if (flipx && ve::truth(flag[2])) angle = ve::neg(angle);
  // With both mirrors and both flags, 30 becomes -30 and then 180 - (-30) = 210; with only the
  // top-bottom pair, 30 becomes 150.
  if (flipy && ve::truth(flag[3])) {
    static PyObject* const half_turn = const_int(180);
    angle = ve::sub(half_turn, angle);
  }
  return ve::list_of(flipped, ve::list_of(x, y), angle);
}

// ---- ImageColorRemover: settings {"color", "threshold"}

ve::Ref remover_settings(PyObject* color, PyObject* threshold) {
  ve::Ref d = ve::Ref::own(PyDict_New());
  ve::setitem(d, NAME("color"), color);
  ve::setitem(d, NAME("threshold"), threshold);
  return d;
}

ve::Ref remover_init(PyObject* self, const ve::Args& a) {
  start(self, a[0], a[1], [&] { return remover_settings(a[2], a[3]); });
  return ve::Ref::none();
}

// The colour that removed pixels take: clear black with per-pixel alpha, else an unused colour key.
ve::Ref transparent_colour(PyObject* orig, PyObject* result) {
  ve::Ref flags = ve::call_method(orig, NAME("get_flags"));
  ve::Ref alpha = ve::Ref::own(PyNumber_And(flags, ve::attr(global(NAME("pygame")), NAME("SRCALPHA"))));
  if (ve::truth(alpha)) return ve::list_of(zero(), zero(), zero(), zero());
  ve::Ref colour = ve::call(ve::attr(global(NAME("image_utils")), NAME("get_not_used_color")), orig);
  ve::call_method(result, NAME("set_colorkey"), colour);
  return colour;
}

// Before pygame 2 the input passes through unchanged: the same picture object, not a copy.
ve::Ref remover_modify(PyObject*, const ve::Args& a) {
  PyObject *orig = a[0], *data = a[3];
  ve::Ref pygame = global(NAME("pygame"));
  ve::Ref major = ve::attr(ve::attr(ve::attr(pygame, NAME("version")), NAME("vernum")), NAME("major"));
  static PyObject* const two = const_int(2);  // pygame 2 brought the mask calls used below
  if (ve::compare(major, two, Py_LT)) return ve::list_of(orig, a[1], a[2]);
  ve::Ref color = ve::getitem(data, NAME("color")), threshold = ve::getitem(data, NAME("threshold"));
  ve::Ref from_threshold = ve::attr(ve::attr(pygame, NAME("mask")), NAME("from_threshold"));
  // The same threshold is used for red, green and blue.
  ve::Ref thresholds = ve::list_of(threshold, threshold, threshold);
  // The pixels to remove by their colours as the picture gives them back, on every depth.
  velk::image_utils::ThresholdInput asked = velk::image_utils::threshold_input(from_threshold, orig, color);
  ve::Ref mask = ve::call(from_threshold, asked.surface, asked.colour, thresholds);
  // After the inversion the set bits mark the pixels to keep.
  ve::call_method(mask, NAME("invert"));
  ve::Ref result = surface_copy(orig);
  // The fill makes every pixel transparent first; `to_surface` then copies only the set, kept
  // pixels from orig, since unsetcolor None leaves unset pixels as filled.
  ve::call_method(result, NAME("fill"), transparent_colour(orig, result));
  ve::call_method(mask, NAME("to_surface"), result, orig, Py_None, Py_None, Py_None);
  return ve::list_of(result, a[1], a[2]);
}

// Goes through the module's `ImageColorRemover._modify`, looked up on each call, since that class
// is not kept in a C pointer.
ve::Ref remover_modify_once(PyObject*, const ve::Args& a) {
  ve::Method modify(global(NAME("ImageColorRemover")), NAME("_modify"));
  return modify(a[0], a[1], a[2], remover_settings(a[3], a[4]));
}

// ---- runs that nobody can see
//
// A run of a sprite's resizer, flipper and rotator may be left out where another follows that
// overwrites all it leaves: only while every function the run calls is the engine's own or
// pygame's own (no replacement misses a call), the stages are as the engine makes them
// (no property, hook or shadowing entry sees a field), and every value the run works on is a
// plain number within bounds (it cannot fail where the other run would not).

// The engine's own objects that the run reaches through this module's globals, as made.
struct Original {
  // Both pointers own a reference, which `release` gives back.
  PyObject* name;
  PyObject* value;

  void release() const {
    Py_DECREF(name);
    Py_DECREF(value);
  }
};
// Filled by `keep_originals`; `originals_in_place` checks each entry against the module's current
// globals.
std::vector<Original> originals;
// Points at the value of the `math_utils` entry in `originals`, so it lives as long as that entry
// does.
PyObject* math_utils_as_imported;  // held by its entry in originals

// A module run again (taken out of sys.modules and imported anew) keeps what its own run
// found, in place of what the earlier run kept.
void keep_originals() {
  // Names are interned, and their values are read from the module's attributes once init has set
  // them all.
  ve::NextTable<Original> found;
  auto keep = [&found](const char* name) {
    ve::Ref key = ve::Ref::own(ve::intern(name));
    ve::Ref value = ve::attr(this_module.get(), key);
    return found.add({key.release(), value.release()}).value;
  };
  PyObject* math_utils = keep("math_utils");
  keep("ImageResizer");
  // `math_utils_as_imported` is set only after the new table is in place, so it points into the
  // table `originals` now holds.
  found.replace(originals);
  math_utils_as_imported = math_utils;
}

// pygame.transform's scale, flip and rotate as the run finds them are pygame's own, through
// whatever plain modules the globals lead to: a replacement installed at any time is called.
bool transforms_own() {
  // Each of scale, flip and rotate must be pygame's own function; one replaced is enough to give
  // false.
  static ve::CFunction scale{"transform", "scale"}, rotate{"transform", "rotate"};
  PyObject* transform = ve::module_entry_id(ve::module_entry_id(this_module.get(), NAME("pygame")), NAME("transform"));
  return ve::module_has(transform, NAME("scale"), scale) && ve::module_has(transform, NAME("flip"), own_flip) &&
         ve::module_has(transform, NAME("rotate"), rotate);
}

// Each kept global must still be the same object in the module; then the transforms, and
// `math_utils`'s point-on-circle function, must be the original ones.
bool originals_in_place() {
  for (const Original& o : originals) {
    if (!ve::module_has(this_module.get(), o.name, o.value)) return false;
  }
  // point_on_circle_own: the rotator's turn of its anchor
  return transforms_own() && velk_math::point_on_circle_own(math_utils_as_imported);
}

// A stage class is as made while its dict and its base's hold what they held at import.
struct Made {
  // Not owned: the class is kept alive through `ve::retain`.
  PyObject* cls;
  PyObject* dict;  // a copy of the class's dict at import: str keys only

  void release() const { Py_DECREF(dict); }
};
// Filled by `keep_as_made` in the order of its loop, which puts ImageModifier at index 0.
std::vector<Made> made;  // ImageModifier first

// Equal sizes together with every current key found, with the very same object, in the copy means
// no entry was added, removed or rebound. E.g. setting a new class attribute changes the size;
// reassigning `update` changes the object found.
bool dict_as_made(const Made& m) {
  PyObject* dict = reinterpret_cast<PyTypeObject*>(m.cls)->tp_dict;
  if (PyDict_GET_SIZE(dict) != PyDict_GET_SIZE(m.dict)) return false;
  Py_ssize_t place = 0;
  PyObject *key, *value;
  while (PyDict_Next(dict, &place, &key, &value))  // str keys in both dicts: nothing runs
    if (!PyUnicode_CheckExact(key) || ve::dict_item(m.dict, key) != value) return false;
  return true;
}

// The lambda requires the base's and the class's dicts as made and an MRO of exactly (class,
// ImageModifier, object), so no mixin or other base sits between them.
bool class_as_made(const Made& m) {
  static ve::TypeVerdicts verdicts;
  return verdicts(reinterpret_cast<PyTypeObject*>(m.cls), [&](PyTypeObject* t) {
    PyObject* mro = t->tp_mro;
    return dict_as_made(made[0]) && dict_as_made(m) && PyTuple_GET_SIZE(mro) == 3 &&
           PyTuple_GET_ITEM(mro, 1) == made[0].cls && PyTuple_GET_ITEM(mro, 2) == reinterpret_cast<PyObject*>(&PyBaseObject_Type);
  });
}

// Starts at 1: ImageModifier, at index 0, is checked inside each class's check.
bool classes_as_made() {
  for (size_t i = 1; i < made.size(); ++i)
    if (!class_as_made(made[i])) return false;
  return true;
}

// One of the fields every stage keeps in its dict. Its key is almost always the interned name
// itself: the text is compared only where no name is the key.
bool is_field(PyObject* key) {
  static PyObject* const names[] = {NAME("_orig_image_modifier"), NAME("_callback"), NAME("_modification_data"),
                                    NAME("_changed_image"),       NAME("_changed_pos"), NAME("_changed_angle")};
  for (PyObject* name : names)
    if (key == name) return true;
  if (!PyUnicode_CheckExact(key)) return false;
  for (PyObject* name : names)
    if (PyUnicode_Compare(key, name) == 0) return true;
  return false;
}

// The stage whose own update `stage` calls back and which reads `stage`, of the class `cls`.
bool follower(const Stage& stage, PyObject* cls, Stage& next, const Stage* seen) {
  PyObject* callback = stage.field(NAME("_callback"));
  if (!callback || Py_TYPE(callback) != &PyCFunction_Type || !ve::is_body<update>(callback)) return false;
  PyObject* self = PyCFunction_GET_SELF(callback);
  return self && next.take(self, cls, seen) && next.field(NAME("_orig_image_modifier")) == stage.obj.get();
}

// Limits within which pygame makes every picture of the line (turned ones included) and
// the anchors stay numbers that a rectangle holds.
constexpr double kMaxSide = 1 << 14;
constexpr double kMaxArea = 1 << 22;
constexpr double kMaxAnchor = 1 << 24;
constexpr double kMaxTurn = 1 << 20;

// Infinite values and NaN are refused along with everything that is not read as an exact double.
bool plain_number(PyObject* o, double& v) { return o && ve::exact_double(o, v) && std::isfinite(v); }

struct Sourced {
  // All read from the source's cached result, not from its settings.
  double w, h, x, y;  // the source picture's size and anchor
};

// A picture of exactly pygame's own Surface class: its size read where asking get_size() would
// build a tuple, an allocation that may start a collection.
bool picture_size(PyObject* image, Sourced& s) {
  // Only an object of exactly pygame's Surface class passes; a subclass is refused.
  if (velk::image_utils::surface_class(image) != Py_TYPE(image)) return false;
  const velk::image_utils::SdlSurface* surf = velk::image_utils::sdl_surface(image);
  if (!surf) return false;  // its display is gone: get_size() raises
  s.w = surf->w;
  s.h = surf->h;
  // A side of 0 is refused, so the resizer's scale ratios never divide by zero here.
  return s.w >= 1 && s.h >= 1;
}

// Reads the source's last result: an exact Surface, a pos that is an exact list of two plain
// numbers, and an angle that is a plain number, which is checked but not used after.
bool source_result(const Stage& source, Sourced& s) {
  PyObject *image = source.field(NAME("_changed_image")), *pos = source.field(NAME("_changed_pos"));
  double angle;
  return image && picture_size(image, s) && pos && PyList_CheckExact(pos) && PyList_GET_SIZE(pos) == 2 &&
         plain_number(source.field(NAME("_changed_angle")), angle) && plain_number(PyList_GET_ITEM(pos, 0), s.x) &&
         plain_number(PyList_GET_ITEM(pos, 1), s.y);
}

// The side of one axis resized to `target` (as stored, or as the setter clamps it), where
// the side and the anchor it carries stay in bounds.
bool resized_side(PyObject* target, bool in_pix, bool as_set, double side, double anchor, double& to) {
  double t = in_pix ? side : 100;
  if (target != Py_None && !plain_number(target, t)) return false;
  if (as_set) t = in_pix ? (t < 1 ? 1 : t) : (t < 0 ? 0 : t);
  to = in_pix ? t : t / 100 * side;
  // Sides up to just below 16385 pass, since truncation then gives at most 16384.
  return to >= 1 && to < kMaxSide + 1 && std::fabs(anchor * (to / side)) <= kMaxAnchor;
}

// The area limit applies to the untruncated sizes.
bool resize_in_bounds(PyObject* w, PyObject* h, bool in_pix, bool as_set, const Sourced& s) {
  double to_w, to_h;
  return resized_side(w, in_pix, as_set, s.w, s.x, to_w) && resized_side(h, in_pix, as_set, s.h, s.y, to_h) &&
         to_w * to_h <= kMaxArea;
}

// A stage's settings dict, whose str keys let it be read without running code.
PyObject* plain_settings(const Stage& stage) {
  PyObject* data = stage.field(NAME("_modification_data"));
  return data && PyDict_CheckExact(data) && ve::plain_keys(data) ? data : nullptr;
}

// Both the target now stored under the mode's key and the new pair w, h, clamped as the setter
// would clamp it, must stay in bounds.
bool targets_in_bounds(const Stage& resizer, bool in_pix, PyObject* w, PyObject* h, const Sourced& s) {
  PyObject* data = plain_settings(resizer);
  PyObject* priority = data ? ve::dict_item(data, NAME("priority_pix")) : nullptr;
  if (!priority || !PyBool_Check(priority)) return false;  // its replacement releases a bool: nothing runs
  PyObject* stored = ve::dict_item(data, in_pix ? NAME("size_pix") : NAME("size_proc"));
  if (!stored || !PyList_CheckExact(stored) || PyList_GET_SIZE(stored) != 2) return false;
  return resize_in_bounds(PyList_GET_ITEM(stored, 0), PyList_GET_ITEM(stored, 1), in_pix, false, s) &&
         resize_in_bounds(w, h, in_pix, true, s);
}

// Each of the four flags must be a bool, an exact int or None, so taking its truth value runs no
// code.
bool plain_flags(const Stage& flipper) {
  PyObject* data = plain_settings(flipper);
  if (!data) return false;
  for (int k = 0; k < 4; ++k) {
    PyObject* flag = ve::dict_item(data, flag_key(k));
    if (!flag || !(PyBool_Check(flag) || PyLong_CheckExact(flag) || flag == Py_None)) return false;
  }
  return true;
}

// Turns up to 1048576 degrees either way pass.
bool plain_turn(const Stage& rotator) {
  double a;
  return plain_number(rotator.field(NAME("_modification_data")), a) && std::fabs(a) <= kMaxTurn;
}

// Every stage class's `_modify` takes the same four parameters, which `update` passes
// positionally.
#define VE_MODIFY(BODY, DOC) \
  ve::fn<BODY>("_modify", {"orig_image", "orig_pos", "orig_angle", "modification_data"}, DOC)

// Every stage class has ImageModifier as its only base; four are kept in C pointers for the checks
// on the line, and ImageColorRemover is reached only through the module.
void add_stage_classes(const ve::Module& module) {
  ve::Ref bases = ve::tuple_of(ImageModifier);
  ve::retain(
      ImageSource,
      module.add_class(
          "ImageSource",
          "The source stage: keeps a picture, its anchor and its angle, and hands on copies of them.\n\n"
          "The anchor is a point in the picture's own pixels; the angle is the direction the picture\n"
          "faces, in degrees, 0 up, counter-clockwise.",
          bases,
          {ve::fn<source_init>("__init__", {"image", "pos", "angle"},
                               "Keep a copy of image, a new list made from pos and angle; run the stage once.\n\n"
                               "pos is the anchor in the picture's own pixels; angle is in degrees, 0 up,\n"
                               "counter-clockwise."),
           ve::fn<source_change_image>("change_image", {"image"},
                                       "Keep a copy of image as the source picture and run the stage."),
           ve::fn<source_change_pos>("change_pos", {"pos"},
                                     "Keep a new list made from pos as the anchor and run the stage."),
           ve::fn<source_change_angle>("change_angle", {"angle"},
                                       "Keep angle as the picture's base angle and run the stage."),
           ve::fn<source_change_all>(
               "change_all", {"image=None", "pos=None", "angle=None"},
               "Replace each of image, pos and angle that is not None, then run the stage once.\n\n"
               "The picture is kept converted by convert_alpha(), which needs a display mode."),
           ve::fn<source_get_angle>("get_angle", "Return the stored base angle."),
           ve::fn<source_get_pos>("get_pos", "Return the stored anchor [x, y], the list itself, not a copy.")},
          {VE_MODIFY(source_modify,
                     "Return [a copy of the picture, a copy of the anchor, the angle] kept in modification_data.\n\n"
                     "The three input values are not used.")}));
  ve::retain(
      ImageResizer,
      module.add_class(
          "ImageResizer",
          "The stage that scales its input to a target size in pixels or in percent, the anchor with it.\n\n"
          "Both targets are kept; only the one of the current mode applies. The anchor comes out as\n"
          "integers; the angle passes unchanged.",
          bases,
          {ve::fn<resizer_init>(
               "__init__", {"image_modifier", "callback", "to_width", "to_height", "size_in_proc=False"},
               "Build the stage on image_modifier with the target to_width by to_height and run it once.\n\n"
               "The target is in pixels, or in percent of the input's size when size_in_proc is true; an item\n"
               "None keeps the input's own size on that axis."),
           ve::fn<resizer_change_size_pix>(
               "change_size_pix", {"to_width=None", "to_height=None"},
               "Set the pixel target, raising items below 1 to 1; run the stage if the pixel target applies.\n\n"
               "An item None keeps the input's own size on that axis."),
           ve::fn<resizer_get<0>>("get_size_pix", "Return the pixel target as the stored [width, height]."),
           ve::fn<resizer_change_size_proc>(
               "change_size_proc", {"to_width=100", "to_height=100"},
               "Set the percent target, None read as 100 and items below 0 as 0; run the stage if it applies."),
           ve::fn<resizer_get<1>>("get_size_proc", "Return the percent target as the stored [width, height]."),
           ve::fn<resizer_change_size_priority>(
               "change_size_priority", {"priority_pix"},
               "Apply the pixel target if priority_pix is true, else the percent target; run the stage."),
           ve::fn<resizer_get<2>>("is_size_priority_pix",
                                  "Return True while the pixel target applies, False while the percent one does.")},
          {ve::fn<resizer_get_final_size>(
               "_get_final_size", {"modification_data", "orig_image_size"},
               "Return the size [width, height] that the settings give a picture of orig_image_size.\n\n"
               "In percent mode the sizes are fractional; the run truncates them."),
           VE_MODIFY(resizer_modify,
                     "Return orig_image scaled by the settings, orig_pos scaled and truncated to integers, and\n"
                     "orig_angle."),
           ve::fn<resizer_modify_once>(
               "modify", {"orig_image", "orig_pos", "orig_angle", "width_to", "height_to"},
               "Return [image, pos, angle] of orig_image scaled to width_to by height_to pixels, without a stage.\n\n"
               "An item None keeps that axis at the picture's own size; nothing is clamped. orig_pos is the\n"
               "anchor in the picture's own pixels and comes back scaled with it.")}));
  ve::retain(
      ImageRotator,
      module.add_class(
          "ImageRotator",
          "The stage that turns its input by a stored angle, the anchor staying on the same point of it.\n\n"
          "Angles are in degrees, counter-clockwise on the screen (sprites count clockwise); the stage\n"
          "adds its angle to the input's.",
          bases,
          {ve::fn<rotator_init>("__init__", {"image_modifier", "callback"},
                                "Build the stage on image_modifier with the angle 0 and run it once."),
           ve::fn<rotator_change_angle>("change_angle", {"angle"},
                                        "Turn by angle degrees, counter-clockwise, and run the stage."),
           ve::fn<rotator_reflect_flip_once>(
               "reflect_flip_once", {"flipx", "flipy"},
               "Negate the stored angle once for each of flipx and flipy that is true; run the stage."),
           ve::fn<rotator_get_angle>("get_angle", "Return the stored angle in degrees, counter-clockwise.")},
          {VE_MODIFY(rotator_modify,
                     "Return orig_image turned counter-clockwise by the angle modification_data, the anchor\n"
                     "turned with it, and orig_angle plus that angle.")}));
  ve::retain(
      ImageFlipper,
      module.add_class(
          "ImageFlipper",
          "The stage that mirrors its input left-right, top-bottom or both, and on request its angle too.\n\n"
          "The anchor is mirrored about the picture's centre. An angle flag counts only together with\n"
          "its mirror: reverse_angle_x makes an angle a into -a, reverse_angle_y into 180 - a.",
          bases,
          {ve::fn<flipper_init>("__init__",
                                {"image_modifier", "callback", "flipx=False", "flipy=False", "reverse_angle_x=False",
                                 "reverse_angle_y=False"},
                                "Build the stage on image_modifier with the four flags and run it once."),
           ve::fn<flipper_set_flips>(
               "set_flips", {"flipx=False", "flipy=False", "reverse_angle_x=False", "reverse_angle_y=False"},
               "Replace all four flags and run the stage."),
           ve::fn<flipper_set_flipx>("set_flipx", {"flipx", "reverse_angle_x=False"},
                                     "Set the left-right mirror and its angle flag; run the stage."),
           ve::fn<flipper_set_flipy>("set_flipy", {"flipy", "reverse_angle_y=False"},
                                     "Set the top-bottom mirror and its angle flag; run the stage."),
           ve::fn<flipper_get<0>>("get_flipx", "Return the left-right mirror flag as stored."),
           ve::fn<flipper_get<2>>("get_flipx_reverse", "Return the left-right angle flag as stored."),
           ve::fn<flipper_get<1>>("get_flipy", "Return the top-bottom mirror flag as stored."),
           ve::fn<flipper_get<3>>("get_flipy_reverse", "Return the top-bottom angle flag as stored.")},
          {VE_MODIFY(flipper_modify,
                     "Return orig_image mirrored by the flags of modification_data, with its anchor and, where\n"
                     "asked, orig_angle mirrored too.\n\n"
                     "Raise pygame.error for a picture whose pixel data reaches 2 GiB.")}));
  // Not retained: a sprite's line never holds a colour remover, and `remover_modify_once` finds
  // the class by name in the module.
  module.add_class(
      "ImageColorRemover",
      "The stage that makes the pixels near one colour transparent; anchor and angle pass unchanged.\n\n"
      "A picture with per-pixel alpha gets clear pixels; any other gets a colour key, a colour the\n"
      "picture lacks. A pixel is removed when each of its red, green and blue differs from the\n"
      "colour's by less than the threshold.",
      bases,
      {ve::fn<remover_init>("__init__", {"image_modifier", "callback", "remove_color", "threshold"},
                            "Build the stage on image_modifier, removing remove_color within threshold; run it once.")},
      {VE_MODIFY(remover_modify,
                 "Return a copy of orig_image with the colour of modification_data removed, orig_pos and\n"
                 "orig_angle as given.\n\n"
                 "Raise pygame.error for a picture too large for pygame's masks."),
       ve::fn<remover_modify_once>(
           "modify", {"orig_image", "orig_pos", "orig_angle", "color", "threshold"},
           "Return [image, pos, angle] with the pixels of orig_image within threshold of color made\n"
           "transparent, without a stage.")});
}

}  // namespace

namespace velk::image_modifier {

// Both halves must hold: the globals and pygame functions the line calls, and the stage classes as
// made.
bool line_calls_own() { return originals_in_place() && classes_as_made(); }

// Passes the settings and the three cached results to kept; the settings' own contents go too when
// the stage has settings.
void keep_stage(ve::Kept& kept, PyObject* stage) {
  static ve::Fields<4> fields("_modification_data", "_changed_image", "_changed_pos", "_changed_angle");
  PyObject* values[4];
  kept.fields(stage, fields, values);
  if (values[0]) kept.contents(values[0]);
}

// With `seen`, o must be the stage seen there: its dict was made then and is only fetched now.
bool Stage::take(PyObject* o, PyObject* cls, const Stage* seen) {
  if (reinterpret_cast<PyObject*>(Py_TYPE(o)) != cls || (seen && o != seen->obj.get())) return false;
  obj = ve::Ref::borrow(o);
  dict = ve::dict_of(o);
  if (!dict) return false;
  Py_ssize_t place = 0;
  PyObject *key, *value;
  while (PyDict_Next(dict, &place, &key, &value))
    if (!is_field(key)) return false;
  return true;
}

// Starts from the resizer, goes back to its source through the input field, then forward through
// the callbacks to the flipper and the rotator. With `first`, each stage must be the very object
// found in that line.
bool Line::read(PyObject* resizer, const Line* first) {
  if (!resizer_.take(resizer, ImageResizer, first ? &first->resizer_ : nullptr)) return false;
  PyObject* source = resizer_.field(NAME("_orig_image_modifier"));
  return source && source_.take(source, ImageSource, first ? &first->source_ : nullptr) &&
         follower(resizer_, ImageFlipper, flipper_, first ? &first->flipper_ : nullptr) &&
         follower(flipper_, ImageRotator, rotator_, first ? &first->rotator_ : nullptr) && end();
}

// All four checks are on values read without running Python code, in the order source, resizer,
// flipper, rotator.
bool Line::runs_unseen(bool in_pix, PyObject* w, PyObject* h) const {
  Sourced s;
  return source_result(source_, s) && targets_in_bounds(resizer_, in_pix, w, h, s) && plain_flags(flipper_) &&
         plain_turn(rotator_);
}

// Writes `priority_pix` straight into the settings dict, bypassing `change_size_priority`, so no
// run happens; a failing `PyDict_SetItem` is raised through `ve::check`.
void Line::store_priority(bool in_pix) const {
  ve::check(PyDict_SetItem(resizer_.field(NAME("_modification_data")), NAME("priority_pix"), ve::Ref::boolean(in_pix)));
}

}  // namespace velk::image_modifier

namespace {

// The classes of a sprite's line with a copy of their dicts as made, ImageModifier first.
void keep_as_made() {
  // Copies of each class's dict as it stands at the end of init, the order putting ImageModifier
  // first as `made` requires.
  ve::NextTable<Made> copied;
  for (PyObject* cls : {ImageModifier, ImageSource, ImageResizer, ImageFlipper, ImageRotator})
    copied.add({cls, ve::Ref::own(PyDict_Copy(reinterpret_cast<PyTypeObject*>(cls)->tp_dict)).release()});
  copied.replace(made);
}

}  // namespace

VE_MODULE(image_modifier,
          "Image stages: chains that resize, flip, turn a source picture and remove a colour from it.\n\n"
          "Every stage produces the list [image, pos, angle]: pos is the anchor, the point of the picture,\n"
          "in its own pixels from its top-left corner, that stays on its owner's position; angle is the\n"
          "direction the picture faces, in degrees, 0 up and counter-clockwise (sprites count clockwise).\n"
          "A stage built on an input stage is its only follower: each change runs that stage and those\n"
          "after it.") {
  this_module.replace(module.get());  // its classes outlive it
  // The globals are set before any class is made, since every method reads them through
  // `global()`.
  module.set("pygame", ve::import("pygame"));
  module.set("math_utils", ve::sibling("math_utils"));
  module.set("image_utils", ve::sibling("image_utils"));
  // Made first because `add_stage_classes` uses it as the base of every stage class.
  ve::retain(
      ImageModifier,
      module.add_class(
          "ImageModifier",
          "The base of every image stage: linked to its input stage, it runs, keeps its result and notifies.\n\n"
          "A run reads the input stage's last result, makes [image, pos, angle] from it with the class's\n"
          "_modify and the stage's settings, keeps it and calls the callback if it is callable. A stage\n"
          "built on another replaces that one's callback by its own update, so a run goes down the line.",
          nullptr,
          {ve::fn<base_init>("__init__", {"image_modifier", "callback"},
                             "Link the stage to its input stage image_modifier (None for a source), keep callback.\n\n"
                             "The input stage's callback becomes this stage's update. Nothing runs."),
           ve::fn<update>("update", "Run the stage on its input's last result, keep the result, call the callback."),
           ve::fn<change_callback>("change_callback", {"callback"},
                                   "Call callback, when it is callable, after every run; nothing runs now."),
           ve::fn<get_cached<0>>("get_modified_image", "Return the picture of the last result itself, or None."),
           ve::fn<get_cached<1>>(
               "get_modified_pos",
               "Return the anchor of the last result, [x, y] in its picture's own pixels, or None.\n\n"
               "The list is the kept one itself, not a copy."),
           ve::fn<get_cached<2>>("get_modified_angle",
                                 "Return the angle of the last result in degrees, 0 up, counter-clockwise, or None.")},
          {VE_MODIFY(base_modify,
                     "Return [a copy of orig_image, a new list made from orig_pos, orig_angle].\n\n"
                     "Each stage class has its own; it gets no stage, only the settings in modification_data.")}));
  add_stage_classes(module);
  // Both tables are taken last, once all classes and globals exist; `keep_originals` reads
  // ImageResizer from the module and so must follow `add_stage_classes`.
  keep_originals();
  keep_as_made();
}
