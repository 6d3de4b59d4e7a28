// Module id_generator.
#include "support/support.hpp"

VE_MODULE(id_generator) { (void)module; }
