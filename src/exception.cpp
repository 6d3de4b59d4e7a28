// Module exception: the engine's own error type.
#include "support/support.hpp"

VE_MODULE(exception, "The engine's own error type.") {
  // Exception is the only base, so handlers for Exception catch it and its args behave as
  // Exception's do.
  ve::Ref bases = ve::tuple_of(PyExc_Exception);
  // The class name is spelled exactly as shown, and callers must match it. The empty method list
  // leaves all behaviour inherited.
  module.add_class("VelkEngineExceprion",
                   "VelkEngineExceprion(*args)\n--\n\n"
                   "The engine's own error: raised when a sprite is switched to a costume its sprite type lacks.\n\n"
                   "Made like Exception, with the message as its argument; a handler for Exception catches it too.",
                   bases, {});
}
