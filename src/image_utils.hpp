// pygame's Surface as the engine reads it without asking it: where a call of get_size() or
// get_buffer() would make objects the collector tracks, and so may run anybody's code.
#pragma once
#include <cstdint>

#include "support/support.hpp"

namespace velk::image_utils {

// The heads of SDL 2's palette, pixel format and surface, laid out alike by every SDL 2 release.
struct SdlPalette {
  int ncolors;
  const uint8_t (*colors)[4];  // red, green, blue, alpha
  uint32_t version;            // counts every change of the colours
};
struct SdlPixelFormat {
  uint32_t format;
  SdlPalette* palette;
  uint8_t bits_per_pixel, bytes_per_pixel, padding[2];
  uint32_t mask[4];  // red, green, blue, alpha
  uint8_t loss[4], shift[4];
};
struct SdlSurface {
  uint32_t flags;
  SdlPixelFormat* format;
  int w, h, pitch;
  void* pixels;
  void* userdata;
  int locked;
};
constexpr uint32_t kRunLengthEncoded = 0x2;  // SDL_RLEACCEL: the pixels exist only while locked

// pygame 2's Surface object, whole: its size is what its class's instance size must be.
struct SurfaceObject {
  PyObject_HEAD
  SdlSurface* surf;  // NULL once its display is gone
  int owner;
  void* subsurface;
  PyObject* weakreflist;
  PyObject* locklist;
  PyObject* dependency;
};

// pygame's own Surface class, when o is an instance of it or of a subclass; NULL for anything
// else. Runs no code.
PyTypeObject* surface_class(PyObject* o) noexcept;

// The SDL surface of an instance of pygame's own Surface class or of a subclass; NULL for
// anything else, or where its display is gone.
const SdlSurface* sdl_surface(PyObject* o) noexcept;

// pygame's mask functions and its flip crash on a picture whose pixel data reaches 2 GiB (their
// offsets are C ints): raises pygame.error, naming the picture's size and what it is too large
// for (`use`: "for a mask", "to flip"), before such a picture reaches them. Anything else passes.
void refuse_oversized(PyObject* surface, const char* use);
inline void refuse_oversized_for_mask(PyObject* surface) { refuse_oversized(surface, "for a mask"); }

// What pygame's threshold mask is to be handed when `from_threshold` is called for the colour
// `colour` of `surface`. Where from_threshold is pygame's own: a picture too large for a mask is
// refused, and a picture of at most 16 bits a pixel (a palette, 15 or 16 bits), whose colours
// pygame's threshold mask misses, is handed as a new 32-bit picture of the colours it gives back
// (unmap_rgb of every pixel), a colour given as a pixel value of it read back the same way.
// Anything else is handed as it is.
struct ThresholdInput {
  ve::Ref surface, colour;
};
ThresholdInput threshold_input(PyObject* from_threshold, PyObject* surface, PyObject* colour);

}  // namespace velk::image_utils
