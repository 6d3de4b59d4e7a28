// Module sprite_type_factory.
#include "support/support.hpp"

VE_MODULE(sprite_type_factory) { (void)module; }
