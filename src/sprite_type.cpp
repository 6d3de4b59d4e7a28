// Module sprite_type.
#include "support/support.hpp"

VE_MODULE(sprite_type) { (void)module; }
