// Module image_modifier.
#include "support/support.hpp"

VE_MODULE(image_modifier) { (void)module; }
