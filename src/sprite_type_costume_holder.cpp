// Module sprite_type_costume_holder.
#include "support/support.hpp"

VE_MODULE(sprite_type_costume_holder) { (void)module; }
