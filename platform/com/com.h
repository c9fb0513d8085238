#pragma once
// Everything of platform/com: Windows' COM basics for our programs.
#include "platform/com/bstr.h"
#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/memory.h"
#include "platform/com/runtime.h"
#include "platform/com/types.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
