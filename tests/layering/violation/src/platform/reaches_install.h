// The platform's interfaces reaching into the install, which sits above them: refused.
#pragma once

#include "install/install.h"
