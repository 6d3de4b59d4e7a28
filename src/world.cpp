// Module world: the game window with its background, icon and caption.

#include "support/support.hpp"

namespace {

ve::KeptModule self_module;  // this module, whose globals its code reads at call time

ve::Ref global(PyObject* name) { return self_module.global(name); }

// Both helpers reach pygame through the module's pygame global at each call.
ve::Ref pygame_attr(PyObject* name) { return ve::attr(global(NAME("pygame")), name); }
ve::Ref pg(PyObject* submodule, PyObject* name) { return ve::attr(pygame_attr(submodule), name); }

ve::Ref surface_of(PyObject* w, PyObject* h) { return ve::call(pygame_attr(NAME("Surface")), ve::list_of(w, h)); }

// The window field is None from __init__ until a create call stores the surface that set_mode
// returns.
bool has_window(PyObject* self) { return ve::attr(self, NAME("_window")).get() != Py_None; }

// The check goes through the _is_world_created method, so an override of it changes what counts as
// created for every caller of this helper.
bool world_created(PyObject* self) { return ve::truth(ve::call_method(self, NAME("_is_world_created"))); }

ve::Ref init(PyObject* self, const ve::Args&) {
  ve::set_attr(self, NAME("sprite_manager"), Py_None);
  ve::set_attr(self, NAME("_window"), Py_None);
  // The default background colour is black, kept as a list like the colours set later.
  ve::set_attr(self, NAME("_bkg_color"), ve::list_of(ve::integer(0), ve::integer(0), ve::integer(0)));
  ve::set_attr(self, NAME("_bkg_pic"), Py_None);
  // Until a window exists the background is a 1000 x 1000 placeholder surface and the icon a blank
  // 32 x 32 one; _update_bkg replaces the background with one at the window's size.
  ve::Ref big = ve::integer(1000), icon = ve::integer(32);
  ve::set_attr(self, NAME("_bkg"), surface_of(big, big));
  ve::set_attr(self, NAME("_icon_pic"), surface_of(icon, icon));
  ve::set_attr(self, NAME("_cap"), ve::text(""));
  return ve::Ref::none();
}

// The stored state reaches the window, always in this order.
void apply_all(PyObject* self) {
  ve::call_method(self, NAME("_update_bkg"));
  // The manager is built or fed after the background is composed, so it receives the new surface.
  ve::call_method(self, NAME("_update_sprite_manager"));
  ve::call_method(self, NAME("_update_caption"));
  ve::call_method(self, NAME("_update_icon"));
}

ve::Ref create_world(PyObject* self, const ve::Args& a) {
  // Both positions are optional, and both must be given for either to take effect.
  PyObject* x = a.get(2, Py_None);
  PyObject* y = a.get(3, Py_None);
  // The position matters only for the first window; x 100 and y 50 give SDL_VIDEO_WINDOW_POS the
  // text "100, 50", set before set_mode opens the window.
  if (x != Py_None && y != Py_None && !has_window(self)) {
    ve::Ref pos = ve::Ref::own(PyUnicode_FromFormat("%S, %S", x, y));
    ve::setitem(ve::attr(global(NAME("os")), NAME("environ")), ve::text("SDL_VIDEO_WINDOW_POS"), pos);
  }
  ve::Ref set_mode = pg(NAME("display"), NAME("set_mode"));
  // Flags 0 ask for an ordinary window; a later call replaces the stored window surface with the
  // new one.
  ve::set_attr(self, NAME("_window"), ve::call(set_mode, ve::list_of(a[0], a[1]), ve::integer(0)));
  apply_all(self);
  return ve::Ref::none();
}

ve::Ref change_world(PyObject* self, const ve::Args& a) {
  // Dispatch goes through the method name, so a subclass's create_world is the one used.
  ve::call_method(self, NAME("create_world"), a[0], a[1]);
  return ve::Ref::none();
}

ve::Ref create_world_fullscreen(PyObject* self, const ve::Args&) {
  ve::Ref set_mode = pg(NAME("display"), NAME("set_mode"));
  ve::Ref zero = ve::integer(0);
  // A size of 0 x 0 with FULLSCREEN makes pygame use the screen's current resolution.
  ve::Ref size = ve::list_of(zero, zero);
  ve::set_attr(self, NAME("_window"), ve::call(set_mode, size, pygame_attr(NAME("FULLSCREEN"))));
  apply_all(self);
  return ve::Ref::none();
}

ve::Ref change_world_fullscreen(PyObject* self, const ve::Args&) {
  ve::call_method(self, NAME("create_world_fullscreen"));
  return ve::Ref::none();
}

// The window surface, or the generic exception (no message) before one exists.
ve::Ref window_or_raise(PyObject* self) {
  // An Exception without a message is raised whenever _is_world_created reports false.
  if (!world_created(self)) {
    PyErr_SetNone(PyExc_Exception);
    ve::fail();
  }
  return ve::attr(self, NAME("_window"));
}

ve::Ref get_world_size(PyObject* self, const ve::Args&) {
  return ve::call_method(window_or_raise(self), NAME("get_size"));
}

ve::Ref get_world_fullscreen(PyObject* self, const ve::Args&) {
  ve::Ref flags = ve::call_method(window_or_raise(self), NAME("get_flags"));
  // The window's flags are masked with FULLSCREEN and the result turned into a bool.
  ve::Ref masked = ve::Ref::own(PyNumber_And(flags, pygame_attr(NAME("FULLSCREEN"))));
  return ve::Ref::boolean(ve::truth(masked));
}

// Stores first, then rebuilds the background and hands it on.
void store_background(PyObject* self, PyObject* field, PyObject* value) {
  // The value is stored before the rebuild, so it stays even if composing or handing on the
  // background raises; without a window both steps do nothing.
  ve::set_attr(self, field, value);
  ve::call_method(self, NAME("_update_bkg"));
  ve::call_method(self, NAME("_update_sprite_manager"));
}

ve::Ref set_world_background_color(PyObject* self, const ve::Args& a) {
  // The colour is copied into a new list, so a tuple (255, 0, 0) is stored as [255, 0, 0] and
  // later changes to the caller's object do not reach it; a non-sequence raises before anything is
  // stored.
  store_background(self, NAME("_bkg_color"), ve::Ref::own(PySequence_List(a[0])));
  return ve::Ref::none();
}

// `fill` is accepted for the callers' sake; the composition does not depend on it.
ve::Ref set_world_background_image(PyObject* self, const ve::Args& a) {
  // None clears the picture; any other value is loaded by pygame.image.load at once, and a failing
  // load leaves the stored picture as it was.
  ve::Ref pic = a[0] == Py_None ? ve::Ref::none() : ve::call(pg(NAME("image"), NAME("load")), a[0]);
  store_background(self, NAME("_bkg_pic"), pic);
  return ve::Ref::none();
}

ve::Ref set_icon(PyObject* self, const ve::Args& a) {
  ve::Ref pic = ve::call(pg(NAME("image"), NAME("load")), a[0]);
  ve::Ref scale = pg(NAME("transform"), NAME("scale"));
  ve::Ref side = ve::integer(32);
  // Every icon is scaled to exactly 32 x 32, whatever the file's size or aspect.
  ve::Ref icon = ve::call(scale, pic, ve::list_of(side, side));
  ve::set_attr(self, NAME("_icon_pic"), icon);
  ve::call_method(self, NAME("_update_icon"));
  return ve::Ref::none();
}

ve::Ref set_caption(PyObject* self, const ve::Args& a) {
  // str() is applied when the caption is stored, so get_caption returns a string.
  ve::set_attr(self, NAME("_cap"), ve::Ref::own(PyObject_Str(a[0])));
  ve::call_method(self, NAME("_update_caption"));
  return ve::Ref::none();
}

ve::Ref get_caption(PyObject* self, const ve::Args&) { return ve::attr(self, NAME("_cap")); }

ve::Ref update(PyObject* self, const ve::Args&) {
  if (!world_created(self)) return ve::Ref::none();
  ve::Ref manager = ve::attr(self, NAME("sprite_manager"));
  // The manager is None only before the first window; once built, it draws the sprites ahead of
  // the flip.
  if (manager.get() != Py_None) ve::call_method(manager, NAME("update_sprites"));
  ve::call(pg(NAME("display"), NAME("flip")));
  return ve::Ref::none();
}

ve::Ref is_world_created(PyObject* self, const ve::Args&) { return ve::Ref::boolean(has_window(self)); }

// target.blit(self.<field>, [0, 0]): the method found before the field is read and the corner made.
void blit_field(PyObject* self, PyObject* target, PyObject* field, PyObject* zero) {
  ve::Method blit(target, NAME("blit"));
  ve::Ref picture = ve::attr(self, field);
  blit(picture, ve::list_of(zero, zero));
}

ve::Ref update_bkg(PyObject* self, const ve::Args&) {
  ve::Ref window = ve::attr(self, NAME("_window"));
  // With no window there is nothing to size the background to, so the stored one stays.
  if (window.get() == Py_None) return ve::Ref::none();
  auto [w, h] = ve::unpack<2>(ve::call_method(window, NAME("get_size")));
  // A fresh surface matches the window each time: for an 800 x 600 window it is 800 x 600, filled
  // with the colour, and the picture is then drawn at its top-left corner at its own size.
  ve::Ref bkg = surface_of(w, h);
  ve::Method fill(bkg, NAME("fill"));
  fill(ve::attr(self, NAME("_bkg_color")));
  ve::Ref zero = ve::integer(0);
  if (ve::attr(self, NAME("_bkg_pic")).get() != Py_None) blit_field(self, bkg, NAME("_bkg_pic"), zero);
  ve::set_attr(self, NAME("_bkg"), bkg);  // dropping the old one may run code: the fields are read again
  // The new background covers the window from (0, 0), over whatever was drawn there.
  blit_field(self, ve::attr(self, NAME("_window")), NAME("_bkg"), zero);
  return ve::Ref::none();
}

// Built once, on the first window; afterwards it only receives each new background.
ve::Ref update_sprite_manager(PyObject* self, const ve::Args&) {
  // The manager is made at most once, on the first call that finds a window; later windows keep
  // the same manager.
  if (ve::attr(self, NAME("sprite_manager")).get() == Py_None && has_window(self)) {
    ve::Ref manager_class = ve::attr(global(NAME("sprite")), NAME("Sprite_manager"));
    ve::Ref window = ve::attr(self, NAME("_window"));
    // The manager gets the window surface of that moment and the composed background.
    ve::set_attr(self, NAME("sprite_manager"), ve::call(manager_class, window, ve::attr(self, NAME("_bkg"))));
  }
  ve::Ref manager = ve::attr(self, NAME("sprite_manager"));  // as it is after the building ran
  if (manager.get() == Py_None) return ve::Ref::none();
  // Every call, including the one that builds the manager, hands it the current background.
  ve::Method set_background(manager, NAME("_set_background"));
  set_background(ve::attr(self, NAME("_bkg")));
  return ve::Ref::none();
}

// pygame.display.<function>(self.<field>) once a window exists.
void apply_to_window(PyObject* self, PyObject* function, PyObject* field) {
  // Before a window exists the stored caption or icon waits; apply_all passes it on when the
  // window opens.
  if (!has_window(self)) return;
  ve::Ref apply = pg(NAME("display"), function);
  ve::call(apply, ve::attr(self, field));
}

ve::Ref update_caption(PyObject* self, const ve::Args&) {
  apply_to_window(self, NAME("set_caption"), NAME("_cap"));
  return ve::Ref::none();
}

ve::Ref update_icon(PyObject* self, const ve::Args&) {
  apply_to_window(self, NAME("set_icon"), NAME("_icon_pic"));
  return ve::Ref::none();
}

}  // namespace

VE_MODULE(world, "The game window with its size, full-screen mode, background, icon and caption.") {
  self_module.replace(module.get());  // kept: methods outlive a dropped module
  // os is kept for setting SDL_VIDEO_WINDOW_POS in create_world.
  module.set("os", ve::import("os"));
  module.set("pygame", ve::import("pygame"));
  // The sibling sprite module supplies Sprite_manager, which is read at call time.
  module.set("sprite", ve::sibling("sprite"));
  module.add_class(
      "World",
      "The owner of the game window: its size or full-screen mode, background, icon and caption.\n\n"
      "Setters store their value and apply it once a window exists; opening a window applies all that is\n"
      "stored. The first window also gets the world's Sprite_manager, kept in sprite_manager, which draws\n"
      "the sprites at every update().",
      nullptr,
      {ve::fn<init>("__init__",
                    "Make a world without a window, with a black background and an empty caption."),
       ve::fn<create_world>("create_world", {"width", "height", "start_pos_x=None", "start_pos_y=None"},
                            "Open the window, or open it anew, at width x height pixels.\n\n"
                            "The stored background, caption and icon are applied; the first window gets the sprite\n"
                            "manager. When both start_pos_x and start_pos_y are given and the world has no window\n"
                            "yet, the window is placed at that point of the screen."),
       ve::fn<change_world>("change_world", {"width", "height"},
                            "Open the window anew at width x height pixels, as create_world without a position."),
       ve::fn<create_world_fullscreen>("create_world_fullscreen",
                                       "Open the window full screen, or switch it to full screen.\n\n"
                                       "The stored background, caption and icon are applied; the first window\n"
                                       "gets the sprite manager."),
       ve::fn<change_world_fullscreen>("change_world_fullscreen",
                                       "Switch the window to full screen, as create_world_fullscreen does."),
       ve::fn<get_world_size>("get_world_size",
                              "Return the window's size (width, height) in pixels.\n\n"
                              "Raise Exception, without a message, when no window exists yet."),
       ve::fn<get_world_fullscreen>("get_world_fullscreen",
                                    "Return whether the window is full screen.\n\n"
                                    "Raise Exception, without a message, when no window exists yet."),
       ve::fn<set_world_background_color>("set_world_background_color", {"color"},
                                          "Make color, a sequence [r, g, b], the background colour."),
       ve::fn<set_world_background_image>(
           "set_world_background_image", {"path_to_file", "fill=False"},
           "Show the picture in the file path_to_file over the background colour; None removes it.\n\n"
           "The picture lies at the window's top-left corner at its own size. The file is read at once, also\n"
           "before a window exists. fill is accepted and changes nothing."),
       ve::fn<set_icon>("set_icon", {"path_to_file"},
                        "Make the picture in the file path_to_file, scaled to 32 x 32 pixels, the window icon.\n\n"
                        "The file is read at once, also before a window exists."),
       ve::fn<set_caption>("set_caption", {"cap"}, "Make str(cap) the window caption."),
       ve::fn<get_caption>("get_caption", "Return the window caption, a string."),
       ve::fn<update>("update", "Draw the sprites and flip the display; do nothing before a window exists."),
       ve::fn<is_world_created>("_is_world_created", "Return whether the window exists."),
       ve::fn<update_bkg>("_update_bkg",
                          "Compose the background at the window's size and draw it onto the window, if any."),
       ve::fn<update_sprite_manager>("_update_sprite_manager",
                                     "Build the sprite manager on the first window, then hand it the background."),
       ve::fn<update_caption>("_update_caption", "Give the window the stored caption, once a window exists."),
       ve::fn<update_icon>("_update_icon", "Give the window the stored icon, once a window exists.")});
}
