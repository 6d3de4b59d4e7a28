// Module exception: the engine's own error type.
#include "support/support.hpp"

VE_MODULE(exception, "The engine's own error type.") {
  ve::Ref bases = ve::tuple_of(PyExc_Exception);
  module.add_class("VelkEngineExceprion", nullptr, bases, {});
}
