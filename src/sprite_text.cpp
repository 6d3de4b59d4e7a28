// Module sprite_text: a sprite that shows rendered text; it is its own text stage.
#include "support/support.hpp"

namespace {

ve::KeptModule self_module;  // this module, whose globals its code reads at call time

// Every global is read from the module's dict at call time, not captured when the module is made.
ve::Ref global(PyObject* name) { return self_module.global(name); }

// <module>.<class>.__init__ for a module-level name of this module.
ve::Ref initialiser(PyObject* module_name, PyObject* class_name) {
  // For example, (sprite, Sprite_image) gives sprite.Sprite_image.__init__. Each base's
  // initialiser is called explicitly with self, because the class has two bases needing different
  // arguments.
  return ve::attr(ve::attr(global(module_name), class_name), NAME("__init__"));
}

// These defaults are made once by the module and never released. zero fills posx, posy and
// base_angle of the sprite base.
struct Defaults {
  PyObject *zero, *font_name, *font_size, *text_color;
};
Defaults dflt;

ve::Ref sprite_text_init(PyObject* self, const ve::Args& a) {
  ve::Ref surface = ve::attr(global(NAME("pygame")), NAME("Surface"));
  // A 1×1 Surface lets Sprite_image be built before any text is rendered. The text stage's
  // callback replaces it.
  ve::Ref placeholder = ve::call(surface, ve::list_of(ve::integer(1), ve::integer(1)));
  ve::Ref sprite_init = initialiser(NAME("sprite"), NAME("Sprite_image"));
  // x, y and visible are followed by 0, 0, 0 for the anchor and base angle.
  ve::call(sprite_init, self, placeholder, a[0], a[1], a[2], dflt.zero, dflt.zero, dflt.zero);
  ve::Ref text_init = initialiser(NAME("image_generator"), NAME("TextImageGenerator"));
  ve::Ref callback = ve::attr(self, NAME("_on_text_image_change"));
  // The sprite base is initialised first, so the callback's change_base_image finds a working
  // sprite. The order is text, font_name, font_size, bold, italic, underline, text_color,
  // back_color, pos and angle, then the bound callback.
  ve::call(text_init, self, a[3], a.get(4, dflt.font_name), a.get(5, dflt.font_size), a.get(6, Py_False),
           a.get(7, Py_False), a.get(8, Py_False), a.get(9, dflt.text_color), a.get(10, Py_None), a.get(11, Py_None),
           a.get(12, Py_None), callback);
  return ve::Ref::none();
}

// The font renders an empty text zero pixels wide, which no resizer can scale: such a
// text shows as a transparent picture one pixel wide and one font line high instead:
// pygame.Surface([1, image.get_height()], pygame.SRCALPHA).
ve::Ref showable(ve::Ref image) {
  // Only a width of exactly 0 is replaced. Any other picture is passed through unchanged.
  if (ve::as_longlong(ve::call_method(image, NAME("get_width"))) != 0) return image;
  ve::Ref surface = ve::attr(global(NAME("pygame")), NAME("Surface"));
  // The height is the empty text's own height, so the line height of the font is kept.
  ve::Ref size = ve::list_of(ve::integer(1), ve::call_method(image, NAME("get_height")));
  ve::Ref flags = ve::attr(global(NAME("pygame")), NAME("SRCALPHA"));
  return ve::call(surface, size, flags);
}

ve::Ref on_text_image_change(PyObject* self, const ve::Args&) {
  ve::Ref image = ve::call_method(self, NAME("get_modified_image"));
  ve::Ref pos = ve::call_method(self, NAME("get_modified_pos"));
  ve::Ref angle = ve::call_method(self, NAME("get_modified_angle"));
  // The call passes three arguments and no apply_proc_size, so change_base_image uses its own
  // default for it.
  ve::call_method(self, NAME("change_base_image"), showable(std::move(image)), pos, angle);
  return ve::Ref::none();
}

}  // namespace

VE_MODULE(sprite_text, "The text sprite: a sprite that shows a rendered text and takes up each change of it.") {
  self_module.replace(module.get());  // kept: methods outlive a dropped module
  // pygame is imported when the module is made and is read back as a global by the methods.
  module.set("pygame", ve::import("pygame"));
  ve::Ref sprite = ve::sibling("sprite");
  ve::Ref image_generator = ve::sibling("image_generator");
  module.set("sprite", sprite);
  module.set("image_generator", image_generator);
  // The zero entry stands for all four defaults: they are made together, once.
  if (!dflt.zero)  // kept for the process, made once
    dflt = {ve::integer(0).release(), ve::text("Arial").release(), ve::integer(20).release(),
            ve::tuple_of(ve::integer(0), ve::integer(0), ve::integer(0)).release()};
  ve::Ref sprite_base = ve::attr(sprite, "Sprite_image");
  ve::Ref text_base = ve::attr(image_generator, "TextImageGenerator");
  // Sprite_image comes first in the bases, so a name both bases define resolves to the sprite's.
  ve::Ref bases = ve::tuple_of(sprite_base, text_base);
  module.add_class(
      "Sprite_text",
      "A sprite that shows a rendered text; it is its own text stage.\n\n"
      "It has the operations of Sprite_image and of TextImageGenerator. Each change of the text, the\n"
      "font, the colours, the text's anchor or its angle renders the text again and shows it at once,\n"
      "on the same position, at the same percent size, with the same turn and mirrors. get_pos and\n"
      "change_pos are the text's anchor in the rendered text (None for its centre); get_sprite_pos and\n"
      "move_sprite_to are the sprite's position in the window. change_image and change_base_image last\n"
      "only until the next text change; update() is the sprite's and renders nothing. The window must\n"
      "exist before a text sprite is made or its text changed. An empty text shows as a transparent\n"
      "picture one pixel wide and one line high.",
      bases,
      {ve::fn<sprite_text_init>(
           "__init__",
           {"x", "y", "visible", "text", "font_name='Arial'", "font_size=20", "bold=False", "italic=False",
            "underline=False", "text_color=(0, 0, 0)", "back_color=None", "pos=None", "angle=None"},
           "Make a text sprite that shows text with the text's anchor on the window point (x, y).\n\n"
           "pos is the anchor, a point of the rendered text in its pixels, None for its centre. back_color\n"
           "None leaves the background transparent. angle (None for 0) becomes the sprite's start angle,\n"
           "in degrees clockwise, 0 up, without turning the text."),
       ve::fn<on_text_image_change>(
           "_on_text_image_change",
           "Put the text stage's new picture, anchor and angle into the sprite as its source picture.\n\n"
           "The text stage calls it after each of its runs.")});
}
