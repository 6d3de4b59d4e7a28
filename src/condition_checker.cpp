// Module condition_checker.
#include "support/support.hpp"

VE_MODULE(condition_checker) { (void)module; }
