// A window that reaches past the device manager: the include check must name it.
#pragma once

#include "marlow/devices/device_manager.h"
#include "marlow/storage/storage.h"
