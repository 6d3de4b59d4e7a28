// Module sprite_text.
#include "support/support.hpp"

VE_MODULE(sprite_text) { (void)module; }
