// The shell reaching into a backend, which only start-up sees: refused.
#pragma once

#include "platform/gtk/gtk.backend.h"
