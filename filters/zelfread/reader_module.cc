// The module's classes: the reader filter and its property page, both under the
// filter's name.
#include "filters/zelfread/reader_filter.h"
#include "filters/zelfread/reader_page.h"

using zelfread::CLSID_FileReaderPage;
using zelfread::CLSID_ZelFileReader;

namespace {

// One registered output type: video with a null subtype.
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_NULL}};
// A single output pin: not rendered, and neither optional nor repeated.
const AMOVIESETUP_PIN kPins[] = {
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, kOutputTypes},
};
// MERIT_DO_NOT_USE keeps automatic graph building from picking this filter.
const AMOVIESETUP_FILTER kReaderSetup = {&CLSID_ZelFileReader, u"Tarnwick Marlox File Reader", MERIT_DO_NOT_USE, 1,
                                         kPins};

}  // namespace

// The page template has no setup data, so only the filter is registered as a filter.
CFactoryTemplate g_Templates[] = {
    {u"Tarnwick Marlox File Reader", &CLSID_ZelFileReader, zelfread::FileReaderFilter::CreateInstance, nullptr,
     &kReaderSetup},
    {u"Tarnwick Marlox File Reader", &CLSID_FileReaderPage, zelfread::FileReaderPage::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
