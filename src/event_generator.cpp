// Module event_generator.
#include "support/support.hpp"

VE_MODULE(event_generator) { (void)module; }
