// pygame's Surface as the engine reads it without asking it: where a call of get_size() or
// get_buffer() would make objects the collector tracks, and so may run anybody's code.
#pragma once
#include <cstdint>

#include "support/support.hpp"

namespace velk::image_utils {

// The heads of SDL 2's pixel format and surface, laid out alike by every SDL 2 release.
struct SdlPixelFormat {
  uint32_t format;
  void* palette;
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

// pygame's mask functions crash on a picture whose pixel data reaches 2 GiB (their offsets are C
// ints): raises pygame.error, naming the picture's size, before such a picture reaches them.
// Anything else passes.
void refuse_oversized_for_mask(PyObject* surface);

}  // namespace velk::image_utils
