#pragma once
// The configuration block lives with the control message it travels in.
#include "uiengine/box/dongle_msg.h"
