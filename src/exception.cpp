// Module exception.
#include "support/support.hpp"

VE_MODULE(exception) { (void)module; }
