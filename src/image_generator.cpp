// Module image_generator: the text stage, a source stage that renders its text with a system font.
#include "image_modifier.hpp"

namespace {

ve::KeptModule self_module;  // this module, whose globals its code reads at call time

ve::Ref global(PyObject* name) { return self_module.global(name); }

// A null argument slot and None both mean "not given", so an omitted optional argument acts like
// None.
bool is_none(PyObject* o) { return o == nullptr || o == Py_None; }
ve::Ref base_class() { return ve::attr(global(NAME("image_modifier")), NAME("ImageModifier")); }
ve::Ref data_of(PyObject* self) { return ve::attr(self, NAME("_modification_data")); }
ve::Ref setting(PyObject* self, PyObject* key) { return ve::getitem(data_of(self), key); }
// Copies any sequence into a new list, so later changes by the caller don't reach the stored
// value; None passes through unchanged.
ve::Ref new_list_or_none(PyObject* o) { return is_none(o) ? ve::Ref::none() : ve::Ref::own(PySequence_List(o)); }
// On a dict, PySequence_Contains tests the keys.
bool has_key(PyObject* map, PyObject* key) { return ve::check(PySequence_Contains(map, key)) != 0; }

// The base stage's run, called by the base's class name: a text sprite's own update is pygame's.
ve::Ref run(PyObject* self) { return ve::call(ve::attr(base_class(), NAME("update")), self); }

// A setter: where it fails, the stage (a text sprite's text side) is left as it was.
template <ve::Body F>
constexpr ve::Body keeping = ve::all_or_nothing<velk::image_modifier::keep_stage, F>;

ve::Ref init(PyObject* self, const ve::Args& a) {
  static PyObject* const arial = ve::intern("Arial");
  static PyObject* const twenty = PyLong_FromLong(20);
  static PyObject* const black = Py_BuildValue("(iii)", 0, 0, 0);
  // arial is not checked here.
  if (!twenty || !black) ve::fail();
  // The base is initialised with no image and with argument 10 as its callback before the settings
  // record exists.
  ve::call(ve::attr(base_class(), NAME("__init__")), self, Py_None, a.get(10, Py_None));
  // pos is copied first, so an invalid pos fails before any font is made.
  ve::Ref pos = new_list_or_none(a[8]);
  ve::Ref font_data = ve::Ref::own(PyDict_New());
  ve::setitem(font_data, NAME("name"), a.get(1, arial));
  ve::setitem(font_data, NAME("size"), a.get(2, twenty));
  ve::setitem(font_data, NAME("bold"), a.get(3, Py_False));
  ve::setitem(font_data, NAME("italic"), a.get(4, Py_False));
  ve::setitem(font_data, NAME("underline"), a.get(5, Py_False));
  // The font is made through the method on self, so a subclass's _get_font_by_data is used.
  ve::Ref font = ve::call_method(self, NAME("_get_font_by_data"), font_data);
  ve::Ref data = ve::Ref::own(PyDict_New());
  ve::setitem(data, NAME("font_data"), font_data);
  ve::setitem(data, NAME("font"), font);
  ve::setitem(data, NAME("text"), a[0]);
  ve::setitem(data, NAME("text_color"), a.get(6, black));
  ve::setitem(data, NAME("back_color"), a.get(7, Py_None));
  ve::setitem(data, NAME("pos"), pos);
  ve::setitem(data, NAME("angle"), a.get(9, Py_None));
  // The record is set only once it is complete, so a failure above leaves no partial settings.
  ve::set_attr(self, NAME("_modification_data"), data);
  // The first render happens at construction.
  return run(self);
}

// Indices 0 to 3 match change_data's arguments 1 to 4 (name, size, bold, italic); any other index
// means underline.
PyObject* font_key(int k) {
  switch (k) {
    case 0: return NAME("name");
    case 1: return NAME("size");
    case 2: return NAME("bold");
    case 3: return NAME("italic");
    default: return NAME("underline");
  }
}
template <int K>
ve::Ref get_font_setting(PyObject* self, const ve::Args&) {
  // Reads the live record on every call.
  return ve::getitem(setting(self, NAME("font_data")), font_key(K));
}

template <int K>
ve::Ref get_setting(PyObject* self, const ve::Args&) {
  // 0 selects text, 1 text_color, 2 back_color, and any other value selects angle.
  return setting(self, K == 0 ? NAME("text") : K == 1 ? NAME("text_color") : K == 2 ? NAME("back_color")
                                                                                     : NAME("angle"));
}

// Returns a fresh copy, so mutating the result leaves the stored anchor unchanged.
ve::Ref get_pos(PyObject* self, const ve::Args&) { return new_list_or_none(setting(self, NAME("pos"))); }

// font.set_underline(was) where a change fails after it switched the kept font's underline:
// the error in flight stays the one to report.
void underline_back(PyObject* font, PyObject* was) noexcept {
  PyObject *type, *value, *trace;
  // The error in flight is set aside so the set_underline call can run cleanly.
  PyErr_Fetch(&type, &value, &trace);
  PyObject* done = PyObject_CallMethodObjArgs(font, NAME("set_underline"), was, nullptr);
  if (done)
    Py_DECREF(done);
  else
    PyErr_Clear();
  // The original error is put back for the caller to see.
  PyErr_Restore(type, value, trace);
}

// Argument 0 is the text, 1 to 4 are name, size, bold and italic, 5 is underline, and 6 is
// text_color.
ve::Ref change_data(PyObject* self, const ve::Args& a) {
  ve::Ref data = data_of(self);
  ve::Ref font_data = ve::getitem(data, NAME("font_data"));
  bool rebuild = false;
  for (int k = 0; k < 4; ++k) {  // name, size, bold, italic: only a rebuild brings them to the font
    if (is_none(a[k + 1])) continue;
    // font_data is edited in place inside the record.
    ve::setitem(font_data, font_key(k), a[k + 1]);
    rebuild = true;
  }
  // The new font is built from the updated font_data, including its current underline flag; a new
  // underline value is applied to it below.
  if (rebuild) ve::setitem(data, NAME("font"), ve::call_method(self, NAME("_get_font_by_data"), font_data));
  auto text_and_run = [&] {
    if (!is_none(a[0])) ve::setitem(data, NAME("text"), a[0]);
    // Unlike init, a new text colour is stored as a list copy.
    if (!is_none(a[6])) ve::setitem(data, NAME("text_color"), new_list_or_none(a[6]));
    return run(self);
  };
  // Without an underline change, nothing on the font needs undoing if the run fails.
  if (is_none(a[5])) return text_and_run();
  // The font kept from before: its switch goes back where the change fails (a new one goes).
  ve::Ref was = rebuild ? ve::Ref() : ve::entry(font_data, NAME("underline"));
  // The flag goes into the record and onto the font before the run, because the run renders with
  // the record's font. For example, with font_size=30 and underline=True, the rebuilt font is
  // switched; since was stays empty, nothing is switched back on failure.
  ve::setitem(font_data, NAME("underline"), a[5]);
  ve::Ref font = ve::getitem(data, NAME("font"));
  ve::call_method(font, NAME("set_underline"), a[5]);
  try {
    return text_and_run();
  } catch (...) {
    // Only a kept font is undone here; a font rebuilt in this call is not switched back.
    if (was) underline_back(font, was);
    throw;
  }
}

// Shared by the three single-setting setters: store one value, then render once.
ve::Ref store_and_run(PyObject* self, PyObject* key, PyObject* value) {
  ve::setitem(data_of(self), key, value);
  return run(self);
}

ve::Ref change_back_color(PyObject* self, const ve::Args& a) {
  return store_and_run(self, NAME("back_color"), new_list_or_none(a[0]));
}
ve::Ref change_pos(PyObject* self, const ve::Args& a) {
  return store_and_run(self, NAME("pos"), new_list_or_none(a[0]));
}
// The angle is stored as given, with no copy or check.
ve::Ref change_angle(PyObject* self, const ve::Args& a) { return store_and_run(self, NAME("angle"), a[0]); }

// font.<setter>(options[key]): the method is found before its argument is read.
void switch_style(PyObject* font, PyObject* setter, PyObject* options, PyObject* key) {
  ve::Method set(font, setter);
  set(ve::getitem(options, key));
}

// self is unused: the font depends only on font_options.
ve::Ref get_font_by_data(PyObject*, const ve::Args& a) {
  PyObject* options = a[0];
  ve::Ref sys_font = ve::attr(ve::attr(global(NAME("pygame")), NAME("font")), NAME("SysFont"));
  ve::Ref name = ve::getitem(options, NAME("name")), size = ve::getitem(options, NAME("size"));
  ve::Ref bold = ve::getitem(options, NAME("bold")), italic = ve::getitem(options, NAME("italic"));
  // Calls SysFont with name, size, bold and italic.
  ve::Ref font = ve::call(sys_font, name, size, bold, italic);
  // The style switches follow the flags whatever face the system supplied.
  switch_style(font, NAME("set_underline"), options, NAME("underline"));
  switch_style(font, NAME("set_bold"), options, NAME("bold"));
  switch_style(font, NAME("set_italic"), options, NAME("italic"));
  return font;
}

// The record's font, or one made for this render from its font choice.
ve::Ref font_of(PyObject* data) {
  // A record without a font key gets a font built through TextImageGenerator for this render only;
  // it is not stored.
  if (has_key(data, NAME("font"))) return ve::getitem(data, NAME("font"));
  ve::Method make(global(NAME("TextImageGenerator")), NAME("_get_font_by_data"));
  return make(ve::getitem(data, NAME("font_data")));
}

ve::Ref render(PyObject*, const ve::Args& a) {
  // Only modification_data is read; the original image, position and angle are ignored.
  PyObject* data = a[3];
  ve::Ref font = font_of(data);
  ve::Method draw(font, NAME("render"));
  ve::Ref text = ve::getitem(data, NAME("text")), colour = ve::getitem(data, NAME("text_color"));
  // Calls Font.render(text, antialias=True, colour, background), where a None background gives a
  // transparent one.
  ve::Ref picture = draw(text, Py_True, colour, ve::getitem(data, NAME("back_color")));
  ve::Ref pos = has_key(data, NAME("pos")) ? new_list_or_none(ve::getitem(data, NAME("pos"))) : ve::Ref::none();
  // A missing or None anchor becomes the centre. A 120×40 picture gives [60.0, 20.0], since
  // truediv yields floats.
  if (pos.get() == Py_None) {
    static PyObject* const two = PyLong_FromLong(2);
    ve::Ref size = ve::call_method(picture, NAME("get_size"));
    ve::Ref x = ve::truediv(ve::item(size, 0), two);
    pos = ve::list_of(x, ve::truediv(ve::item(size, 1), two));
  }
  ve::Ref angle = has_key(data, NAME("angle")) ? ve::getitem(data, NAME("angle")) : ve::Ref::none();
  // A missing or None angle is handed on as 0.
  if (angle.get() == Py_None) angle = ve::integer(0);
  return ve::list_of(picture, pos, angle);
}

}  // namespace

VE_MODULE(image_generator, "The text stage: a source image stage that renders its text with a system font.") {
  self_module.replace(module.get());  // kept: methods outlive a dropped module
  // The sibling module becomes a global, and base_class reads ImageModifier from it.
  module.set("image_modifier", ve::sibling("image_modifier"));
  module.set("pygame", ve::import("pygame"));
  // ImageModifier is the single base, so run() and the keep_stage setters act on its state.
  ve::Ref bases = ve::tuple_of(base_class());
  module.add_class(
      "TextImageGenerator",
      "A source image stage that renders its text with a system font into a new picture at every run.\n\n"
      "Its result is [picture, pos, angle]: pos is the anchor in the picture's own pixels, the\n"
      "picture's centre while none is set; angle is handed on as set (degrees, 0 up,\n"
      "counter-clockwise), 0 while none is set, and the picture itself is never turned. Every\n"
      "setter stores its value and renders once; where it fails, the stage is left as it was.",
      bases,
      {ve::fn<init>("__init__",
                    {"text", "font_name='Arial'", "font_size=20", "bold=False", "italic=False", "underline=False",
                     "text_color=(0, 0, 0)", "back_color=None", "pos=None", "angle=None", "callback=None"},
                    "Keep the text settings given and render once; callback is called after every run.\n\n"
                    "back_color None gives a transparent background; pos is the anchor in the picture's own\n"
                    "pixels, None for its centre; angle None hands on 0. The colours are kept as given."),
       ve::fn<get_font_setting<0>>("get_font_name", "Return the font name."),
       ve::fn<get_font_setting<1>>("get_font_size", "Return the font size."),
       ve::fn<get_font_setting<2>>("get_font_bold", "Return the bold flag as stored."),
       ve::fn<get_font_setting<3>>("get_font_italic", "Return the italic flag as stored."),
       ve::fn<get_font_setting<4>>("get_font_underline", "Return the underline flag as stored."),
       ve::fn<get_setting<0>>("get_text", "Return the text."),
       ve::fn<get_setting<1>>("get_text_color", "Return the text colour, the object stored itself."),
       ve::fn<get_setting<2>>("get_back_color",
                              "Return the background colour, the object stored itself, or None for a transparent one."),
       ve::fn<get_pos>("get_pos", "Return a new list [x, y] of the anchor set, or None while the centre is used."),
       ve::fn<get_setting<3>>("get_angle", "Return the angle as set, or None while none is (0 is handed on)."),
       ve::fn<keeping<change_data>>(
           "change_data",
           {"text=None", "font_name=None", "font_size=None", "bold=None", "italic=None", "underline=None",
            "text_color=None"},
           "Change each setting given that is not None, then render once.\n\n"
           "A font name, size, bold or italic makes a new font; underline alone is switched on the kept one."),
       ve::fn<keeping<change_back_color>>("change_back_color", {"color"},
                                          "Set the background colour, None for a transparent one, and render once."),
       ve::fn<keeping<change_pos>>(
           "change_pos", {"pos"},
           "Set the anchor to pos in the picture's own pixels, None for its centre; render once."),
       ve::fn<keeping<change_angle>>(
           "change_angle", {"angle"},
           "Set the angle handed on in degrees, 0 up, counter-clockwise (None hands on 0); render once.\n\n"
           "The picture is not turned.")},
      {ve::fn<get_font_by_data>("_get_font_by_data", {"font_options"},
                                "Return a system font made from the name, size, bold, italic and underline of\n"
                                "font_options."),
       ve::fn<render>("_modify", {"orig_image", "orig_pos", "orig_angle", "modification_data"},
                      "Return [picture, anchor, angle] with the text of the settings modification_data rendered.\n\n"
                      "The three input values are not used. The anchor is the picture's centre [w / 2, h / 2]\n"
                      "where none is set, the angle 0.")});
}
