#pragma once
// platform/dshow: DirectShow for our programs, on Linux.
//
// The base classes (libqbx_strmbase, linked into each filter module) keep the shapes and
// names our filters use; the filter graph, the filter mapper, the system clock and the
// memory allocator are COM classes of the server libqbxdshow.so, made by CLSID.
//
// Times are 100 ns units; a segment's times start at 0 after each seek. The application's
// thread builds the graph, changes its state and seeks; each source runs its own thread.
//
// The rule of every wait in this layer: Stop, a flush and a decommit release whoever
// waits inside the layer: a thread blocked in GetBuffer, a sample held by a renderer, a
// wait for the clock; threads are joined, never killed. A client callback that blocks
// outside the layer (a sample grabber's callback waiting on the client's own lock or
// queue) holds the streaming thread, and so holds Stop, which joins that thread: before
// it calls Stop, a client releases its own waits.
#include "platform/dshow/amfilter.h"
#include "platform/dshow/errors.h"
#include "platform/dshow/guids.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/media_types.h"
#include "platform/dshow/mtype.h"
#include "platform/dshow/persist_stream.h"
#include "platform/dshow/property_page.h"
#include "platform/dshow/renderer.h"
#include "platform/dshow/source.h"
#include "platform/dshow/transform.h"
#include "platform/dshow/wxutil.h"
