// Module sprite_type_costume.
#include "support/support.hpp"

VE_MODULE(sprite_type_costume) { (void)module; }
