// Module environ_data.
#include "support/support.hpp"

VE_MODULE(environ_data) { (void)module; }
