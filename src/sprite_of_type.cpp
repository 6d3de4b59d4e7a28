// Module sprite_of_type.
#include "support/support.hpp"

VE_MODULE(sprite_of_type) { (void)module; }
