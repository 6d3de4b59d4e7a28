// Module image_utils.
#include "support/support.hpp"

VE_MODULE(image_utils) { (void)module; }
