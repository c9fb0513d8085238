// The letterbox server: the filter, registered for the filter mapper, and its page.
#include "filters/letterbox/letterbox.h"
#include "filters/letterbox/letterbox_prop.h"

namespace {

// The same three subtypes serve both pins.
const AMOVIESETUP_MEDIATYPE kTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_YV12},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24},
};
const AMOVIESETUP_PIN kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 3, kTypes},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 3, kTypes},
};
// MERIT_DO_NOT_USE keeps automatic graph building from picking this filter; it is added by CLSID.
const AMOVIESETUP_FILTER kFilter = {&CLSID_ZelLetterbox, u"Tarnwick Letterbox Filter", MERIT_DO_NOT_USE, 2, kPins};

}  // namespace

// Only the filter entry carries setup data, so only it gets pin and type keys; the page is
// registered by CLSID alone.
CFactoryTemplate g_Templates[] = {
    {u"Tarnwick Letterbox Filter", &CLSID_ZelLetterbox, CLetterbox::CreateInstance, nullptr, &kFilter},
    {u"Letterboxing Property Page", &CLSID_LetterboxPropertyPage, CLetterboxProp::CreateInstance},
};
// The count follows the array.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
