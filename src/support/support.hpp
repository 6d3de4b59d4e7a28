// Everything an engine module includes.
#pragma once
#include "api.hpp"
#include "define.hpp"
#include "kept.hpp"
#include "lookup.hpp"
#include "origin.hpp"
