// Module sprite_text: a sprite that shows rendered text; it is its own text stage.
#include "support/support.hpp"

namespace {

PyObject* pygame;  // imported once by the module body, kept for the process
PyObject* Sprite_image;
PyObject* TextImageGenerator;

struct Defaults {
  PyObject *zero, *font_name, *font_size, *text_color;
};
Defaults dflt;

ve::Ref sprite_text_init(PyObject* self, const ve::Args& a) {
  ve::Ref placeholder = ve::call(ve::attr(pygame, NAME("Surface")), ve::list_of(ve::integer(1), ve::integer(1)));
  ve::call(ve::attr(Sprite_image, NAME("__init__")), self, placeholder, a[0], a[1], a[2], dflt.zero, dflt.zero,
           dflt.zero);
  ve::call(ve::attr(TextImageGenerator, NAME("__init__")), self, a[3], a.get(4, dflt.font_name),
           a.get(5, dflt.font_size), a.get(6, Py_False), a.get(7, Py_False), a.get(8, Py_False),
           a.get(9, dflt.text_color), a.get(10, Py_None), a.get(11, Py_None), a.get(12, Py_None),
           ve::attr(self, NAME("_on_text_image_change")));
  return ve::Ref::none();
}

// The font renders an empty text zero pixels wide, which no resizer can scale: such a
// text shows as a transparent picture one pixel wide and one font line high instead.
ve::Ref showable(ve::Ref image) {
  if (ve::as_longlong(ve::call_method(image, NAME("get_width"))) != 0) return image;
  ve::Ref size = ve::list_of(ve::integer(1), ve::call_method(image, NAME("get_height")));
  return ve::call(ve::attr(pygame, NAME("Surface")), size, ve::attr(pygame, NAME("SRCALPHA")));
}

ve::Ref on_text_image_change(PyObject* self, const ve::Args&) {
  ve::Ref image = ve::call_method(self, NAME("get_modified_image"));
  ve::Ref pos = ve::call_method(self, NAME("get_modified_pos"));
  ve::Ref angle = ve::call_method(self, NAME("get_modified_angle"));
  ve::call_method(self, NAME("change_base_image"), showable(std::move(image)), pos, angle);
  return ve::Ref::none();
}

}  // namespace

VE_MODULE(sprite_text) {
  pygame = module.keep("pygame", ve::import("pygame"));
  PyObject* sprite = module.keep("sprite", ve::sibling("sprite"));
  PyObject* image_generator = module.keep("image_generator", ve::sibling("image_generator"));
  Sprite_image = ve::attr(sprite, "Sprite_image").release();
  TextImageGenerator = ve::attr(image_generator, "TextImageGenerator").release();
  dflt = {ve::integer(0).release(), ve::text("Arial").release(), ve::integer(20).release(),
          ve::tuple_of(ve::integer(0), ve::integer(0), ve::integer(0)).release()};
  ve::Ref bases = ve::tuple_of(Sprite_image, TextImageGenerator);
  module.add_class("Sprite_text", bases,
                   {ve::fn<sprite_text_init>("__init__",
                                             {"x", "y", "visible", "text", "font_name", "font_size", "bold", "italic",
                                              "underline", "text_color", "back_color", "pos", "angle"},
                                             4),
                    ve::fn<on_text_image_change>("_on_text_image_change")});
}
