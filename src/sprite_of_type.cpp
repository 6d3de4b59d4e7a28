// Module sprite_of_type: a sprite that shows one costume of its sprite type at a time and
// switches by name or cyclically, optionally keeping the direction it faces.
#include "sprite.hpp"

namespace {

ve::KeptModule self_module;  // this module, whose globals (`_` and `exc` among them) its code reads at call time
PyObject* Sprite_of_type;  // the class as made: the base constructor is found past it, as super() does
PyObject* zero;
PyObject* one;

// The braces are a str.format field filled by keyword; the template is passed through the
// translator before it is formatted.
constexpr const char* kNotFound = "Costume with name {costume_name} not found";

// `_` is looked up in the module's globals on every call, so rebinding `_` in the module changes
// later messages; the result is whatever the translator returns.
ve::Ref translated(const char* tmpl) { return ve::call(self_module.global(NAME("_")), ve::text(tmpl)); }

// raise type(msg): what the call makes is raised, whatever made it.
[[noreturn]] void raise_with(PyObject* type, PyObject* msg) {
  // The error object is made by calling type with msg. A result that is no exception instance
  // gives TypeError, as Python's raise statement does. Otherwise its own class is used, so a
  // factory that returns a subclass instance raises that subclass.
  ve::Ref error = ve::call(type, msg);
  if (!PyExceptionInstance_Check(error.get()))
    ve::raise(PyExc_TypeError, "exceptions must derive from BaseException");
  PyErr_SetObject(PyExceptionInstance_Class(error.get()), error);
  ve::fail();
}

// _(template).format(costume_name=name), or with str(name) where `as_text`: the name is
// turned into text after the template's format method is found.
ve::Ref not_found_message(PyObject* name, bool as_text) {
  ve::Ref format = ve::attr(translated(kNotFound), NAME("format"));
  // PyObject_Str gives a new reference, so it is owned; the name itself is only borrowed, because
  // the caller holds it.
  ve::Ref value = as_text ? ve::Ref::own(PyObject_Str(name)) : ve::Ref::borrow(name);
  // The one name in the tuple turns the one trailing value into the keyword costume_name. With a
  // translator that returns its input, the name walk gives "Costume with name walk not found".
  return ve::call_kw(format, ve::tuple_of(NAME("costume_name")), value);
}

// This is read on each call rather than cached, so assigning a new sprite_type to the instance
// changes which type later switches consult.
ve::Ref sprite_type_of(PyObject* self) { return ve::attr(self, NAME("sprite_type")); }

ve::Ref first_costume_name(PyObject* type) {
  // Index 0 of the name list is taken. init checks that the list is not empty before it calls
  // this.
  return ve::getitem(ve::call_method(type, NAME("get_costume_names")), zero);
}

// The arguments are a[0] sprite_type, a[1] x, a[2] y, a[3] costume_name and a[4] visible. The type
// is stored first and then read back through attribute lookup.
ve::Ref init(PyObject* self, const ve::Args& a) {
  ve::set_attr(self, NAME("sprite_type"), a[0]);
  ve::Ref type = sprite_type_of(self);
  // An empty name list fails here, when only sprite_type has been set on the instance.
  if (!ve::truth(ve::call_method(type, NAME("get_costume_names"))))
    raise_with(PyExc_Exception, translated("Sprite type has no costumes"));
  // Only None, given or left out, chooses the first costume. Any other value, even a false one
  // such as '', is used as the name.
  ve::Ref name = a.get(3, Py_None) == Py_None ? first_costume_name(type) : ve::Ref::borrow(a[3]);
  // This message formats str(name). set_costume_by_name formats the name object itself.
  if (!ve::truth(ve::call_method(type, NAME("has_costume_name"), name)))
    raise_with(PyExc_Exception, not_found_message(name, true));
  ve::Ref costume = ve::call_method(type, NAME("get_costume_by_name"), name);
  // The active name is recorded before the base initialiser runs, so it stays set if that call
  // fails.
  ve::set_attr(self, NAME("_active_costume_name"), name);
  ve::Ref pos = ve::call_method(costume, NAME("get_pos"));
  ve::Ref image = ve::call_method(costume, NAME("get_image"));
  ve::Ref angle = ve::call_method(costume, NAME("get_angle"));
  // This is super(Sprite_of_type, self), built from the class object stored at module init. The
  // lookup continues past this class in self's MRO, so it also holds for subclasses.
  ve::Ref base = ve::call(reinterpret_cast<PyObject*>(&PySuper_Type), Sprite_of_type, self);
  ve::Ref base_init = ve::attr(base, NAME("__init__"));
  ve::Ref posx = ve::getitem(pos, zero);
  ve::Ref posy = ve::getitem(pos, one);
  ve::Ref kw = ve::tuple_of(NAME("posx"), NAME("posy"), NAME("base_angle"));
  // image, x, y and visible (default True) are positional. posx, posy and base_angle are keywords,
  // taken from pos[0], pos[1] and the costume's angle.
  ve::call_kw(base_init, kw, image, a[1], a[2], a.get(4, Py_True), posx, posy, angle);
  return ve::Ref::none();
}

// The arguments are a[0] image, a[1] pos_offset, a[2] orig_angle (the new costume's angle), a[3]
// save_moving_angle and a[4] apply_proc_size.
ve::Ref change_costume(PyObject* self, const ve::Args& a) {
  PyObject* orig_angle = a[2];
  if (ve::truth(a[3])) {
    // The difference is the start angle minus the new costume's angle. For example, a start of 90
    // and a costume angle of 30 give 60. One reversed flip makes it -60, and both flips cancel
    // back to 60. The extra rotation then grows by that amount.
    ve::Ref angle_diff = ve::sub(ve::call_method(self, NAME("get_start_angle")), orig_angle);
    if (ve::truth(ve::call_method(self, NAME("get_flipx_reverse")))) angle_diff = ve::neg(angle_diff);
    if (ve::truth(ve::call_method(self, NAME("get_flipy_reverse")))) angle_diff = ve::neg(angle_diff);
    ve::Ref angle_modif = ve::call_method(self, NAME("get_angle_modification"));
    // The setter is looked up before its argument is computed.
    ve::Method set_angle_modification(self, NAME("set_angle_modification"));
    set_angle_modification(ve::add(angle_modif, angle_diff));
  }
  // change_base_image gets the new picture, the anchor as given and the costume's angle as the new
  // base angle. It is called in either case, after any angle adjustment.
  ve::call_method(self, NAME("change_base_image"), a[0], a[1], orig_angle, a[4]);
  return ve::Ref::none();
}

// All three arguments are required here: name, save_moving_angle and apply_proc_size. set_costume
// and set_costume_by_offset fill in the default.
ve::Ref set_costume_by_name(PyObject* self, const ve::Args& a) {
  PyObject* name = a[0];
  ve::Ref type = sprite_type_of(self);
  if (!ve::truth(ve::call_method(type, NAME("has_costume_name"), name))) {
    // The exception class is read from the module global exc at call time. The name goes into the
    // message unconverted.
    ve::Ref error = ve::attr(self_module.global(NAME("exc")), NAME("VelkEngineExceprion"));
    raise_with(error, not_found_message(name, false));
  }
  ve::Ref costume = ve::call_method(type, NAME("get_costume_by_name"), name);
  // The name is recorded before _change_costume runs. If that fails, the name has already changed
  // unless a keeping wrapper puts it back.
  ve::set_attr(self, NAME("_active_costume_name"), name);
  ve::Ref image = ve::call_method(costume, NAME("get_image"));
  ve::Ref pos = ve::call_method(costume, NAME("get_pos"));
  ve::Ref angle = ve::call_method(costume, NAME("get_angle"));
  // Dispatch goes through method lookup, so a subclass's _change_costume is used.
  ve::call_method(self, NAME("_change_costume"), image, pos, angle, a[1], a[2]);
  return ve::Ref::none();
}

ve::Ref set_costume(PyObject* self, const ve::Args& a) {
  // This forwards through _set_costume_by_name, found by attribute lookup, and fills
  // apply_proc_size with True when it is left out.
  ve::call_method(self, NAME("_set_costume_by_name"), a[0], a[1], a.get(2, Py_True));
  return ve::Ref::none();
}

// Position of the active costume moved by the reduced offset; 0 when the active costume is
// gone from the type (or anything else about it fails).
ve::Ref shifted_index(PyObject* self, PyObject* names, PyObject* reduced) {
  try {
    ve::Method index(names, NAME("index"));
    ve::Ref ind = index(ve::attr(self, NAME("_active_costume_name")));
    // The sum may lie outside 0 .. count-1. For example, with 3 costumes, index 2 and a reduced
    // offset of 2, it is 4. The caller wraps it.
    return ve::add(ind, reduced);
  } catch (const ve::PyErrorSet&) {
    ve::clear_lookup_error();
    return ve::integer(0);
  }
}

ve::Ref set_costume_by_offset(PyObject* self, const ve::Args& a) {
  PyObject* offset = a[0];
  ve::Ref names = ve::call_method(sprite_type_of(self), NAME("get_costume_names"));
  // PyObject_Size gives -1 with an error set on failure, so fail raises it.
  Py_ssize_t count = PyObject_Size(names);
  if (count < 0) ve::fail();
  // Any offset equal to 0, including 0.0, returns before the sprite is touched.
  if (count == 0 || ve::equal(offset, zero)) return ve::Ref::none();
  ve::Ref cost_count = ve::integer(count);
  // A negative offset keeps its sign: the remainder by -count lies in -(count - 1) .. 0.
  ve::Ref divisor = ve::compare(offset, zero, Py_GT) ? ve::Ref::borrow(cost_count) : ve::neg(cost_count);
  // The reduced offset lies in -(count-1) .. count-1. The index lies in 0 .. count-1, so one add
  // or subtract of count always brings the sum back into range. With 4 costumes: index 1 and
  // offset -5 reduce to -1, giving 0. Index 3 and offset 6 reduce to 2, giving 5, which wraps to
  // 1. A missing active costume gives 0 outright, the first costume.
  ve::Ref new_index = shifted_index(self, names, ve::rem(offset, divisor));
  if (ve::compare(new_index, zero, Py_LT))
    new_index = ve::add(new_index, cost_count);
  else if (ve::compare(new_index, ve::integer(count - 1), Py_GT))
    new_index = ve::sub(new_index, cost_count);
  // The name list read at the start is used for the lookup, with apply_proc_size defaulting to
  // True.
  ve::Method set_by_name(self, NAME("_set_costume_by_name"));
  set_by_name(ve::getitem(names, new_index), a[1], a.get(2, Py_True));
  return ve::Ref::none();
}

// This returns the name stored last by init or by a switch.
ve::Ref get_sprite_costume(PyObject* self, const ve::Args&) { return ve::attr(self, NAME("_active_costume_name")); }

// A switch that fails leaves the sprite as it was, the name of its costume too.
void keep_costume(ve::Kept& kept, PyObject* self) {
  // The sprite's picture state is recorded first, then the _active_costume_name field, into kept
  // before the wrapped body runs.
  velk::sprite::keep(kept, self);
  // The field list is built once, on the first call.
  static ve::Fields<1> name("_active_costume_name");
  PyObject* value[1];
  kept.fields(self, name, value);
}

// Only set_costume and set_costume_by_offset are wrapped. _set_costume_by_name and _change_costume
// change the sprite without anything being put back.
template <ve::Body F>
constexpr ve::Body keeping = ve::all_or_nothing<keep_costume, F>;

}  // namespace

VE_MODULE(sprite_of_type, "Sprites that show one costume of their sprite type at a time and switch between them.") {
  self_module.replace(module.get());  // kept: methods outlive a dropped module
  if (!zero) zero = ve::integer(0).release();  // kept for the process, made once
  if (!one) one = ve::integer(1).release();
  // The sibling modules are stored as globals, so code that reads them at call time finds them.
  ve::Ref sprite = ve::sibling("sprite");
  module.set("sprite", sprite);
  module.set("_", ve::import_from("velk_engine.transl", "translator"));
  module.set("exc", ve::sibling("exception"));
  // The single base is sprite.Sprite_image, so the base initialiser reached through super() is
  // Sprite_image's unless a subclass adds bases.
  ve::Ref bases = ve::tuple_of(ve::attr(sprite, NAME("Sprite_image")));
  // The made class is stored in Sprite_of_type for the super() call in init.
  ve::retain(
      Sprite_of_type,
      module.add_class(
          "Sprite_of_type",
          "A sprite that shows one costume of a sprite type at a time.\n\n"
          "It switches costumes by name (set_costume) or by stepping through the type's costume order\n"
          "(set_costume_by_offset), keeping the direction it faces when asked. The sprite type is shared,\n"
          "not copied: costumes added to it or removed from it later are seen by the sprite. Angles are\n"
          "degrees counted clockwise, 0 up.",
          bases,
          {ve::fn<init>("__init__", {"sprite_type", "x", "y", "costume_name=None", "visible=True"},
                        "Make a sprite of sprite_type showing its costume costume_name, the anchor on (x, y).\n\n"
                        "costume_name None takes the type's first costume; visible says whether the sprite\n"
                        "is drawn. Raise Exception when the type has no costumes or none named costume_name."),
           ve::fn<keeping<set_costume>>(
               "set_costume", {"costume_name", "save_moving_angle", "apply_proc_size=True"},
               "Show the costume named costume_name.\n\n"
               "With save_moving_angle true the sprite keeps facing the way it faces now: its extra rotation\n"
               "takes up the difference between the old and the new costume's angle, flips included.\n"
               "apply_proc_size true keeps the size target given in percent for the new picture, false the\n"
               "one given in pixels, None the current choice. Raise exception.VelkEngineExceprion when the\n"
               "type has no costume named costume_name; a switch that fails leaves the sprite as it was."),
           ve::fn<keeping<set_costume_by_offset>>(
               "set_costume_by_offset", {"offset", "save_moving_angle", "apply_proc_size=True"},
               "Show the costume offset places after the current one in the type's costume order, cyclically.\n\n"
               "A negative offset steps back; an offset of 0, or a type without costumes, changes nothing.\n"
               "When the costume shown is no longer in the type, show its first costume instead.\n"
               "save_moving_angle and apply_proc_size act as in set_costume; a switch that fails leaves\n"
               "the sprite as it was."),
           ve::fn<get_sprite_costume>("get_sprite_costume", "Return the name of the costume set last."),
           ve::fn<set_costume_by_name>(
               "_set_costume_by_name", {"name", "save_moving_angle", "apply_proc_size"},
               "Show the costume named name, as set_costume does, without putting anything back on failure.\n\n"
               "Raise exception.VelkEngineExceprion, changing nothing, when the type has no costume named\n"
               "name."),
           ve::fn<change_costume>(
               "_change_costume", {"image", "pos_offset", "orig_angle", "save_moving_angle", "apply_proc_size"},
               "Show the Surface image with the anchor pos_offset and the base angle orig_angle.\n\n"
               "With save_moving_angle true, first change the extra rotation so that the sprite keeps facing\n"
               "the way it faces; apply_proc_size goes to change_base_image.")}));
}
