// Module event.
#include "support/support.hpp"

VE_MODULE(event) { (void)module; }
