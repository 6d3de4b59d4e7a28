// Module object_manager.
#include "support/support.hpp"

VE_MODULE(object_manager) { (void)module; }
