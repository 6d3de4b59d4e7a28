// Module pygame_utils.
#include "support/support.hpp"

VE_MODULE(pygame_utils) { (void)module; }
