// Module transl: the engine's texts for users, translated through gettext catalogues.
// The state lives in the module's globals, read at every call, as Python code reads them.
#include "support/support.hpp"

namespace {

// gettext.translation with fallback True returns a translation whose gettext hands texts back
// unchanged when no catalogue for the domain and language is found.
ve::Ref update_translation_func(PyObject* m, const ve::Args&) {
  // The keyword names, made once and held for the process, pair in order with the three values
  // passed below.
  static PyObject* const keywords = ve::tuple_of(NAME("domain"), NAME("localedir"), NAME("fallback")).release();
  ve::Ref translation = ve::attr(ve::global(m, NAME("gettext")), NAME("translation"));
  ve::Ref domain = ve::global(m, NAME("TRANSL_DOMAIN"));
  ve::Ref localedir = ve::global(m, NAME("_translation_dir"));
  // The domain and directory are read from the globals at each rebuild, so the value stored by
  // set_translation_directory is the one used.
  ve::Ref t = ve::call_kw(translation, keywords, domain, localedir, Py_True);
  ve::set_attr(m, NAME("_translate_func"), ve::attr(t, NAME("gettext")));
  return ve::Ref::none();
}

// The rebuild goes through the module global, so a rebound _update_translation_func is the one
// called.
ve::Ref rebuild(PyObject* m) { return ve::call(ve::global(m, NAME("_update_translation_func"))); }

ve::Ref set_lang(PyObject* m, const ve::Args& a) {
  ve::Ref environ = ve::attr(ve::global(m, NAME("os")), NAME("environ"));
  // Without an argument LANG is set to the empty string.
  ve::setitem(environ, NAME("LANG"), a.get(0, NAME("")));
  rebuild(m);
  return ve::Ref::none();
}

ve::Ref set_translation_directory(PyObject* m, const ve::Args& a) {
  // The directory is stored before the rebuild runs, which is why a failing rebuild still keeps
  // it.
  ve::set_attr(m, NAME("_translation_dir"), a[0]);
  rebuild(m);
  return ve::Ref::none();
}

// The translate function is the module's current one; it is None only until the rebuild at import
// has run.
ve::Ref translator(PyObject* m, const ve::Args& a) { return ve::call(ve::global(m, NAME("_translate_func")), a[0]); }

}  // namespace

VE_MODULE(transl, "The engine's texts for users, translated through gettext catalogues of the domain \"velk_engine\".") {
  module.set("gettext", ve::import("gettext"));
  module.set("os", ve::import("os"));
  module.set("TRANSL_DOMAIN", ve::text("velk_engine"));
  module.set("_translation_dir", Py_None);
  module.set("_translate_func", Py_None);
  module.functions({
      ve::fn<set_lang>("set_lang", {"lang=''"},
                       "Set the environment variable LANG to lang, then rebuild the translate function.\n\n"
                       "gettext picks the language from the environment: later texts come in that language."),
      ve::fn<set_translation_directory>(
          "set_translation_directory", {"dir"},
          "Look for the catalogues in dir from now on, then rebuild the translate function.\n\n"
          "With dir None, gettext's default directory is searched. dir is kept even when the rebuild\n"
          "fails, and every later rebuild fails the same way until another directory is set."),
      ve::fn<update_translation_func>(
          "_update_translation_func",
          "Rebuild the translate function from the current language and catalogue directory.\n\n"
          "Where no catalogue is found, texts are left unchanged."),
      ve::fn<translator>("translator", {"text"},
                         "Return text translated by the current catalogue, or text itself where it has none.\n\n"
                         "Translate a template before filling its {placeholders}."),
  });
  // The first rebuild runs at import, so translator works as soon as the module is loaded.
  rebuild(module.get());
}
