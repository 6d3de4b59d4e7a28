// Module image_generator.
#include "support/support.hpp"

VE_MODULE(image_generator) { (void)module; }
