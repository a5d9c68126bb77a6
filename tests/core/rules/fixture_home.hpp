#pragma once

#include "support/fixture_home.hpp"
