// Module image_modifier: chains of image stages. Each stage caches [image, pos, angle] and
// hands the change on through its callback, which a follower replaces by its own update.
#include "support/support.hpp"

namespace {

PyObject* pygame;  // the modules and classes below are kept for the process
PyObject* math_utils;
PyObject* image_utils;
PyObject* ImageModifier;
PyObject* ImageResizer;
PyObject* ImageColorRemover;

PyObject* const_int(long v) {
  PyObject* o = PyLong_FromLong(v);
  if (!o) ve::fail();
  return o;
}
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

bool is_none(PyObject* o) { return o == nullptr || o == Py_None; }
ve::Ref data_of(PyObject* self) { return ve::attr(self, NAME("_modification_data")); }
ve::Ref setting(PyObject* self, PyObject* key) { return ve::getitem(data_of(self), key); }
ve::Ref new_list(PyObject* seq) { return ve::Ref::own(PySequence_List(seq)); }
ve::Ref surface_copy(PyObject* image) { return ve::call_method(image, NAME("copy")); }
ve::Ref transform(PyObject* name) { return ve::attr(ve::attr(pygame, NAME("transform")), name); }
ve::Ref run(PyObject* self) { return ve::call_method(self, NAME("update")); }

// The centre of a picture in whole pixels, as its rect's center gives it.
struct Centre {
  ve::Ref x, y;
};
ve::Ref half(PyObject* image, PyObject* getter) {
  long long v = ve::as_longlong(ve::call_method(image, getter));
  return ve::integer(v / 2 - (v < 0 && v % 2 != 0));  // floor division, as // does
}
Centre centre_of(PyObject* image) { return {half(image, NAME("get_width")), half(image, NAME("get_height"))}; }

// Every stage constructor: the base constructor by its class name, the settings, one run.
void start(PyObject* self, PyObject* input, PyObject* callback, PyObject* data) {
  ve::call(ve::attr(ImageModifier, NAME("__init__")), self, input, callback);
  ve::set_attr(self, NAME("_modification_data"), data);
  run(self);
}

// ---- ImageModifier

ve::Ref base_init(PyObject* self, const ve::Args& a) {
  ve::set_attr(self, NAME("_orig_image_modifier"), a[0]);
  ve::set_attr(self, NAME("_callback"), a[1]);
  for (PyObject* field : {NAME("_modification_data"), NAME("_changed_image"), NAME("_changed_pos"),
                          NAME("_changed_angle")})
    ve::set_attr(self, field, Py_None);
  if (a[0] != Py_None) ve::call_method(a[0], NAME("change_callback"), ve::attr(self, NAME("update")));
  return ve::Ref::none();
}

ve::Ref update(PyObject* self, const ve::Args&) {
  ve::Ref input = ve::attr(self, NAME("_orig_image_modifier"));
  ve::Ref image = ve::Ref::none(), pos = ve::Ref::none(), angle = ve::Ref::none();
  if (input.get() != Py_None) {
    image = ve::call_method(input, NAME("get_modified_image"));
    pos = ve::call_method(input, NAME("get_modified_pos"));
    angle = ve::call_method(input, NAME("get_modified_angle"));
  }
  ve::Ref modify = ve::attr(reinterpret_cast<PyObject*>(Py_TYPE(self)), NAME("_modify"));
  ve::Ref result = ve::call(modify, image, pos, angle, data_of(self));
  // All three items first, so a malformed result leaves the earlier cache whole.
  ve::Ref new_image = ve::item(result, 0), new_pos = ve::item(result, 1), new_angle = ve::item(result, 2);
  ve::set_attr(self, NAME("_changed_image"), new_image);
  ve::set_attr(self, NAME("_changed_pos"), new_pos);
  ve::set_attr(self, NAME("_changed_angle"), new_angle);
  ve::Ref callback = ve::attr(self, NAME("_callback"));
  if (ve::callable(callback)) ve::call(callback);
  return ve::Ref::none();
}

ve::Ref change_callback(PyObject* self, const ve::Args& a) {
  ve::set_attr(self, NAME("_callback"), a[0]);
  return ve::Ref::none();
}

PyObject* cache_field(int k) {
  switch (k) {
    case 0: return NAME("_changed_image");
    case 1: return NAME("_changed_pos");
    default: return NAME("_changed_angle");
  }
}
template <int K>
ve::Ref get_cached(PyObject* self, const ve::Args&) {
  return ve::attr(self, cache_field(K));
}

ve::Ref base_modify(PyObject*, const ve::Args& a) { return ve::list_of(surface_copy(a[0]), new_list(a[1]), a[2]); }

// ---- ImageSource: settings are the list [image, pos, angle]

ve::Ref source_init(PyObject* self, const ve::Args& a) {
  start(self, Py_None, Py_None, ve::list_of(surface_copy(a[0]), new_list(a[1]), a[2]));
  return ve::Ref::none();
}

void store_item(PyObject* self, Py_ssize_t i, PyObject* value) {
  ve::check(PySequence_SetItem(data_of(self), i, value));
}

ve::Ref source_change_image(PyObject* self, const ve::Args& a) {
  store_item(self, 0, surface_copy(a[0]));
  return run(self);
}

ve::Ref source_change_pos(PyObject* self, const ve::Args& a) {
  store_item(self, 1, new_list(a[0]));
  return run(self);
}

ve::Ref source_change_angle(PyObject* self, const ve::Args& a) {
  store_item(self, 2, a[0]);
  return run(self);
}

ve::Ref source_change_all(PyObject* self, const ve::Args& a) {
  if (!is_none(a[0])) store_item(self, 0, surface_copy(ve::call_method(a[0], NAME("convert_alpha"))));
  if (!is_none(a[1])) store_item(self, 1, new_list(a[1]));
  if (!is_none(a[2])) store_item(self, 2, a[2]);
  return run(self);
}

ve::Ref source_get_angle(PyObject* self, const ve::Args&) { return ve::item(data_of(self), 2); }
ve::Ref source_get_pos(PyObject* self, const ve::Args&) { return ve::item(data_of(self), 1); }

ve::Ref source_modify(PyObject*, const ve::Args& a) {
  PyObject* data = a[3];
  return ve::list_of(surface_copy(ve::item(data, 0)), new_list(ve::item(data, 1)), ve::item(data, 2));
}

// ---- ImageResizer: settings {size_pix, size_proc, priority_pix}

ve::Ref resizer_settings(PyObject* size_pix, PyObject* size_proc, bool priority_pix) {
  ve::Ref d = ve::Ref::own(PyDict_New());
  ve::setitem(d, NAME("size_pix"), size_pix);
  ve::setitem(d, NAME("size_proc"), size_proc);
  ve::setitem(d, NAME("priority_pix"), ve::Ref::boolean(priority_pix));
  return d;
}

ve::Ref resizer_init(PyObject* self, const ve::Args& a) {
  ve::Ref target = ve::list_of(a[2], a[3]), unset = ve::list_of(Py_None, Py_None);
  bool in_proc = a[4] && ve::truth(a[4]);
  start(self, a[0], a[1], in_proc ? resizer_settings(unset, target, false) : resizer_settings(target, unset, true));
  return ve::Ref::none();
}

// Stores a new target pair and runs only when that target is the one applied.
ve::Ref store_target(PyObject* self, PyObject* key, PyObject* w, PyObject* h, bool applies_in_pix) {
  ve::Ref data = data_of(self);
  ve::setitem(data, key, ve::list_of(w, h));
  if (ve::truth(ve::getitem(data, NAME("priority_pix"))) == applies_in_pix) run(self);
  return ve::Ref::none();
}

PyObject* at_least_one(PyObject* v) { return !is_none(v) && ve::compare(v, one(), Py_LT) ? one() : v; }

ve::Ref resizer_change_size_pix(PyObject* self, const ve::Args& a) {
  PyObject* w = at_least_one(a.get(0, Py_None));
  PyObject* h = at_least_one(a.get(1, Py_None));
  return store_target(self, NAME("size_pix"), w, h, true);
}

PyObject* percent(PyObject* v) {
  if (is_none(v)) return hundred();
  return ve::compare(v, zero(), Py_LT) ? zero() : v;
}

ve::Ref resizer_change_size_proc(PyObject* self, const ve::Args& a) {
  PyObject* w = percent(a[0]);
  PyObject* h = percent(a[1]);
  return store_target(self, NAME("size_proc"), w, h, false);
}

ve::Ref resizer_change_size_priority(PyObject* self, const ve::Args& a) {
  ve::setitem(data_of(self), NAME("priority_pix"), ve::Ref::boolean(ve::truth(a[0])));
  return run(self);
}

template <int K>
ve::Ref resizer_get(PyObject* self, const ve::Args&) {
  return setting(self, K == 0 ? NAME("size_pix") : K == 1 ? NAME("size_proc") : NAME("priority_pix"));
}

ve::Ref final_axis(PyObject* target, Py_ssize_t i, PyObject* orig_size, bool in_pix) {
  ve::Ref t = ve::item(target, i);
  if (in_pix) return t.get() == Py_None ? ve::item(orig_size, i) : std::move(t);
  PyObject* p = t.get() == Py_None ? hundred() : t.get();
  return ve::mul(ve::truediv(p, hundred()), ve::item(orig_size, i));  // quotient first: 29 % of 100 is 28.99...
}

ve::Ref resizer_get_final_size(PyObject*, const ve::Args& a) {
  bool in_pix = ve::truth(ve::getitem(a[0], NAME("priority_pix")));
  ve::Ref target = ve::getitem(a[0], in_pix ? NAME("size_pix") : NAME("size_proc"));
  return ve::list_of(final_axis(target, 0, a[1], in_pix), final_axis(target, 1, a[1], in_pix));
}

ve::Ref resizer_modify(PyObject*, const ve::Args& a) {
  ve::Ref size = ve::call_method(a[0], NAME("get_size"));
  ve::Ref w = ve::item(size, 0), h = ve::item(size, 1);
  ve::Ref final_size = ve::call_method(ImageResizer, NAME("_get_final_size"), a[3], ve::list_of(w, h));
  ve::Ref to_w = ve::item(final_size, 0), to_h = ve::item(final_size, 1);
  ve::Ref scale_x = ve::truediv(to_w, w), scale_y = ve::truediv(to_h, h);
  ve::Ref image = ve::call(transform(NAME("scale")), a[0], ve::list_of(ve::to_int(to_w), ve::to_int(to_h)));
  ve::Ref pos = ve::list_of(ve::to_int(ve::mul(ve::item(a[1], 0), scale_x)),
                            ve::to_int(ve::mul(ve::item(a[1], 1), scale_y)));
  return ve::list_of(image, pos, a[2]);
}

ve::Ref resizer_modify_once(PyObject*, const ve::Args& a) {
  ve::Ref data = resizer_settings(ve::list_of(a[3], a[4]), ve::list_of(zero(), zero()), true);
  return ve::call_method(ImageResizer, NAME("_modify"), a[0], a[1], a[2], data);
}

// ---- ImageRotator: settings are the angle

ve::Ref rotator_init(PyObject* self, const ve::Args& a) {
  start(self, a[0], a[1], zero());
  return ve::Ref::none();
}

ve::Ref rotator_change_angle(PyObject* self, const ve::Args& a) {
  ve::set_attr(self, NAME("_modification_data"), a[0]);
  return run(self);
}

ve::Ref rotator_reflect_flip_once(PyObject* self, const ve::Args& a) {
  ve::Ref angle = data_of(self);
  if (ve::truth(a[0])) angle = ve::neg(angle);
  if (ve::truth(a[1])) angle = ve::neg(angle);
  ve::set_attr(self, NAME("_modification_data"), angle);
  return run(self);
}

ve::Ref rotator_get_angle(PyObject* self, const ve::Args&) { return data_of(self); }

ve::Ref rotator_modify(PyObject*, const ve::Args& a) {
  PyObject *image = a[0], *pos = a[1], *angle = a[3];
  Centre c = centre_of(image);
  ve::Ref dx0 = ve::sub(ve::item(pos, 0), c.x), dy0 = ve::sub(ve::item(pos, 1), c.y);
  ve::Ref shift = ve::call(ve::attr(math_utils, NAME("get_point_on_circle")), ve::list_of(c.x, c.y), new_list(pos),
                           angle);
  ve::Ref dx = ve::item(shift, 0), dy = ve::item(shift, 1);
  ve::Ref turned = ve::call(transform(NAME("rotate")), image, angle);
  Centre r = centre_of(turned);
  ve::Ref res_pos = ve::list_of(ve::add(ve::add(r.x, dx0), dx), ve::add(ve::add(r.y, dy0), dy));
  return ve::list_of(turned, res_pos, ve::add(a[2], angle));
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
  start(self, a[0], a[1], flipper_settings(a, 2));
  return ve::Ref::none();
}

ve::Ref flipper_set_flips(PyObject* self, const ve::Args& a) {
  ve::set_attr(self, NAME("_modification_data"), flipper_settings(a, 0));
  return run(self);
}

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

ve::Ref flipper_modify(PyObject*, const ve::Args& a) {
  PyObject *image = a[0], *pos = a[1];
  bool flag[4];
  for (int k = 0; k < 4; ++k) flag[k] = ve::truth(ve::getitem(a[3], flag_key(k)));
  Centre c = centre_of(image);
  ve::Ref dx0 = ve::sub(ve::item(pos, 0), c.x), dy0 = ve::sub(ve::item(pos, 1), c.y);
  // The flags are stored as given and mean their truth value; pygame wants that value.
  ve::Ref flipped = ve::call(transform(NAME("flip")), image, ve::Ref::boolean(flag[0]), ve::Ref::boolean(flag[1]));
  Centre r = centre_of(flipped);
  ve::Ref res_pos = ve::list_of(ve::add(r.x, ve::mul(flag[0] ? minus_one() : one(), dx0)),
                                ve::add(r.y, ve::mul(flag[1] ? minus_one() : one(), dy0)));
  ve::Ref angle = ve::Ref::borrow(a[2]);
  if (flag[0] && flag[2]) angle = ve::neg(angle);
  if (flag[1] && flag[3]) {
    static PyObject* const half_turn = const_int(180);
    angle = ve::sub(half_turn, angle);
  }
  return ve::list_of(flipped, res_pos, angle);
}

// ---- ImageColorRemover: settings {"color", "threshold"}

ve::Ref remover_settings(PyObject* color, PyObject* threshold) {
  ve::Ref d = ve::Ref::own(PyDict_New());
  ve::setitem(d, NAME("color"), color);
  ve::setitem(d, NAME("threshold"), threshold);
  return d;
}

ve::Ref remover_init(PyObject* self, const ve::Args& a) {
  start(self, a[0], a[1], remover_settings(a[2], a[3]));
  return ve::Ref::none();
}

// The colour that removed pixels take: clear black with per-pixel alpha, else an unused colour key.
ve::Ref transparent_colour(PyObject* orig, PyObject* result) {
  ve::Ref flags = ve::call_method(orig, NAME("get_flags"));
  ve::Ref alpha = ve::Ref::own(PyNumber_And(flags, ve::attr(pygame, NAME("SRCALPHA"))));
  if (ve::truth(alpha)) return ve::list_of(zero(), zero(), zero(), zero());
  ve::Ref colour = ve::call(ve::attr(image_utils, NAME("get_not_used_color")), orig);
  ve::call_method(result, NAME("set_colorkey"), colour);
  return colour;
}

ve::Ref remover_modify(PyObject*, const ve::Args& a) {
  PyObject *orig = a[0], *data = a[3];
  ve::Ref major = ve::attr(ve::attr(ve::attr(pygame, NAME("version")), NAME("vernum")), NAME("major"));
  static PyObject* const two = const_int(2);  // pygame 2 brought the mask calls used below
  if (ve::compare(major, two, Py_LT)) return ve::list_of(orig, a[1], a[2]);
  ve::Ref color = ve::getitem(data, NAME("color")), threshold = ve::getitem(data, NAME("threshold"));
  ve::Ref mask = ve::call(ve::attr(ve::attr(pygame, NAME("mask")), NAME("from_threshold")), orig, color,
                          ve::list_of(threshold, threshold, threshold));
  ve::call_method(mask, NAME("invert"));
  ve::Ref result = surface_copy(orig);
  ve::call_method(result, NAME("fill"), transparent_colour(orig, result));
  ve::call_method(mask, NAME("to_surface"), result, orig, Py_None, Py_None, Py_None);
  return ve::list_of(result, a[1], a[2]);
}

ve::Ref remover_modify_once(PyObject*, const ve::Args& a) {
  return ve::call_method(ImageColorRemover, NAME("_modify"), a[0], a[1], a[2], remover_settings(a[3], a[4]));
}

#define VE_MODIFY(BODY) ve::fn<BODY>("_modify", {"orig_image", "orig_pos", "orig_angle", "modification_data"})

void add_stage_classes(const ve::Module& module) {
  ve::Ref bases = ve::tuple_of(ImageModifier);
  module.add_class("ImageSource", bases,
                   {ve::fn<source_init>("__init__", {"image", "pos", "angle"}),
                    ve::fn<source_change_image>("change_image", {"image"}),
                    ve::fn<source_change_pos>("change_pos", {"pos"}),
                    ve::fn<source_change_angle>("change_angle", {"angle"}),
                    ve::fn<source_change_all>("change_all", {"image", "pos", "angle"}, 0),
                    ve::fn<source_get_angle>("get_angle"), ve::fn<source_get_pos>("get_pos")},
                   {VE_MODIFY(source_modify)});
  ImageResizer =
      module
          .add_class("ImageResizer", bases,
                     {ve::fn<resizer_init>("__init__",
                                           {"image_modifier", "callback", "to_width", "to_height", "size_in_proc"}, 4),
                      ve::fn<resizer_change_size_pix>("change_size_pix", {"to_width", "to_height"}, 0),
                      ve::fn<resizer_get<0>>("get_size_pix"),
                      ve::fn<resizer_change_size_proc>("change_size_proc", {"to_width", "to_height"}, 0),
                      ve::fn<resizer_get<1>>("get_size_proc"),
                      ve::fn<resizer_change_size_priority>("change_size_priority", {"priority_pix"}),
                      ve::fn<resizer_get<2>>("is_size_priority_pix")},
                     {ve::fn<resizer_get_final_size>("_get_final_size", {"modification_data", "orig_image_size"}),
                      VE_MODIFY(resizer_modify),
                      ve::fn<resizer_modify_once>("modify",
                                                  {"orig_image", "orig_pos", "orig_angle", "width_to", "height_to"})})
          .release();
  module.add_class("ImageRotator", bases,
                   {ve::fn<rotator_init>("__init__", {"image_modifier", "callback"}),
                    ve::fn<rotator_change_angle>("change_angle", {"angle"}),
                    ve::fn<rotator_reflect_flip_once>("reflect_flip_once", {"flipx", "flipy"}),
                    ve::fn<rotator_get_angle>("get_angle")},
                   {VE_MODIFY(rotator_modify)});
  module.add_class("ImageFlipper", bases,
                   {ve::fn<flipper_init>("__init__",
                                         {"image_modifier", "callback", "flipx", "flipy", "reverse_angle_x",
                                          "reverse_angle_y"},
                                         2),
                    ve::fn<flipper_set_flips>("set_flips", {"flipx", "flipy", "reverse_angle_x", "reverse_angle_y"}, 0),
                    ve::fn<flipper_set_flipx>("set_flipx", {"flipx", "reverse_angle_x"}, 1),
                    ve::fn<flipper_set_flipy>("set_flipy", {"flipy", "reverse_angle_y"}, 1),
                    ve::fn<flipper_get<0>>("get_flipx"), ve::fn<flipper_get<2>>("get_flipx_reverse"),
                    ve::fn<flipper_get<1>>("get_flipy"), ve::fn<flipper_get<3>>("get_flipy_reverse")},
                   {VE_MODIFY(flipper_modify)});
  ImageColorRemover =
      module
          .add_class("ImageColorRemover", bases,
                     {ve::fn<remover_init>("__init__", {"image_modifier", "callback", "remove_color", "threshold"})},
                     {VE_MODIFY(remover_modify),
                      ve::fn<remover_modify_once>("modify",
                                                  {"orig_image", "orig_pos", "orig_angle", "color", "threshold"})})
          .release();
}

}  // namespace

VE_MODULE(image_modifier) {
  pygame = module.keep("pygame", ve::import("pygame"));
  math_utils = module.keep("math_utils", ve::sibling("math_utils"));
  image_utils = module.keep("image_utils", ve::sibling("image_utils"));
  ImageModifier = module
                      .add_class("ImageModifier", nullptr,
                                 {ve::fn<base_init>("__init__", {"image_modifier", "callback"}),
                                  ve::fn<update>("update"), ve::fn<change_callback>("change_callback", {"callback"}),
                                  ve::fn<get_cached<0>>("get_modified_image"),
                                  ve::fn<get_cached<1>>("get_modified_pos"),
                                  ve::fn<get_cached<2>>("get_modified_angle")},
                                 {VE_MODIFY(base_modify)})
                      .release();
  add_stage_classes(module);
}
