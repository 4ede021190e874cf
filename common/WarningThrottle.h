#pragma once

// The throttle lives with the platform layer, whose HTTP service uses it too.
#include "platform/log/WarningThrottle.h"
