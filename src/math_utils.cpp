// Module math_utils.
#include "support/support.hpp"

VE_MODULE(math_utils) { (void)module; }
