// Module event_id_pool.
#include "support/support.hpp"

VE_MODULE(event_id_pool) { (void)module; }
