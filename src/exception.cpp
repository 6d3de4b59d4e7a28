// Module exception: the engine's own error type.
#include "support/support.hpp"

VE_MODULE(exception) {
  ve::Ref bases = ve::tuple_of(PyExc_Exception);
  module.add_class("VelkEngineExceprion", bases, {});
}
