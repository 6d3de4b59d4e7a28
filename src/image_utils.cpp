// Module image_utils: whether a picture has a colour, and the first colour it lacks.
//
// get_not_used_color gives the result of probing the search order colour by colour with
// pygame.mask.from_threshold(surf, colour, [1, 1, 1]), but reads the pixels only once.
// from_threshold maps the colour and the threshold through the surface's format
// (SDL_MapRGBA, then SDL_GetRGBA), reads each pixel's channels as
// ((pixel & mask) >> shift) << loss, ignoring alpha and colour key, and sets a pixel when
// every channel differs from the colour's by less than the threshold's.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/support.hpp"

namespace {

// pygame and its from_threshold as imported: the pixels are read directly only while a probe
// would reach these two. pygame.Surface as imported: its own methods tell the pixel layout,
// and calls of them run nothing but pygame. A run of the module replaces what an earlier kept.
PyObject* pygame;
PyObject* own_from_threshold;
PyObject* surface_type;
constexpr long kColours = 1L << 24;

struct Rgb {
  long c[3];
};

ve::Ref colour_list(long r, long g, long b) { return ve::list_of(ve::integer(r), ve::integer(g), ve::integer(b)); }
ve::Ref colour_list(long index) { return colour_list(index >> 16, (index >> 8) & 0xFF, index & 0xFF); }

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

// True while each probe would run this module's surface_has_color on pygame's from_threshold.
// The verdict holds until the next allocation of a tracked object or call: the pixels are read
// on its strength only after the last of those.
bool probes_are_own(PyObject* m) {
  if (!ve::module_has<surface_has_color>(m, NAME("surface_has_color"))) return false;
  if (ve::module_entry(m, NAME("pygame")).get() != pygame) return false;
  ve::Ref mask = ve::module_entry(pygame, NAME("mask"));
  return mask && own_from_threshold && ve::module_has(mask, NAME("from_threshold"), own_from_threshold);
}

// ---------------------------------------------------------------- the surface

// pygame.Surface's own methods, so that a subclass cannot misreport the pixel layout.
ve::Ref surface_call(PyObject* surf, PyObject* name) {
  return ve::call(ve::attr(surface_type, name), surf);
}

template <int N>
void read_ints(PyObject* seq, long (&out)[N]) {
  for (int i = 0; i < N; ++i) out[i] = static_cast<long>(ve::as_longlong(ve::item(seq, i)));
}

long read_int(PyObject* surf, PyObject* name) { return static_cast<long>(ve::as_longlong(surface_call(surf, name))); }

// GetRGBA(MapRGBA(colour)) in the surface's format: pygame's map_rgb is SDL_MapRGBA itself
// (on SDL 2.0.10 and later), as from_threshold uses it, colour keys included.
Rgb round_trip(PyObject* surf, PyObject* colour) {
  ve::Ref mapped = ve::call(ve::attr(surface_type, NAME("map_rgb")), surf, colour);
  Rgb out;
  read_ints<3>(ve::call(ve::attr(surface_type, NAME("unmap_rgb")), surf, mapped), out.c);
  return out;
}

// The pixel buffer, locked for as long as this lives.
class Pixels {
  ve::Ref proxy_;
  Py_buffer view_{};

 public:
  long width = 0, height = 0, pitch = 0, bytes = 0;

  explicit Pixels(PyObject* surf) {
    long size[2];
    read_ints<2>(surface_call(surf, NAME("get_size")), size);
    width = size[0];
    height = size[1];
    pitch = read_int(surf, NAME("get_pitch"));
    bytes = read_int(surf, NAME("get_bytesize"));
    proxy_ = surface_call(surf, NAME("get_buffer"));
    ve::check(PyObject_GetBuffer(proxy_, &view_, PyBUF_SIMPLE));
    bool fits = bytes >= 1 && bytes <= 4 && width >= 0 && height >= 0 && pitch >= width * bytes &&
                (height == 0 || (height - 1) * pitch + width * bytes <= view_.len);
    if (!fits) {
      PyBuffer_Release(&view_);
      ve::raise(PyExc_ValueError, "surface pixels do not match its size");
    }
  }
  ~Pixels() { PyBuffer_Release(&view_); }
  Pixels(const Pixels&) = delete;
  Pixels& operator=(const Pixels&) = delete;

  // Calls f with every pixel value, read as from_threshold reads it.
  template <class F>
  void each(F&& f) const {
    const auto* base = static_cast<const unsigned char*>(view_.buf);
    for (long y = 0; y < height; ++y) {
      const unsigned char* p = base + y * pitch;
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

struct Channels {
  uint32_t mask[3];
  long shift[3], loss[3];

  explicit Channels(PyObject* surf) {
    long masks[4];
    read_ints<4>(surface_call(surf, NAME("get_masks")), masks);
    for (int i = 0; i < 3; ++i) mask[i] = static_cast<uint32_t>(masks[i]);
    long shifts[4], losses[4];
    read_ints<4>(surface_call(surf, NAME("get_shifts")), shifts);
    read_ints<4>(surface_call(surf, NAME("get_losses")), losses);
    for (int i = 0; i < 3; ++i) {
      shift[i] = shifts[i];
      loss[i] = losses[i];
    }
  }
  bool lossless() const { return loss[0] == 0 && loss[1] == 0 && loss[2] == 0; }
  bool valid() const {
    for (int i = 0; i < 3; ++i)
      if (shift[i] < 0 || shift[i] > 31 || loss[i] < 0 || loss[i] > 8) return false;
    return true;
  }
  uint32_t channel(uint32_t pixel, int i) const { return ((pixel & mask[i]) >> shift[i]) << loss[i]; }
};

// ---------------------------------------------------------------- the two searches

// 24- and 32-bit pixels: a colour is found by a pixel of exactly its red, green and blue.
ve::Ref first_absent_exact(const Pixels& px, const Channels& ch) {
  // Among n pixels the first free colour is at most index n: only indices up to it matter.
  long limit = std::min(px.width * px.height, kColours - 1);
  std::vector<uint64_t> seen(static_cast<size_t>(limit / 64 + 1), 0);
  px.each([&](uint32_t v) {
    uint32_t r = ch.channel(v, 0), g = ch.channel(v, 1), b = ch.channel(v, 2);
    if (r > 255 || g > 255 || b > 255) return;
    long index = static_cast<long>((r << 16) | (g << 8) | b);
    if (index <= limit) seen[index >> 6] |= uint64_t{1} << (index & 63);
  });
  for (size_t w = 0; w < seen.size(); ++w) {
    if (seen[w] == ~uint64_t{0}) continue;
    long index = static_cast<long>(w * 64 + __builtin_ctzll(~seen[w]));
    if (index > limit) break;
    return colour_list(index);
  }
  return ve::Ref::boolean(false);
}

// The channel triples of the palette entries that the 8-bit pixels use.
std::vector<Rgb> used_triples(const Pixels& px, const Channels& ch) {
  bool present[256] = {};
  px.each([&](uint32_t v) { present[v & 0xFF] = true; });
  std::vector<Rgb> triples;
  for (uint32_t v = 0; v < 256; ++v)
    if (present[v]) triples.push_back({{ch.channel(v, 0), ch.channel(v, 1), ch.channel(v, 2)}});
  return triples;
}

bool within(const std::vector<Rgb>& triples, const Rgb& colour, const Rgb& threshold) {
  for (const Rgb& t : triples) {
    bool hit = true;
    for (int i = 0; i < 3; ++i) hit = hit && std::labs(t.c[i] - colour.c[i]) < threshold.c[i];
    if (hit) return true;
  }
  return false;
}

// 8-bit pixels: each probe's colour maps into the palette, so every colour is mapped through
// pygame and compared with the channel triples that the pixels hold. A colour's round trip may
// start a collection whose code replaces a probe's function or draws on the picture: both
// are read again after it, and the probes go on where they stopped once they are not our own.
ve::Ref first_absent_mapped(PyObject* m, PyObject* surf, const Pixels& px, const Channels& ch, const Rgb& threshold) {
  for (long index = 0; index < kColours; ++index) {
    ve::Ref colour = colour_list(index);
    Rgb mapped = round_trip(surf, colour);
    if (!probes_are_own(m)) return probe_search(m, surf, index);
    if (!within(used_triples(px, ch), mapped, threshold)) return colour;
  }
  return ve::Ref::boolean(false);
}

ve::Ref get_not_used_color(PyObject* m, const ve::Args& a) {
  PyObject* surf = a[0];
  if (!probes_are_own(m) || !ve::check(PyObject_IsInstance(surf, surface_type))) return probe_search(m, surf);
  Rgb threshold = round_trip(surf, colour_list(1, 1, 1));
  // A channel whose threshold maps to 0 (any lossy channel) never matches: no pixel is found.
  if (threshold.c[0] == 0 || threshold.c[1] == 0 || threshold.c[2] == 0)
    return probes_are_own(m) ? colour_list(0) : probe_search(m, surf);
  Channels ch(surf);
  Pixels px(surf);
  if (!probes_are_own(m)) return probe_search(m, surf);  // asked again after the last allocation
  bool exact = threshold.c[0] == 1 && threshold.c[1] == 1 && threshold.c[2] == 1 && ch.lossless();
  if (ch.valid() && px.bytes == 1) return first_absent_mapped(m, surf, px, ch, threshold);
  if (ch.valid() && exact) return first_absent_exact(px, ch);
  return probe_search(m, surf);  // a layout not modelled here, such as channels wider than 8 bits
}

}  // namespace

VE_MODULE(image_utils) {
  ve::Ref imported = ve::import("pygame");
  module.set("pygame", imported);
  Py_XSETREF(surface_type, ve::attr(imported, "Surface").release());
  Py_XSETREF(pygame, imported.release());
  Py_CLEAR(own_from_threshold);
  try {
    own_from_threshold = ve::attr(ve::attr(pygame, NAME("mask")), NAME("from_threshold")).release();
  } catch (const ve::PyErrorSet&) {
    ve::clear_lookup_error();  // a pygame without masks: every search probes, and each probe fails
  }
  module.functions({
      ve::fn<surface_has_color>("surface_has_color", {"surf", "color"}),
      ve::fn<get_not_used_color>("get_not_used_color", {"surf"}),
  });
}
