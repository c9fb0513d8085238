// A server whose one class is a plain filter, registered by tests in place of the
// letterbox filter: a filter without ILetterbox.
#include "iletterbox.h"
#include "transcoder/tests/fake_filters.h"

namespace {

CUnknown* create_plain_filter(LPUNKNOWN, HRESULT* phr) {
  if (phr) *phr = S_OK;
  return new qbx::transcoder::testing::FakeFilter({{PINDIR_INPUT, {}}, {PINDIR_OUTPUT, {MEDIATYPE_Video}}});
}

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Plain Filter", &CLSID_ZelLetterbox, create_plain_filter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
