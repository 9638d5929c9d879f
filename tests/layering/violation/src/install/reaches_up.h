// The install reaching into the shell above it: the check must refuse it.
#pragma once

#include "shell/config.h"
