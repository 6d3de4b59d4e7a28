// Module sprite_type_costume_holder: the costume that fetches its record from the interface
// layer's data source on first use, resizes it and removes a colour, then serves it as a
// costume. A failed fetch leaves it unloaded, so the next use asks again.

#include "support/support.hpp"

namespace {

ve::KeptModule self_module;  // this module, whose globals its code reads at call time

ve::Ref global(PyObject* name) { return self_module.global(name); }

// This holds one picture, anchor and angle as they pass from one processing step to the next.
struct Stage {
  ve::Ref image, pos, angle;
};

// `image, pos, angle = result`
Stage unpack_stage(PyObject* result) {
  auto [image, pos, angle] = ve::unpack<3>(result);
  return {std::move(image), std::move(pos), std::move(angle)};
}

// This builds the three-element list [image, pos, angle] that the extract and prepare methods
// return.
ve::Ref as_list(const Stage& s) { return ve::list_of(s.image, s.pos, s.angle); }

// A failing membership test raises through check instead of reading as absent.
bool has_key(PyObject* map, PyObject* key) { return ve::check(PySequence_Contains(map, key)) != 0; }

// map[key] when key is in map, else None.
ve::Ref optional_item(PyObject* map, PyObject* key) {
  // A key present with the value None and an absent key both give None.
  return has_key(map, key) ? ve::getitem(map, key) : ve::Ref::none();
}

ve::Ref loader_init(PyObject* self, const ve::Args& a) {
  ve::set_attr(self, NAME("_data_source"), a[0]);
  ve::set_attr(self, NAME("sprite_type_id"), a[1]);
  ve::set_attr(self, NAME("sprite_costume_id"), a[2]);
  // A new costume is unloaded, and its three parts stay None until a record comes.
  ve::set_attr(self, NAME("_data_loaded"), Py_False);
  ve::set_attr(self, NAME("_image"), Py_None);
  ve::set_attr(self, NAME("_pos"), Py_None);
  ve::set_attr(self, NAME("_angle"), Py_None);
  // The default load_later True defers loading. A false value loads at once through _try_load,
  // which raises after all the fields above are set.
  if (!ve::truth(a.get(3, Py_True))) ve::call_method(self, NAME("_try_load"));
  return ve::Ref::none();
}

ve::Ref load_data(PyObject* self, const ve::Args& a) {
  // A loaded costume returns True without asking the data source, unless force_reload is true.
  if (ve::truth(ve::attr(self, NAME("_data_loaded"))) && !ve::truth(a.get(0, Py_False))) return ve::Ref::boolean(true);
  ve::Method fetch(ve::attr(self, NAME("_data_source")), NAME("get_sprite_type_costume_data"));
  ve::Ref type_id = ve::attr(self, NAME("sprite_type_id"));
  ve::Ref record = fetch(type_id, ve::attr(self, NAME("sprite_costume_id")));
  // A false record, such as None or an empty dict, returns False and leaves the flag and any
  // earlier parts as they were.
  if (!ve::truth(record)) return ve::Ref::boolean(false);
  // The record is stored before extraction. If extraction fails, the flag stays false, so the next
  // use fetches again.
  ve::set_attr(self, NAME("_costume_data"), record);
  Stage s = unpack_stage(ve::call_method(self, NAME("_extract_costume_data"), record));
  ve::set_attr(self, NAME("_image"), s.image);
  ve::set_attr(self, NAME("_pos"), s.pos);
  ve::set_attr(self, NAME("_angle"), s.angle);
  // The flag is set last, so it is true only once all three parts are in place.
  ve::set_attr(self, NAME("_data_loaded"), Py_True);
  return ve::Ref::boolean(true);
}

// Exception(_("Costume loading failed({costume_id})!").format(costume_id=...))
[[noreturn]] void loading_failed(PyObject* self) {
  // The translator is read from the module globals at call time. Its result is formatted with the
  // keyword costume_id.
  ve::Ref tmpl = ve::call(global(NAME("_")), ve::text("Costume loading failed({costume_id})!"));
  ve::Ref format = ve::attr(tmpl, NAME("format"));
  ve::Ref msg = ve::call_kw(format, ve::tuple_of(NAME("costume_id")), ve::attr(self, NAME("sprite_costume_id")));
  // The error is set with its class and a made instance, then raised by fail.
  PyErr_SetObject(PyExc_Exception, ve::call(PyExc_Exception, msg));
  ve::fail();
}

ve::Ref try_load(PyObject* self, const ve::Args&) {
  // _load_data is found by attribute lookup, so a subclass override decides what counts as loaded.
  if (!ve::truth(ve::call_method(self, NAME("_load_data")))) loading_failed(self);
  return ve::Ref::none();
}

ve::Ref get_image(PyObject* self, const ve::Args&) {
  // Each getter loads first. A costume without a record raises here before any part is read.
  ve::call_method(self, NAME("_try_load"));
  return ve::call_method(ve::attr(self, NAME("_image")), NAME("copy"));
}

ve::Ref get_pos(PyObject* self, const ve::Args&) {
  ve::call_method(self, NAME("_try_load"));
  return ve::Ref::own(PySequence_List(ve::attr(self, NAME("_pos"))));
}

ve::Ref get_angle(PyObject* self, const ve::Args&) {
  ve::call_method(self, NAME("_try_load"));
  return ve::attr(self, NAME("_angle"));
}

// The anchor's default is the middle of the unprocessed picture, as a float.
ve::Ref anchor_coordinate(PyObject* record, PyObject* key, PyObject* image, PyObject* size_getter) {
  ve::Ref value = ve::getitem(record, key);
  if (value.get() != Py_None) return value;
  // The constant is made once, on the first call, and kept for the process.
  static PyObject* const two = PyLong_FromLong(2);
  // For example, a picture 101 pixels wide gives the anchor x 50.5.
  return ve::truediv(ve::call_method(image, size_getter), two);
}

ve::Ref extract_costume_data(PyObject*, const ve::Args& a) {
  PyObject* record = a[0];
  // image, posx, posy and angle are taken from the record by subscript, and process is optional.
  // The default anchor is taken from the picture before it is processed.
  ve::Ref image = ve::getitem(record, NAME("image"));
  ve::Ref posx = anchor_coordinate(record, NAME("posx"), image, NAME("get_width"));
  ve::Ref posy = anchor_coordinate(record, NAME("posy"), image, NAME("get_height"));
  Stage s{std::move(image), ve::list_of(posx, posy), ve::getitem(record, NAME("angle"))};
  if (has_key(record, NAME("process"))) {
    // _prepare_image is reached through the class in the module globals at call time, so an
    // override on the class is used.
    ve::Ref prepare = ve::attr(global(NAME("Sprite_type_costume_loader")), NAME("_prepare_image"));
    // The prepared picture, anchor and angle replace the ones taken from the record.
    s = unpack_stage(ve::call(prepare, s.image, s.pos, s.angle, ve::getitem(record, NAME("process"))));
  }
  return as_list(s);
}

// image_modifier.<cls_name>.modify, one of the one-off stages, found before its arguments.
ve::Method one_off_stage(PyObject* cls_name) {
  // The modify method is looked up before its arguments are computed.
  return ve::Method(ve::attr(global(NAME("image_modifier")), cls_name), NAME("modify"));
}

// A side counts as wanted only when its key is present with a value other than None.
bool size_wanted(PyObject* prepare, PyObject* key) { return optional_item(prepare, key).get() != Py_None; }

Stage resize(const Stage& s, PyObject* prepare) {
  // A missing or None side reaches get_sizes_proportionally as None.
  ve::Ref w_mod = optional_item(prepare, NAME("width"));
  ve::Ref h_mod = optional_item(prepare, NAME("height"));
  auto [w_orig, h_orig] = ve::unpack<2>(ve::call_method(s.image, NAME("get_size")));
  ve::Ref proportional = ve::attr(global(NAME("math_utils")), NAME("get_sizes_proportionally"));
  // The two results are converted to int, width first, before the resizer gets them with the
  // stage.
  auto [w, h] = ve::unpack<2>(ve::call(proportional, w_orig, h_orig, w_mod, h_mod));
  ve::Method modify = one_off_stage(NAME("ImageResizer"));
  ve::Ref width = ve::to_int(w);
  return unpack_stage(modify(s.image, s.pos, s.angle, width, ve::to_int(h)));
}

Stage remove_colour(const Stage& s, PyObject* prepare) {
  ve::Method modify = one_off_stage(NAME("ImageColorRemover"));
  // remove_color_rgb and remove_color_thr are required only when remove_color is true.
  ve::Ref rgb = ve::getitem(prepare, NAME("remove_color_rgb"));
  return unpack_stage(modify(s.image, s.pos, s.angle, rgb, ve::getitem(prepare, NAME("remove_color_thr"))));
}

ve::Ref prepare_image(PyObject*, const ve::Args& a) {
  // The stage borrows the arguments. Each step that runs replaces it with new references.
  Stage s{ve::Ref::borrow(a[0]), ve::Ref::borrow(a[1]), ve::Ref::borrow(a[2])};
  PyObject* prepare = a[3];
  // Resizing runs before colour removal, so the colour is removed from the resized pixels.
  if (size_wanted(prepare, NAME("width")) || size_wanted(prepare, NAME("height"))) s = resize(s, prepare);
  // remove_color must be present and true. If it is missing or false, the picture keeps its
  // colours.
  if (has_key(prepare, NAME("remove_color")) && ve::truth(ve::getitem(prepare, NAME("remove_color"))))
    s = remove_colour(s, prepare);
  return as_list(s);
}

}  // namespace

VE_MODULE(sprite_type_costume_holder, "The costume that loads its record from a data source on first use.") {
  self_module.replace(module.get());  // kept: methods outlive a dropped module
  module.set("math_utils", ve::sibling("math_utils"));
  module.set("image_modifier", ve::sibling("image_modifier"));
  // The base class comes from the package's sprite_type_costume module and is also stored as a
  // global.
  ve::Ref costume = ve::import_from("velk_engine.sprite_type_costume", "Sprite_type_costume");
  module.set("Sprite_type_costume", costume);
  module.set("_", ve::import_from("velk_engine.transl", "translator"));
  module.add_class(
      "Sprite_type_costume_loader",
      "A costume whose record comes from a data source, fetched when the costume is first used.\n\n"
      "The record is asked for with data_source.get_sprite_type_costume_data(sprite_type_id,\n"
      "sprite_costume_id); its picture is resized and a colour removed from it as the record says, and\n"
      "from then on the costume is served like one held in memory. While no record has come, every use\n"
      "asks the data source again and raises Exception(\"Costume loading failed(<costume id>)!\").\n"
      "For the data source and its records see Sprite_type_factory.create_sprite_type_from_data_source.",
      ve::tuple_of(costume),
      {ve::fn<loader_init>("__init__", {"data_source", "sprite_type_id", "sprite_costume_id", "load_later=True"},
                           "Make the costume sprite_costume_id of the sprite type sprite_type_id from data_source.\n\n"
                           "With load_later false, load it at once, raising the load failure when the data\n"
                           "source has no record for it."),
       ve::fn<get_image>("get_image", "Load the costume if needed and return a new copy of its picture."),
       ve::fn<get_pos>("get_pos", "Load the costume if needed and return its anchor as a new list [x, y]."),
       ve::fn<get_angle>("get_angle",
                         "Load the costume if needed and return its angle, in degrees clockwise from up."),
       ve::fn<load_data>("_load_data", {"force_reload=False"},
                         "Load the costume if not loaded, or anew with force_reload; "
                         "return True, or False on no record.\n\n"
                         "No record is a false value from the data source; a costume loaded before then keeps\n"
                         "its parts."),
       ve::fn<try_load>("_try_load",
                        "Load the costume unless it is loaded.\n\n"
                        "Raise Exception(\"Costume loading failed(<costume id>)!\"), its text translated, when\n"
                        "the data source gives no record.")},
      {ve::fn<extract_costume_data>("_extract_costume_data", {"cost_data"},
                                    "Return [image, pos, angle] made from a costume record.\n\n"
                                    "A posx or posy of None stands for the middle of the picture; a \"process\" entry\n"
                                    "is applied with Sprite_type_costume_loader._prepare_image."),
       ve::fn<prepare_image>("_prepare_image", {"orig_image", "orig_pos", "orig_angle", "prepare_data"},
                             "Return [image, pos, angle] prepared as prepare_data asks: resized, a colour removed.\n\n"
                             "A \"width\" or \"height\" not None resizes the picture and its anchor, a missing side\n"
                             "following the picture's proportions; then a true \"remove_color\" makes the pixels\n"
                             "within \"remove_color_thr\" of \"remove_color_rgb\" transparent.")});
}
