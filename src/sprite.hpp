// What the engine's other modules ask of a sprite beyond its Python interface.
#pragma once
#include "support/support.hpp"

namespace velk::sprite {

// Keeps what a change of a sprite's picture may change: every stage of its line, and the
// picture, rectangle, mask and change mark that the sprite took last.
void keep(ve::Kept& kept, PyObject* sprite);

}  // namespace velk::sprite
