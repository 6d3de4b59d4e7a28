// Module transl.
#include "support/support.hpp"

VE_MODULE(transl) { (void)module; }
