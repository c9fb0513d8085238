// The zelmux module: the filter and its two property pages, with the filter's mapper data.
#include "filters/zelmux/mux_filter.h"
#include "filters/zelmux/mux_pages.h"

namespace {

// The 3 in the Video pin's entry must match this array's length, and the same holds for the audio
// count of 2 and the output count of 1.
const REGPINTYPES kVideoTypes[] = {
    {&MEDIATYPE_Stream, &GUID_NULL},
    {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_VIDEO},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO},
};
const REGPINTYPES kAudioTypes[] = {
    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO},
    {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1Audio},
};
const REGPINTYPES kOutputTypes[] = {{&GUID_NULL, &GUID_NULL}};

// In order, the flags are rendered, output, zero and many. Audio allows zero or many instances,
// and only PS Output is an output pin.
const AMOVIESETUP_PIN kPins[] = {
    {u"Video", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 3, kVideoTypes},
    {u"Audio", FALSE, FALSE, TRUE, TRUE, &CLSID_NULL, u"Output", 2, kAudioTypes},
    {u"PS Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, kOutputTypes},
};
// MERIT_DO_NOT_USE keeps automatic graph building from choosing the filter, so it is only added
// explicitly.
const AMOVIESETUP_FILTER kFilter = {&CLSID_ZelMux, u"Tarnwick Marlox MPEG2 Muxer", MERIT_DO_NOT_USE, 3, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Tarnwick Marlox MPEG2 Muxer", &CLSID_ZelMux, zelmux::PsMuxFilter::CreateInstance, nullptr, &kFilter},
    {u"Tarnwick Muxer Properties", &CLSID_MuxPropertiesPage, zelmux::MuxPropertiesPage::CreateInstance},
    {u"About Tarnwick Muxer", &CLSID_MuxAboutPage, zelmux::MuxAboutPage::CreateInstance},
};
// The count comes from the array itself. The two page entries carry no setup data, so only the
// filter is registered with the mapper.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
