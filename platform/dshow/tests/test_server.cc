// A test server: the converter, registered for the filter mapper with merit NORMAL.
#include "platform/dshow/tests/test_filters.h"

using namespace qbx::dshow::testing;

namespace {

// The pins register video RGB32 in and video RGB24 out, matching the types TestConverter checks.
const REGPINTYPES kIn[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32}};
const REGPINTYPES kOut[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24}};
const AMOVIESETUP_PIN kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 1, kIn},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, kOut},
};
const AMOVIESETUP_FILTER kConverter = {&CLSID_TestConverter, u"Test Converter", MERIT_NORMAL, 2, kPins};

}  // namespace

// The server's single class: TestConverter, with kConverter as its registration data.
CFactoryTemplate g_Templates[] = {
    {u"Test Converter", &CLSID_TestConverter, TestConverter::CreateInstance, nullptr, &kConverter},
};
// Derived from the array's size.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
