// A transcoder for the radio control's tests: its radio check refuses links that start
// with "BAD"; everything else it does not do.
#include <string>

#include "platform/com/bstr.h"
#include "testkit/transcoder_stub.h"

namespace {

class FakeTranscoder final : public qbx::testkit::TranscoderStub {
 public:
  using TranscoderStub::TranscoderStub;
  HRESULT CanTranscodeRadio(BSTR link, unsigned char*) override {
    const std::string text = qbx::com::bstr_to_utf8(link);
    return text.empty() || text.rfind("BAD", 0) == 0 ? static_cast<HRESULT>(0xA0140030) : S_OK;
  }
};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Fake Transcoder", &CLSID_Transcoder, qbx::testkit::TranscoderStub::Create<FakeTranscoder>},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
