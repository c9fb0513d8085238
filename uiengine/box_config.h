#pragma once
// The configuration block lives with the control message it travels in.
#include "uiengine/dongle_msg.h"
