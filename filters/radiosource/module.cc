// ZelQbxRadioSource: the radio source, registered for the filter mapper.
#include "iradiosource.h"
#include "filters/radiosource/radio_source.h"

namespace {

// The single output pin carries MPEG-1 audio of stream major type.
const AMOVIESETUP_MEDIATYPE kTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1Audio}};
// An output pin that is not rendered and exists exactly once.
const AMOVIESETUP_PIN kPins[] = {
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kTypes},
};
// MERIT_UNLIKELY keeps the filter mapper from choosing this filter in automatic graph building
// except as a last resort.
const AMOVIESETUP_FILTER kFilter = {&CLSID_QbxRadioSource, u"Tarnwick Quorvale Radio Source Filter", MERIT_UNLIKELY,
                                    1, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Tarnwick Quorvale Radio Source Filter", &CLSID_QbxRadioSource, CQbxRadioSource::CreateInstance, nullptr,
     &kFilter},
};
// The count is taken from the array, so adding a template updates it.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
