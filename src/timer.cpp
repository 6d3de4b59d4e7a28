// Module timer.
#include "support/support.hpp"

VE_MODULE(timer) { (void)module; }
