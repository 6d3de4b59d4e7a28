// Module pygame_utils: turns the sampled input into the lists of pygame constants that events carry.
#include <cstdint>
#include <utility>

#include "support/support.hpp"

namespace {

// The type of pygame.key.get_pressed()'s result: a static tuple type of pygame's, whose lookups
// run no code.
ve::CType scancode_wrapper{"pygame.key.ScancodeWrapper"};

const char* const kKmodNames[] = {"KMOD_LSHIFT", "KMOD_RSHIFT", "KMOD_SHIFT", "KMOD_LCTRL", "KMOD_RCTRL",
                                  "KMOD_CTRL",   "KMOD_LALT",   "KMOD_RALT",  "KMOD_ALT",   "KMOD_LMETA",
                                  "KMOD_RMETA",  "KMOD_META",   "KMOD_CAPS",  "KMOD_NUM",   "KMOD_MODE"};

// The values of pygame's "K_" names in the namespace's order. A list once made is never
// changed; a changed namespace gets a new one. Kept for the process (no release at exit).
struct KeyCodes {
  PyObject* codes = nullptr;
  bool plain = true;  // every code an int that a key lookup takes without raising
};

bool plain_code(PyObject* value) {
  if (!PyLong_CheckExact(value)) return false;
  int overflow = 0;
  PyLong_AsLongAndOverflow(value, &overflow);
  return !overflow;
}

// The namespace's codes; nothing allocated during the walk may start a collection, so the
// namespace cannot change under it.
KeyCodes walk_namespace(PyObject* ns) {
  ve::Ref codes = ve::Ref::own(PyList_New(0));
  bool plain = true;
  PyObject *name, *value;
  Py_ssize_t pos = 0;
  while (PyDict_Next(ns, &pos, &name, &value)) {
    if (!PyUnicode_Check(name) || PyUnicode_Tailmatch(name, NAME("K_"), 0, 2, -1) != 1) continue;
    ve::append(codes, value);
    plain = plain && plain_code(value);
  }
  return {codes.release(), plain};
}

// Takes over `walked`; the old list goes last: its release may run code (a finaliser of a
// value no longer named) that changes the namespace, which the next call then walks again.
void keep_codes(KeyCodes& kept, KeyCodes walked) {
  PyObject* old = kept.codes;
  kept = walked;
  Py_XDECREF(old);
}

#if PY_VERSION_HEX < 0x030E0000
// pygame's namespace hardly ever changes: walk it again only when the dict's version moved.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
uint64_t dict_version(PyObject* ns) { return reinterpret_cast<PyDictObject*>(ns)->ma_version_tag; }
#pragma GCC diagnostic pop

const KeyCodes& key_codes(PyObject* ns) {
  static KeyCodes cached;
  static PyObject* cached_ns;  // held, so that its address cannot pass to another dict
  static uint64_t cached_version;
  if (cached_ns != ns || cached_version != dict_version(ns)) {
    KeyCodes walked = walk_namespace(ns);
    cached_version = dict_version(ns);  // the version walked, before any release runs code
    PyObject* old_ns = cached_ns;
    cached_ns = ve::Ref::borrow(ns).release();
    keep_codes(cached, walked);
    Py_XDECREF(old_ns);
  }
  return cached;
}
#else
const KeyCodes& key_codes(PyObject* ns) {
  static KeyCodes walked;
  keep_codes(walked, walk_namespace(ns));
  return walked;
}
#endif

// A sampled sequence in which no entry is held answers every key lookup with "not held". Only
// types whose lookup returns one of their own entries or misses qualify.
bool nothing_held(PyObject* keys) {
  PyTypeObject* t = Py_TYPE(keys);
  bool known = t == &PyTuple_Type || t == &PyList_Type || (scancode_wrapper.is(t) && PyType_IsSubtype(t, &PyTuple_Type));
  if (!known) return false;
  PyObject** items = PyList_CheckExact(keys) ? PySequence_Fast_ITEMS(keys) : &PyTuple_GET_ITEM(keys, 0);
  for (Py_ssize_t i = 0, n = Py_SIZE(keys); i < n; ++i)
    if (items[i] != Py_False) return false;
  return true;
}

ve::Ref key_list_of_pressed_keys(PyObject* m, const ve::Args& a) {
  PyObject* keys = a[0];
  ve::Ref vars = ve::global(m, NAME("vars"));
  ve::Ref module = ve::getitem(ve::attr(ve::global(m, NAME("sys")), NAME("modules")), NAME("pygame"));
  ve::Ref ns = ve::call(vars, module);
  if (!PyDict_Check(ns)) ve::raise(PyExc_TypeError, "the pygame module's namespace is not a dict");
  // Taken together and held: a call that runs code (the result's allocation among them) may
  // walk a changed namespace into the kept ones.
  const KeyCodes& k = key_codes(ns);
  ve::Ref codes = ve::Ref::borrow(k.codes);
  bool plain = k.plain;
  ve::Ref result = ve::Ref::own(PyList_New(0));
  if (plain && nothing_held(keys)) return result;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(codes.get()); ++i) {
    ve::Ref code = ve::Ref::borrow(PyList_GET_ITEM(codes.get(), i));  // a lookup may run code that empties the list
    ve::Ref held = ve::entry(keys, code);
    if (held && ve::truth(held)) ve::append(result, code);
  }
  return result;
}

ve::Ref control_key_list_of_pressed_keys(PyObject* m, const ve::Args& a) {
  ve::Ref result = ve::Ref::own(PyList_New(0));
  ve::for_each(ve::global(m, NAME("PYGAME_KMODS")), [&](PyObject* kmod) {
    if (ve::truth(ve::Ref::own(PyNumber_And(kmod, a[0])))) ve::append(result, kmod);
  });
  return result;
}

// The sequence's length is asked anew for each position: a lookup may run code that changes it.
ve::Ref mouse_button_list_of_pressed_buttons(PyObject* m, const ve::Args& a) {
  static PyObject* const button_names[] = {NAME("BUTTON_LEFT"), NAME("BUTTON_MIDDLE"), NAME("BUTTON_RIGHT")};
  ve::Ref result = ve::Ref::own(PyList_New(0));
  ve::Ref buttons[3];
  for (int i = 0; i < 3; ++i) buttons[i] = ve::attr(ve::global(m, NAME("pygame")), button_names[i]);
  for (int i = 0; i < 3; ++i) {
    Py_ssize_t n = PyObject_Size(a[0]);
    if (n < 0) ve::fail();
    if (i < n && ve::truth(ve::getitem(a[0], ve::integer(i)))) ve::append(result, buttons[i]);
  }
  return result;
}

}  // namespace

VE_MODULE(pygame_utils, "Converters from the sampled input state to the lists of pygame constants that events carry.") {
  module.set("sys", ve::import("sys"));
  ve::Ref pygame = ve::import("pygame");
  module.set("pygame", pygame);
  ve::Ref kmods = ve::Ref::own(PyList_New(0));
  for (const char* name : kKmodNames) ve::append(kmods, ve::attr(pygame, name));
  module.set("PYGAME_KMODS", kmods);
  module.functions(
      {ve::fn<key_list_of_pressed_keys>(
           "key_list_of_pressed_keys", {"keys_pressed"},
           "Return the list of pygame key codes that keys_pressed shows held.\n\n"
           "keys_pressed is looked up by key code, as pygame.key.get_pressed() returns it. The codes follow\n"
           "the order in which pygame defines its K_ names, so a code that pygame names twice is listed\n"
           "twice; a code that keys_pressed has no entry for counts as not held."),
       ve::fn<control_key_list_of_pressed_keys>(
           "control_key_list_of_pressed_keys", {"control_keys_bitmask"},
           "Return the entries of PYGAME_KMODS that share a bit with control_keys_bitmask, in their order.\n\n"
           "The mask is what pygame.key.get_mods() returns. A held left or right modifier brings its\n"
           "combined constant along: the left shift key alone gives [KMOD_LSHIFT, KMOD_SHIFT]."),
       ve::fn<mouse_button_list_of_pressed_buttons>(
           "mouse_button_list_of_pressed_buttons", {"buttons_pressed"},
           "Return the pygame button numbers (BUTTON_LEFT, BUTTON_MIDDLE, BUTTON_RIGHT) held in buttons_pressed.\n\n"
           "buttons_pressed holds truth values by position, 0 left, 1 middle, 2 right, as\n"
           "pygame.mouse.get_pressed() returns them; the extra buttons at positions 3 and 4 are never listed.")});
}
