// Module app.
#include "support/support.hpp"

VE_MODULE(app) { (void)module; }
