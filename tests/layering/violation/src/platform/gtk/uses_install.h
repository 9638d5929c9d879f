// The freedesktop backend hands the install what only the desktop answers: allowed.
#pragma once

#include "install/install.h"
#include "platform/gtk/gtk.util.h"
