// Module image_utils: whether a picture has a colour, and the first colour it lacks.
//
// A picture of 24 or 32 bits a pixel holds every 8-bit colour exactly: a pixel has a colour
// when its red, green and blue are the colour's, which is what
// pygame.mask.from_threshold(surf, colour, [1, 1, 1]) finds. On a picture of at most 16 bits a
// pixel (a palette, 15 or 16 bits) that mask finds nothing, for the threshold itself maps to 0.
// There a pixel has a colour when its stored red, green and blue bits (its index, on a palette)
// are those of the picture's own mapping of the colour (map_rgb): so a colour key made of a
// colour that no pixel has hides no pixel. That rule, and the refusal of a picture too large
// for pygame's masks, hold where the engine answers itself, that is while surface_has_color
// would call pygame's own from_threshold: a replaced from_threshold or surface_has_color is
// called as ever, with every picture, and its answers stand.
//
// get_not_used_color gives the result of probing the search order colour by colour with
// surface_has_color on the picture as it is when the search runs, but reads the pixels once.
// from_threshold maps the colour and the threshold through the surface's format
// (SDL_MapRGBA, then SDL_GetRGBA), reads each pixel's channels as
// ((pixel & mask) >> shift) << loss, ignoring alpha and colour key, and sets a pixel when
// every channel differs from the colour's by less than the threshold's.
#include "image_utils.hpp"

#include <algorithm>
#include <cstdint>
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

namespace {

// pygame's mask functions reach a picture's pixels through C int offsets.
void refuse_size(int w, int h, int64_t bytes, const char* use = "for a mask") {
  if (bytes < (int64_t{1} << 31)) return;
  ve::Ref error = ve::import_from("pygame", "error");  // may run code: the size is read before
  PyErr_Format(error, "picture of %d x %d pixels is too large %s", w, h, use);
  ve::fail();
}

}  // namespace

void refuse_oversized(PyObject* surface, const char* use) {
  if (const SdlSurface* s = sdl_surface(surface)) refuse_size(s->w, s->h, int64_t{s->pitch} * s->h, use);
}

}  // namespace velk::image_utils

namespace {

using velk::image_utils::SdlPalette;
using velk::image_utils::SdlSurface;
using velk::image_utils::ThresholdInput;
constexpr long kColours = 1L << 24;

// pygame's own threshold mask, known by what it is.
ve::CFunction own_from_threshold{"mask", "from_threshold"};

long colour_index(long r, long g, long b) { return (r << 16) | (g << 8) | b; }
ve::Ref colour_list(long r, long g, long b) { return ve::list_of(ve::integer(r), ve::integer(g), ve::integer(b)); }
ve::Ref colour_list(long index) { return colour_list(index >> 16, (index >> 8) & 0xFF, index & 0xFF); }

// A colour list of ours made to hold the colour at `index`. Its items are small ints, which are
// never made anew: nothing is allocated.
ve::Ref recoloured(ve::Ref list, long index) {
  long channels[3] = {index >> 16, (index >> 8) & 0xFF, index & 0xFF};
  for (int i = 0; i < 3; ++i) ve::check(PyList_SetItem(list, i, ve::integer(channels[i]).release()));
  return list;
}

// An int given as a colour: a pixel value, cut to 32 bits, as from_threshold reads it.
uint32_t pixel_value(PyObject* colour) {
  unsigned long v = PyLong_AsUnsignedLongMask(colour);
  if (v == static_cast<unsigned long>(-1) && PyErr_Occurred()) ve::fail();
  return static_cast<uint32_t>(v);
}

// ---------------------------------------------------------------- the surface

// At most 16 bits a pixel: too few to hold every 8-bit colour exactly.
bool low_depth(PyObject* surf) noexcept {
  const SdlSurface* s = velk::image_utils::sdl_surface(surf);
  return s && s->format && s->format->bytes_per_pixel >= 1 && s->format->bytes_per_pixel <= 2;
}

// A picture's layout, and its pixels as SDL holds them at this moment. pygame frees the pixels
// of a surface initialised again, whatever holds it: the address is taken after the last code
// that may run before it is used, and used before the next.
class Picture {
  const unsigned char* base_ = nullptr;

 public:
  long width = 0, height = 0, pitch = 0, bytes = 0;
  uint32_t mask[3] = {};
  long shift[3] = {}, loss[3] = {};
  const SdlPalette* palette = nullptr;
  uint32_t palette_version = 0;

  // False where the layout is not modelled here (channels wider than 8 bits, a palette of more
  // than 256 entries) or its display is gone.
  bool read_layout(PyObject* surf) noexcept {
    const SdlSurface* s = velk::image_utils::sdl_surface(surf);
    if (!s || !s->format) return false;
    width = s->w;
    height = s->h;
    pitch = s->pitch;
    bytes = s->format->bytes_per_pixel;
    base_ = static_cast<const unsigned char*>(s->pixels);
    bool valid = bytes >= 1 && bytes <= 4 && width >= 0 && height >= 0 && pitch >= width * bytes;
    for (int i = 0; i < 3; ++i) {
      mask[i] = s->format->mask[i];
      shift[i] = s->format->shift[i];
      loss[i] = s->format->loss[i];
      valid = valid && shift[i] <= 31 && loss[i] <= 8;
    }
    palette = s->format->palette;
    if (!palette) return valid;
    palette_version = palette->version;
    return valid && palette->ncolors >= 0 && palette->ncolors <= 256 && (palette->colors || !palette->ncolors);
  }
  // read_layout, and false where the pixels are not there to read (run-length encoded and not
  // locked).
  bool read(PyObject* surf) noexcept {
    const SdlSurface* s = velk::image_utils::sdl_surface(surf);
    if (!s || ((s->flags & velk::image_utils::kRunLengthEncoded) && s->locked <= 0)) return false;
    return read_layout(surf) && (base_ || width == 0 || height == 0);
  }
  bool same_layout(const Picture& o) const {
    return width == o.width && height == o.height && pitch == o.pitch && bytes == o.bytes &&
           std::equal(mask, mask + 3, o.mask) && std::equal(shift, shift + 3, o.shift) &&
           std::equal(loss, loss + 3, o.loss) && palette == o.palette && palette_version == o.palette_version;
  }

  bool low_depth() const { return bytes <= 2; }
  bool lossless() const { return loss[0] == 0 && loss[1] == 0 && loss[2] == 0; }
  uint32_t channel(uint32_t pixel, int i) const { return ((pixel & mask[i]) >> shift[i]) << loss[i]; }
  // The bits of a pixel that tell its colour: its red, green and blue; all of a palette's index.
  uint32_t colour_bits() const {
    uint32_t bits = mask[0] | mask[1] | mask[2];
    return bits ? bits : ~uint32_t{0};
  }

  // Calls f with every pixel value, read as from_threshold reads it.
  template <class F>
  void each(F&& f) const {
    any([&](uint32_t v) { return f(v), false; });
  }
  // Whether f is true of a pixel value; the rest is not read.
  template <class F>
  bool any(F&& f) const {
    for (long y = 0; y < height; ++y) {
      const unsigned char* p = base_ + y * pitch;
      for (long x = 0; x < width; ++x, p += bytes)
        if (f(value(p))) return true;
    }
    return false;
  }
  uint32_t at(long x, long y) const { return value(base_ + y * pitch + x * bytes); }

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

// While it lives, the pixels of a run-length encoded picture are there to read: pygame's own
// lock decodes them. Taking and giving back the lock are calls of pygame's, which may run code.
class Decoded {
  PyObject* cls_;
  PyObject* unlock_ = NAME("unlock");
  ve::Ref surf_;  // while this object holds the lock

 public:
  Decoded(PyObject* cls, PyObject* surf) : cls_(cls) {
    const SdlSurface* s = velk::image_utils::sdl_surface(surf);
    if (!s || !(s->flags & velk::image_utils::kRunLengthEncoded) || s->locked > 0) return;
    ve::call(ve::attr(cls, NAME("lock")), surf);
    surf_ = ve::Ref::borrow(surf);
  }
  Decoded(const Decoded&) = delete;
  Decoded& operator=(const Decoded&) = delete;
  ~Decoded() {
    if (!surf_) return;
    PyObject *type, *value, *trace;
    PyErr_Fetch(&type, &value, &trace);  // an error on its way out stays the one raised
    PyObject* unlock = PyObject_GetAttr(cls_, unlock_);
    PyObject* done = unlock ? PyObject_CallFunctionObjArgs(unlock, surf_.get(), nullptr) : nullptr;
    if (!done) PyErr_WriteUnraisable(surf_);
    Py_XDECREF(done);
    Py_XDECREF(unlock);
    PyErr_Restore(type, value, trace);
  }
};

// ---------------------------------------------------------------- the first colour no pixel has

constexpr long kProbe = -2;  // not answered by reading: the probes answer

// 24- and 32-bit pixels: a colour is found by a pixel of exactly its red, green and blue, so
// one reading answers every probe. The colour's index, or -1.
long first_absent_exact(const Picture& pic) {
  // Among n pixels the first free colour is at most n: only indices up to it matter.
  long limit = std::min(pic.width * pic.height, kColours - 1);
  std::vector<uint64_t> seen(static_cast<size_t>(limit / 64 + 1), 0);
  pic.each([&](uint32_t v) {
    uint32_t r = pic.channel(v, 0), g = pic.channel(v, 1), b = pic.channel(v, 2);
    if (r > 255 || g > 255 || b > 255) return;
    long index = colour_index(r, g, b);
    if (index <= limit) seen[index >> 6] |= uint64_t{1} << (index & 63);
  });
  for (size_t w = 0; w < seen.size(); ++w) {
    if (seen[w] == ~uint64_t{0}) continue;
    long index = static_cast<long>(w * 64 + __builtin_ctzll(~seen[w]));
    return index > limit ? -1 : index;
  }
  return -1;
}

// The values that the pixels of a picture of at most 16 bits a pixel hold, by their colour bits.
using Held = std::vector<char>;
Held held_values(const Picture& pic) {
  Held held(size_t{1} << (8 * pic.bytes), 0);
  uint32_t bits = pic.colour_bits();
  pic.each([&](uint32_t v) { held[v & bits] = 1; });
  return held;
}

// Without a palette SDL maps a colour channel by channel to its top bits ((c >> loss) << shift):
// the first colour of the search order with given top bits has the rest 0.
long first_unheld_channels(const Picture& pic, const Held& held) {
  uint32_t top[3], bits = pic.colour_bits();
  for (int i = 0; i < 3; ++i) top[i] = 255u >> pic.loss[i];
  for (uint32_t r = 0; r <= top[0]; ++r)
    for (uint32_t g = 0; g <= top[1]; ++g)
      for (uint32_t b = 0; b <= top[2]; ++b) {
        uint32_t v = ((r << pic.shift[0]) | (g << pic.shift[1]) | (b << pic.shift[2])) & bits;
        if (v >= held.size() || !held[v]) return colour_index(r << pic.loss[0], g << pic.loss[1], b << pic.loss[2]);
      }
  return -1;
}

// SDL's mapping of a colour into a palette (SDL_FindColor, alpha 255 as map_rgb asks it): the
// first entry of least squared distance over red, green, blue and alpha. An entry equal to an
// earlier one is never that first entry, and is left out.
class PaletteMap {
  struct Entry {
    int c[3];
    int alpha;  // the squared distance of its alpha from 255
    int index;
  };
  std::vector<Entry> entries_;

  static int near_gap(int c, int lo, int hi) { return c < lo ? lo - c : c > hi ? c - hi : 0; }
  static int far_gap(int c, int lo, int hi) { return std::max(c - lo, hi - c); }

 public:
  explicit PaletteMap(const SdlPalette& p) {
    for (int i = 0; i < p.ncolors; ++i) {
      const uint8_t* e = p.colors[i];
      bool seen = std::any_of(p.colors, p.colors + i, [&](const uint8_t(&o)[4]) { return std::equal(o, o + 4, e); });
      if (!seen) entries_.push_back({{e[0], e[1], e[2]}, (255 - e[3]) * (255 - e[3]), i});
    }
  }
  bool empty() const { return entries_.empty(); }
  bool all_held(const Held& held) const {
    return std::all_of(entries_.begin(), entries_.end(), [&](const Entry& e) { return held[e.index]; });
  }

  int nearest(const int c[3]) const {
    unsigned smallest = ~0u;
    int found = 0;
    for (const Entry& e : entries_) {
      unsigned d = e.alpha;
      for (int k = 0; k < 3; ++k) d += (e.c[k] - c[k]) * (e.c[k] - c[k]);
      if (d >= smallest) continue;
      found = e.index;
      if (d == 0) break;
      smallest = d;
    }
    return found;
  }

  // Whether every colour of the box of the given side from `lo` on each channel maps to a held
  // entry: true when each entry that may be nearest to one of them (no farther from the box
  // than some entry is from its farthest corner) is held.
  bool box_held(const int lo[3], int side, const Held& held) const {
    auto distance = [&](const Entry& e, int (*gap)(int, int, int)) {
      int d = e.alpha;
      for (int k = 0; k < 3; ++k) {
        int g = gap(e.c[k], lo[k], lo[k] + side - 1);
        d += g * g;
      }
      return d;
    };
    int bound = ~0u >> 1;
    for (const Entry& e : entries_) bound = std::min(bound, distance(e, far_gap));
    return std::all_of(entries_.begin(), entries_.end(),
                       [&](const Entry& e) { return held[e.index] || distance(e, near_gap) > bound; });
  }
};

// With a palette a colour maps to its nearest entry; the search skips every box of colours
// that can only map to held entries.
long first_unheld_entry(const Picture& pic, const Held& held) {
  PaletteMap map(*pic.palette);
  if (map.empty()) return held[0] ? -1 : 0;  // SDL maps every colour to 0
  if (map.all_held(held)) return -1;
  constexpr int kSide = 8, kBoxes = 256 / kSide;
  std::vector<signed char> boxes(kBoxes * kBoxes * kBoxes, 0);  // 1: every colour held, -1: not so
  int c[3];
  for (c[0] = 0; c[0] < 256; ++c[0])
    for (c[1] = 0; c[1] < 256; ++c[1])
      for (int lo = 0; lo < 256; lo += kSide) {
        signed char& box = boxes[((c[0] / kSide) * kBoxes + c[1] / kSide) * kBoxes + lo / kSide];
        if (!box) {
          int corner[3] = {c[0] / kSide * kSide, c[1] / kSide * kSide, lo};
          box = map.box_held(corner, kSide, held) ? 1 : -1;
        }
        if (box > 0) continue;
        for (c[2] = lo; c[2] < lo + kSide; ++c[2])
          if (!held[map.nearest(c)]) return colour_index(c[0], c[1], c[2]);
      }
  return -1;
}

// The first colour of the search order that no pixel has: its index, -1 for none, or kProbe.
long first_absent(const Picture& pic) {
  if (!pic.low_depth()) return pic.lossless() ? first_absent_exact(pic) : kProbe;
  Held held = held_values(pic);
  return pic.palette ? first_unheld_entry(pic, held) : first_unheld_channels(pic, held);
}

// ---------------------------------------------------------------- the module's functions

// On a picture of at most 16 bits a pixel: whether a pixel holds the picture's own mapping of
// `colour` (map_rgb; an int is a pixel value already, as from_threshold reads it). -1 for any
// other picture, and where map_rgb refuses the colour: from_threshold answers then, with its
// own error, and a colour's own code may run again there.
int holds_mapping(PyObject* surf, PyObject* colour) {
  PyObject* cls = reinterpret_cast<PyObject*>(velk::image_utils::surface_class(surf));
  if (!cls || !low_depth(surf)) return -1;
  uint32_t mapped;
  if (PyLong_Check(colour)) {
    mapped = pixel_value(colour);
  } else {
    try {
      mapped = static_cast<uint32_t>(ve::as_longlong(ve::call(ve::attr(cls, NAME("map_rgb")), surf, colour)));
    } catch (const ve::PyErrorSet&) {
      ve::clear_lookup_error();
      return -1;
    }
  }
  Decoded decoded(cls, surf);
  Picture pic;
  if (!pic.read(surf) || !pic.low_depth()) return -1;
  uint32_t bits = pic.colour_bits();
  return pic.any([&](uint32_t v) { return (v & bits) == (mapped & bits); });
}

ve::Ref surface_has_color(PyObject* m, const ve::Args& a) {
  ve::Ref from_threshold = ve::attr(ve::attr(ve::global(m, NAME("pygame")), NAME("mask")), NAME("from_threshold"));
  bool own = own_from_threshold.is(from_threshold);
  if (own) {
    velk::image_utils::refuse_oversized_for_mask(a[0]);
    int held = holds_mapping(a[0], a[1]);
    if (held >= 0) return ve::Ref::boolean(held);
  }
  ve::Ref threshold = colour_list(1, 1, 1);
  // Asked again: the code run since (a colour's, a lock's, a collection's) may have grown it.
  if (own) velk::image_utils::refuse_oversized_for_mask(a[0]);
  ve::Ref mask = ve::call(from_threshold, a[0], a[1], threshold);
  static PyObject* const zero = PyLong_FromLong(0);
  return ve::Ref::own(PyObject_RichCompare(ve::call_method(mask, NAME("count")), zero, Py_GT));
}

// The probing method itself, for what cannot be read directly.
ve::Ref probe_search(PyObject* m, PyObject* surf) {
  for (long index = 0; index < kColours; ++index) {
    ve::Ref probe = ve::global(m, NAME("surface_has_color"));
    if (!ve::truth(ve::call(probe, surf, colour_list(index)))) return colour_list(index);
  }
  return ve::Ref::boolean(false);
}

// True while a probe would run this module's surface_has_color on pygame's own from_threshold,
// through whatever plain modules the globals lead to. Runs no code and allocates nothing.
bool probes_are_own(PyObject* m) {
  if (!ve::module_has<surface_has_color>(m, NAME("surface_has_color"))) return false;
  PyObject* mask = ve::module_entry_id(ve::module_entry_id(m, NAME("pygame")), NAME("mask"));
  return ve::module_has(mask, NAME("from_threshold"), own_from_threshold);
}

// The probes, answered by one reading of the picture as it is when the search runs. Making
// the result's list or taking pygame's lock may run anybody's code (replacing a probe, drawing
// on the picture or initialising it again): what decides is read after that, in a window that
// runs no code. As in the probing method, nothing is made after the reading: the list made
// before is the result.
ve::Ref search(PyObject* m, PyObject* surf, PyObject* cls) {
  if (probes_are_own(m)) velk::image_utils::refuse_oversized_for_mask(surf);
  ve::Ref colour = colour_list(0);
  long found = kProbe;
  {
    Decoded decoded(cls, surf);
    Picture pic;
    if (probes_are_own(m) && pic.read(surf)) found = first_absent(pic);
  }
  if (found == kProbe) return probe_search(m, surf);
  return found < 0 ? ve::Ref::boolean(false) : recoloured(std::move(colour), found);
}

ve::Ref get_not_used_color(PyObject* m, const ve::Args& a) {
  PyTypeObject* cls = velk::image_utils::surface_class(a[0]);
  if (!cls) return probe_search(m, a[0]);  // pygame's own error, or a replaced probe's answer
  return search(m, a[0], reinterpret_cast<PyObject*>(cls));
}

// ---------------------------------------------------------------- the colours given back

// Every stored value's colour as the picture gives it back (unmap_rgb), as a pixel of the
// 32-bit picture `to`. A palette's index gives its entry, black past the last, which SDL reads
// without a call; else one call a value of each channel, which SDL reads from that channel's
// own bits. pygame's unmap_rgb, given an int, runs no code and makes nothing the collector
// tracks.
class ReadBack {
  std::vector<uint32_t> table_[3];
  uint32_t mask_[3] = {};
  long shift_[3] = {};
  bool palette_ = false;

  static void colour_of(PyObject* unmap, PyObject* surf, uint32_t v, long (&rgb)[3]) {
    ve::Ref colour = ve::call(unmap, surf, ve::integer(v));
    for (int i = 0; i < 3; ++i) rgb[i] = static_cast<long>(ve::as_longlong(ve::item(colour, i)) & 0xFF);
  }

 public:
  ReadBack(PyObject* cls, PyObject* surf, const Picture& from, const Picture& to) {
    palette_ = from.palette != nullptr;
    if (palette_) {
      static constexpr uint8_t black[4] = {};
      for (int v = 0; v < 256; ++v) {
        const uint8_t* c = v < from.palette->ncolors ? from.palette->colors[v] : black;
        uint32_t pixel = 0;
        for (int i = 0; i < 3; ++i) pixel |= uint32_t{c[i]} << to.shift[i];
        table_[0].push_back(pixel);
      }
      return;
    }
    ve::Ref unmap = ve::attr(cls, NAME("unmap_rgb"));
    long rgb[3];
    for (int i = 0; i < 3; ++i) {
      mask_[i] = from.mask[i];
      shift_[i] = from.shift[i];
      for (uint32_t v = 0; v <= mask_[i] >> shift_[i]; ++v) {
        colour_of(unmap, surf, v << shift_[i], rgb);
        table_[i].push_back(static_cast<uint32_t>(rgb[i] << to.shift[i]));
      }
    }
  }
  uint32_t operator()(uint32_t v) const {
    if (palette_) return table_[0][v & 0xFF];
    uint32_t out = 0;
    for (int i = 0; i < 3; ++i) out |= table_[i][(v & mask_[i]) >> shift_[i]];
    return out;
  }
};

// The colours of a picture of at most 16 bits a pixel as it gives them back, in a new 32-bit
// picture of its size w x h; empty where the picture stops being such a picture of that size
// meanwhile (making the new one and taking the lock may run code) or cannot be read.
ThresholdInput read_back(PyObject* cls, PyObject* surf, PyObject* colour, int w, int h) {
  ve::Ref asked = PyLong_Check(colour) ? ve::call(ve::attr(cls, NAME("unmap_rgb")), surf, ve::integer(pixel_value(colour)))
                                       : ve::Ref::borrow(colour);
  ve::Ref copy = ve::call(cls, ve::tuple_of(ve::integer(w), ve::integer(h)), ve::integer(0), ve::integer(32));
  Decoded decoded(cls, surf);
  Picture from, to, now, target;
  if (!from.read_layout(surf) || !from.low_depth() || from.width != w || from.height != h) return {};
  if (!to.read(copy) || to.bytes != 4 || !to.lossless() || to.width != w || to.height != h) return {};
  ReadBack colours(cls, surf, from, to);
  // Both as the calls left them.
  if (!now.read(surf) || !now.same_layout(from) || !target.read(copy) || !target.same_layout(to)) return {};
  unsigned char* pixels = static_cast<unsigned char*>(velk::image_utils::sdl_surface(copy)->pixels);
  for (long y = 0; y < h; ++y) {
    unsigned char* q = pixels + y * to.pitch;
    for (long x = 0; x < w; ++x, q += 4) {
      uint32_t c = colours(now.at(x, y));
      std::memcpy(q, &c, 4);
    }
  }
  return {std::move(copy), std::move(asked)};
}

}  // namespace

namespace velk::image_utils {

ThresholdInput threshold_input(PyObject* from_threshold, PyObject* surface, PyObject* colour) {
  if (own_from_threshold.is(from_threshold)) {
    refuse_oversized_for_mask(surface);
    if (low_depth(surface)) {
      const SdlSurface* s = sdl_surface(surface);
      int w = s->w, h = s->h;
      refuse_size(w, h, int64_t{4} * w * h);  // the 32-bit picture read_back makes
      ThresholdInput read = read_back(reinterpret_cast<PyObject*>(surface_class(surface)), surface, colour, w, h);
      if (read.surface) return read;
      refuse_oversized_for_mask(surface);  // as the code run by read_back left it
    }
  }
  return {ve::Ref::borrow(surface), ve::Ref::borrow(colour)};
}

}  // namespace velk::image_utils

VE_MODULE(image_utils, "Colour search on pygame surfaces: whether a picture has a colour, and the first it lacks.") {
  module.set("pygame", ve::import("pygame"));
  module.functions({
      ve::fn<surface_has_color>(
          "surface_has_color", {"surf", "color"},
          "Return True when some pixel of surf has the red, green and blue of color, else False.\n\n"
          "color is a colour that pygame takes ([r, g, b], [r, g, b, a], a pygame Color); alpha and the\n"
          "colour key play no part. On a picture of at most 16 bits a pixel, a pixel has the colour when\n"
          "its stored bits are those the picture maps color to. A picture too large for a pygame mask\n"
          "raises pygame.error."),
      ve::fn<get_not_used_color>(
          "get_not_used_color", {"surf"},
          "Return the first colour that no pixel of surf has, as a new list [r, g, b], or False.\n\n"
          "The colours are tried with red outermost and blue innermost, each from 0 to 255: [0, 0, 0],\n"
          "[0, 0, 1], ..., [0, 0, 255], [0, 1, 0], ..., [255, 255, 255]; a pixel has a colour as\n"
          "surface_has_color says. False comes only when the picture holds every one of them."),
  });
}
