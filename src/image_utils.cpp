// Module image_utils: whether a picture has a colour, and the first colour it lacks.
//
// get_not_used_color gives the result of probing the search order colour by colour with
// pygame.mask.from_threshold(surf, colour, [1, 1, 1]) on the picture as it is when each probe
// runs, but reads the pixels once where they answer every probe left.
// from_threshold maps the colour and the threshold through the surface's format
// (SDL_MapRGBA, then SDL_GetRGBA), reads each pixel's channels as
// ((pixel & mask) >> shift) << loss, ignoring alpha and colour key, and sets a pixel when
// every channel differs from the colour's by less than the threshold's.
#include "image_utils.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace velk::image_utils {

PyTypeObject* surface_class(PyObject* o) noexcept {
  // Known by what it is: whatever pygame.Surface names, no other object is read as a surface.
  static ve::CType pygame_surface{"pygame.surface.Surface", sizeof(SurfaceObject)};
  for (PyTypeObject* t = Py_TYPE(o); t; t = t->tp_base)  // the chain of instance layouts
    if (pygame_surface.is(t)) return t;
  return nullptr;
}

const SdlSurface* sdl_surface(PyObject* o) noexcept {
  return surface_class(o) ? reinterpret_cast<const SurfaceObject*>(o)->surf : nullptr;
}

void refuse_oversized_for_mask(PyObject* surface) {
  const SdlSurface* s = sdl_surface(surface);
  if (!s || static_cast<int64_t>(s->pitch) * s->h < (int64_t{1} << 31)) return;
  int w = s->w, h = s->h;  // read before the import, which may run code
  ve::Ref error = ve::import_from("pygame", "error");
  PyErr_Format(error, "picture of %d x %d pixels is too large for a mask", w, h);
  ve::fail();
}

}  // namespace velk::image_utils

namespace {

using velk::image_utils::SdlSurface;
constexpr long kColours = 1L << 24;

struct Rgb {
  long c[3];
  bool all(long v) const { return c[0] == v && c[1] == v && c[2] == v; }
  bool positive() const { return c[0] > 0 && c[1] > 0 && c[2] > 0; }
};

ve::Ref colour_list(long r, long g, long b) { return ve::list_of(ve::integer(r), ve::integer(g), ve::integer(b)); }
ve::Ref colour_list(long index) { return colour_list(index >> 16, (index >> 8) & 0xFF, index & 0xFF); }

// A colour list of ours made to hold the colour at `index`. Its items are small ints, which are
// never made anew: nothing is allocated.
ve::Ref recoloured(ve::Ref list, long index) {
  long channels[3] = {index >> 16, (index >> 8) & 0xFF, index & 0xFF};
  for (int i = 0; i < 3; ++i) ve::check(PyList_SetItem(list, i, ve::integer(channels[i]).release()));
  return list;
}

ve::Ref surface_has_color(PyObject* m, const ve::Args& a) {
  ve::Ref from_threshold = ve::attr(ve::attr(ve::global(m, NAME("pygame")), NAME("mask")), NAME("from_threshold"));
  ve::Ref threshold = colour_list(1, 1, 1);
  ve::Ref mask = ve::call(from_threshold, a[0], a[1], threshold);
  static PyObject* const zero = PyLong_FromLong(0);
  return ve::Ref::own(PyObject_RichCompare(ve::call_method(mask, NAME("count")), zero, Py_GT));
}

// The probing method itself, from the colour `first` on, for what cannot be read directly.
ve::Ref probe_search(PyObject* m, PyObject* surf, long first = 0) {
  for (long index = first; index < kColours; ++index) {
    ve::Ref probe = ve::global(m, NAME("surface_has_color"));
    if (!ve::truth(ve::call(probe, surf, colour_list(index)))) return colour_list(index);
  }
  return ve::Ref::boolean(false);
}

// True while a probe would run this module's surface_has_color on pygame's own from_threshold,
// through whatever plain modules the globals lead to. Runs no code and allocates nothing.
bool probes_are_own(PyObject* m) {
  static ve::CFunction from_threshold{"mask", "from_threshold"};
  if (!ve::module_has<surface_has_color>(m, NAME("surface_has_color"))) return false;
  PyObject* mask = ve::module_entry_id(ve::module_entry_id(m, NAME("pygame")), NAME("mask"));
  return ve::module_has(mask, NAME("from_threshold"), from_threshold);
}

// ---------------------------------------------------------------- the surface

template <int N>
void read_ints(PyObject* seq, long (&out)[N]) {
  for (int i = 0; i < N; ++i) out[i] = static_cast<long>(ve::as_longlong(ve::item(seq, i)));
}

// GetRGBA(MapRGBA(colour)) in the surface's format, by the methods of pygame's own class (`cls`):
// map_rgb is SDL_MapRGBA itself (on SDL 2.0.10 and later), as from_threshold uses it, colour
// keys included. Given a list of ints they run no code and make nothing the collector tracks
// (an int, a Color), so no collection starts in them.
Rgb round_trip(PyObject* cls, PyObject* surf, PyObject* colour) {
  ve::Ref mapped = ve::call(ve::attr(cls, NAME("map_rgb")), surf, colour);
  Rgb out;
  read_ints<3>(ve::call(ve::attr(cls, NAME("unmap_rgb")), surf, mapped), out.c);
  return out;
}

// A picture's pixels and channels as SDL holds them at this moment. pygame frees the pixels of
// a surface initialised again, whatever holds it: the address is taken after the last code that
// may run before it is used, and used before the next.
class Picture {
  const unsigned char* base_ = nullptr;

 public:
  long width = 0, height = 0, pitch = 0, bytes = 0;
  uint32_t mask[3] = {};
  long shift[3] = {}, loss[3] = {};

  // False where the pixels are not there to read (its display is gone, run-length encoded and
  // not locked) or their layout is not modelled here (channels wider than 8 bits).
  bool read(PyObject* surf) noexcept {
    const SdlSurface* s = velk::image_utils::sdl_surface(surf);
    if (!s || !s->format || ((s->flags & velk::image_utils::kRunLengthEncoded) && s->locked <= 0)) return false;
    width = s->w;
    height = s->h;
    pitch = s->pitch;
    bytes = s->format->bytes_per_pixel;
    base_ = static_cast<const unsigned char*>(s->pixels);
    bool valid = bytes >= 1 && bytes <= 4 && width >= 0 && height >= 0 && pitch >= width * bytes &&
                 (base_ || width == 0 || height == 0);
    for (int i = 0; i < 3; ++i) {
      mask[i] = s->format->mask[i];
      shift[i] = s->format->shift[i];
      loss[i] = s->format->loss[i];
      valid = valid && shift[i] <= 31 && loss[i] <= 8;
    }
    return valid;
  }

  bool lossless() const { return loss[0] == 0 && loss[1] == 0 && loss[2] == 0; }
  uint32_t channel(uint32_t pixel, int i) const { return ((pixel & mask[i]) >> shift[i]) << loss[i]; }

  // Calls f with every pixel value, read as from_threshold reads it.
  template <class F>
  void each(F&& f) const {
    for (long y = 0; y < height; ++y) {
      const unsigned char* p = base_ + y * pitch;
      for (long x = 0; x < width; ++x, p += bytes) f(value(p));
    }
  }

 private:
  uint32_t value(const unsigned char* p) const {
    switch (bytes) {
      case 1: return p[0];
      case 2: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
      }
      case 3:
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        return p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
#else
        return p[2] | (p[1] << 8) | (static_cast<uint32_t>(p[0]) << 16);
#endif
      default: {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
      }
    }
  }
};

// ---------------------------------------------------------------- the two readings

// 24- and 32-bit pixels: a colour is found by a pixel of exactly its red, green and blue, so
// one reading answers every probe from the colour `first` on. The colour's index, or -1.
long first_absent_exact(const Picture& pic, long first) {
  // Among n pixels the first free colour from `first` on is at most first + n: only
  // indices up to it matter.
  long limit = std::min(first + pic.width * pic.height, kColours - 1);
  std::vector<uint64_t> seen(static_cast<size_t>(limit / 64 + 1), 0);
  seen[first >> 6] |= (uint64_t{1} << (first & 63)) - 1;  // the colours the probes passed
  pic.each([&](uint32_t v) {
    uint32_t r = pic.channel(v, 0), g = pic.channel(v, 1), b = pic.channel(v, 2);
    if (r > 255 || g > 255 || b > 255) return;
    long index = static_cast<long>((r << 16) | (g << 8) | b);
    if (index <= limit) seen[index >> 6] |= uint64_t{1} << (index & 63);
  });
  for (size_t w = static_cast<size_t>(first >> 6); w < seen.size(); ++w) {
    if (seen[w] == ~uint64_t{0}) continue;
    long index = static_cast<long>(w * 64 + __builtin_ctzll(~seen[w]));
    return index > limit ? -1 : index;
  }
  return -1;
}

// 8-bit pixels: whether a pixel's channel triple lies within the threshold of the colour
// mapped into the palette. A colour maps through pygame, so this reading answers one probe.
bool has_within(const Picture& pic, const Rgb& colour, const Rgb& threshold) {
  bool present[256] = {};
  pic.each([&](uint32_t v) { present[v & 0xFF] = true; });
  for (uint32_t v = 0; v < 256; ++v) {
    bool hit = present[v];
    for (int i = 0; i < 3; ++i)
      hit = hit && std::labs(static_cast<long>(pic.channel(v, i)) - colour.c[i]) < threshold.c[i];
    if (hit) return true;
  }
  return false;
}

// The probes in order, each on the picture as it is when it runs. Making a probe's colour may
// start a collection that runs anybody's code (replacing a probe, drawing on the picture or
// initialising it again); what a probe reads is taken after that, in a window that runs no code.
// As in the probing method, nothing is made after the last probe: its colour list is the result.
ve::Ref search(PyObject* m, PyObject* surf, PyObject* cls) {
  ve::Ref unit = colour_list(1, 1, 1);
  for (long index = 0; index < kColours; ++index) {
    ve::Ref colour = colour_list(index);
    Picture pic;
    auto ready = [&] { return probes_are_own(m) && pic.read(surf); };
    if (!ready()) return probe_search(m, surf, index);
    Rgb mapped = round_trip(cls, surf, colour), threshold = round_trip(cls, surf, unit);
    if (!ready()) return probe_search(m, surf, index);  // asked again after the calls
    if (!threshold.positive()) return colour;  // no pixel lies within a threshold of 0
    if (pic.bytes > 1) {
      if (!threshold.all(1) || !pic.lossless()) return probe_search(m, surf, index);
      long found = first_absent_exact(pic, index);
      return found < 0 ? ve::Ref::boolean(false) : recoloured(std::move(colour), found);
    }
    if (!has_within(pic, mapped, threshold)) return colour;
  }
  return ve::Ref::boolean(false);
}

ve::Ref get_not_used_color(PyObject* m, const ve::Args& a) {
  PyTypeObject* cls = velk::image_utils::surface_class(a[0]);
  if (!cls) return probe_search(m, a[0]);  // pygame's own error, or a replaced probe's answer
  return search(m, a[0], reinterpret_cast<PyObject*>(cls));
}

}  // namespace

VE_MODULE(image_utils) {
  module.set("pygame", ve::import("pygame"));
  module.functions({
      ve::fn<surface_has_color>("surface_has_color", {"surf", "color"}),
      ve::fn<get_not_used_color>("get_not_used_color", {"surf"}),
  });
}
