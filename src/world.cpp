// Module world.
#include "support/support.hpp"

VE_MODULE(world) { (void)module; }
