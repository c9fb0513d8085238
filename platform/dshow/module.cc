// libqbxdshow.so: the filter graph, the filter mapper, the system clock and the memory
// allocator, made by CLSID. Windows' own source, splitter, decoder and renderer roles are
// in libqbxavroles.so beside it.
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/mapper.h"
#include "platform/dshow/system_clock.h"

CFactoryTemplate g_Templates[] = {
    {u"Filter Graph", &CLSID_FilterGraph, qbx::dshow::FilterGraph::CreateInstance},
    {u"Filter Graph (no thread)", &CLSID_FilterGraphNoThread, qbx::dshow::FilterGraph::CreateInstance},
    {u"Filter Mapper2", &CLSID_FilterMapper2, qbx::dshow::FilterMapper::CreateInstance},
    {u"System Clock", &CLSID_SystemClock, qbx::dshow::SystemClock::CreateInstance},
    {u"Memory Allocator", &CLSID_MemoryAllocator, CMemAllocator::CreateInstance},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
