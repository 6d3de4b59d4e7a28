// Module sprite_type_costume: the costume interface and the costume held in memory.
// Every costume hands out a fresh picture and a fresh anchor list, so callers may change them.
#include "support/support.hpp"

namespace {

// This is the assertion text that each abstract operation fails with.
constexpr const char* kAbstract = "method is abstract and must be overriden";

// One body per operation: the signature is kept per body function.
template <int Operation>
ve::Ref abstract(PyObject*, const ve::Args&) {
  // The condition is false, so the assertion fails on every call, whatever the arguments.
  ve::assert_that(false, kAbstract);
  return ve::Ref::none();
}

ve::Ref image_init(PyObject* self, const ve::Args& a) {
  // The Surface is copied when the costume is made, so later drawing on the caller's picture does
  // not reach the costume.
  ve::set_attr(self, NAME("_image"), ve::call_method(a[0], NAME("copy")));
  // PySequence_List accepts any sequence, so a tuple (10, 20) is stored as the list [10, 20].
  ve::set_attr(self, NAME("_pos"), ve::Ref::own(PySequence_List(a[1])));
  ve::set_attr(self, NAME("_angle"), a[2]);
  return ve::Ref::none();
}

ve::Ref image_get_image(PyObject* self, const ve::Args&) {
  // A copy is made on every call, so callers may draw on the result.
  return ve::call_method(ve::attr(self, NAME("_image")), NAME("copy"));
}
ve::Ref image_get_pos(PyObject* self, const ve::Args&) {
  // A new list is made on each call. Its elements are the stored ones.
  return ve::Ref::own(PySequence_List(ve::attr(self, NAME("_pos"))));
}
ve::Ref image_get_angle(PyObject* self, const ve::Args&) { return ve::attr(self, NAME("_angle")); }

}  // namespace

VE_MODULE(sprite_type_costume, "The costume interface and the costume held in memory.") {
  ve::Ref costume = module.add_class(
      "Sprite_type_costume",
      "The costume interface: a picture, its anchor and the angle the picture faces.\n\n"
      "Every costume returns a new picture and a new anchor list on each call, so that callers may change\n"
      "them. Here each operation is abstract and fails an assertion; a costume class overrides all three.",
      nullptr,
      {ve::fn<abstract<0>>("get_image", "Return a new copy of the costume's picture (abstract)."),
       ve::fn<abstract<1>>("get_pos",
                           "Return the costume's anchor as a new list [x, y] in the picture's pixels (abstract)."),
       ve::fn<abstract<2>>("get_angle",
                           "Return the angle the picture faces, in degrees clockwise from up (abstract).")});
  // The in-memory costume subclasses the interface and overrides all three of its operations.
  module.add_class(
      "Sprite_type_costume_image",
      "A costume held in memory: its own copy of a picture, an anchor and an angle, fixed when it is made.",
      ve::tuple_of(costume),
      {ve::fn<image_init>("__init__", {"image", "pos", "angle"},
                          "Make a costume of copies of the Surface image and the anchor pos, and of angle.\n\n"
                          "pos is the point [x, y] of the picture, in its own pixels, that a sprite keeps on its\n"
                          "position; angle is the direction the picture faces, in degrees clockwise from up."),
       ve::fn<image_get_image>("get_image", "Return a new copy of the costume's picture."),
       ve::fn<image_get_pos>("get_pos", "Return the costume's anchor as a new list [x, y]."),
       ve::fn<image_get_angle>("get_angle", "Return the angle the picture faces, in degrees clockwise from up.")});
}
