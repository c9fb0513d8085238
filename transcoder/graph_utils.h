#pragma once
// The helpers every transcoder graph is built with. Media types match on the major type
// alone; FORMAT_None passed as the major type matches any.
#include "platform/dshow/dshow.h"

namespace qbx::transcoder {

// The pin's first media type of that major type (delete it with DeleteMediaType), or null.
AM_MEDIA_TYPE* FindPinMediaType(IPin* pin, REFGUID major);

// The first unconnected pin of that direction that offers the major type, with a
// reference; E_FAIL when there is none, or the pin enumeration's own failure.
HRESULT FindFreePin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** pin, REFGUID major);

// The type of that major type offered by the first pin of that direction that has one,
// connected or not (delete it with DeleteMediaType); E_FAIL when there is none.
HRESULT GetPinPreferredMediaType(IBaseFilter* filter, PIN_DIRECTION direction, REFGUID major,
                                 AM_MEDIA_TYPE** type);

// The pin after skipping `index` pins of either direction, with a reference, or null.
IPin* GetPinByIndex(IBaseFilter* filter, int index);

// The output pin to the destination's first free input pin of the major type, through the
// graph's intelligent connect.
HRESULT ConnectFilters(IGraphBuilder* graph, IPin* output, IBaseFilter* destination, REFGUID major);
// The same from the source's first free output pin of the major type.
HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* source, IBaseFilter* destination, REFGUID major);

// The output pin to the destination's input pins in turn, connected or not; E_FAIL when
// none takes it.
HRESULT ConnectFilters2(IGraphBuilder* graph, IPin* output, IBaseFilter* destination);
HRESULT ConnectFilters2(IGraphBuilder* graph, IBaseFilter* source, IBaseFilter* destination, REFGUID major);

// One debugger line per filter of the graph, for diagnosis.
void ShowGraphFilters(IFilterGraph* graph);

// Adds to the graph, under its friendly name, the first registered filter that takes
// MEDIATYPE_Video of the subtype given as text ("%08lx-0000-0010-8000-00AA00389B71") and
// has an output pin; the filter made is left in *decoder. Failures are silent.
void AddDecoderForSubtype(IGraphBuilder* graph, const char* subtype_text, IBaseFilter** decoder);

}  // namespace qbx::transcoder
