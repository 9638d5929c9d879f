// A platform header that reaches into the layer above it: the check must refuse it.
#pragma once

#include "shell/config.h"
