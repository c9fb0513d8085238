/*
 * Opens a radio link through open_radio_link and hands the opened stream to its one output pin,
 * which does all the reading. CreateInstance builds the filter and then the pin. After that, Load
 * is the only way in: it swaps the pin's link and, when given a type, the type the pin offers.
 */
#include "filters/radiosource/radio_source.h"

#include <new>

#include "iradiosource.h"
#include "filters/radiosource/radio_link.h"
#include "platform/base/text.h"

using namespace qbx::radiosource;

CQbxRadioSource::CQbxRadioSource(LPUNKNOWN unk, HRESULT* phr)
    : CSource("Qbx Radio Source", unk, CLSID_QbxRadioSource, phr) {
  default_type_.SetType(&MEDIATYPE_Stream);
  default_type_.SetSubtype(&MEDIASUBTYPE_MPEG1Audio);
  default_type_.SetSampleSize(1);
  default_type_.SetTemporalCompression(TRUE);
}

CQbxRadioSource::~CQbxRadioSource() {
  // The pin closes its link when it goes (the base class deletes it).
}

// The filter is made before its pin because the pin is built with a pointer to it. Only when both
// exist is the HRESULT their constructors set passed on.
CUnknown* CQbxRadioSource::CreateInstance(LPUNKNOWN unk, HRESULT* phr) {
  HRESULT hr = S_OK;
  auto* filter = new (std::nothrow) CQbxRadioSource(unk, &hr);
  if (!filter) {
    if (phr) *phr = E_OUTOFMEMORY;
    return nullptr;
  }
  filter->pin_ = new (std::nothrow) CQbxRadioSourcePin(&hr, filter);
  if (!filter->pin_) {
    delete filter;
    if (phr) *phr = E_OUTOFMEMORY;
    return nullptr;
  }
  // The current type and the pin's become the default one.
  filter->Load(nullptr, &filter->default_type_);
  if (phr) *phr = hr;
  return filter;
}

HRESULT CQbxRadioSource::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), object);
  return CSource::NonDelegatingQueryInterface(riid, object);
}

HRESULT CQbxRadioSource::Load(LPCOLESTR file_name, const AM_MEDIA_TYPE* mt) {
  // Compared as pointers, not as text: only the very pointer radio_source_close_link returns
  // closes the link here.
  if (file_name == radio_source_close_link()) {
    pin_->set_link(nullptr);
  } else if (file_name) {
    // A new link releases all of the old one first.
    pin_->set_link(nullptr);
    const std::string link = qbx::base::utf16_to_utf8(file_name);
    // The terminator is counted. A 259-character link needs 260 bytes and passes; one of 260 needs
    // 261 and is refused.
    if (link.size() + 1 > kLinkBufferSize) return E_INVALIDARG;
    if (qbx::base::ci_ncompare(link, "http", 4) != 0) return E_INVALIDARG;
    auto stream = open_radio_link(link);
    // The old link was already dropped above, so a refused link leaves the pin with none, and any
    // type given with it is not applied.
    if (!stream) return E_INVALIDARG;
    pin_->set_link(std::move(stream));
  }
  if (mt) {
    type_ = *mt;
    pin_->set_type(type_);
  }
  return S_OK;
}
