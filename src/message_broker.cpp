// Module message_broker.
#include "support/support.hpp"

VE_MODULE(message_broker) { (void)module; }
