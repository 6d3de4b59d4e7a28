// Module sprite.
#include "support/support.hpp"

VE_MODULE(sprite) { (void)module; }
