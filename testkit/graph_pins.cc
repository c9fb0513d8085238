/*
 * Finds a filter's pins by direction and by the major type of each pin's first media type.
 */
#include "testkit/graph_pins.h"

namespace qbx::testkit {
namespace {

bool first_type_is(IPin* pin, const GUID& major) {
  IEnumMediaTypes* types = nullptr;
  AM_MEDIA_TYPE* mt = nullptr;
  bool is = SUCCEEDED(pin->EnumMediaTypes(&types)) && types->Next(1, &mt, nullptr) == S_OK && mt->majortype == major;
  if (mt) DeleteMediaType(mt);
  if (types) types->Release();
  return is;
}

}  // namespace

IPin* find_pin(IBaseFilter* filter, PIN_DIRECTION dir, const GUID& major, int skip) {
  IEnumPins* pins = nullptr;
  if (!filter || FAILED(filter->EnumPins(&pins)) || !pins) return nullptr;
  IPin* pin = nullptr;
  while (pins->Next(1, &pin, nullptr) == S_OK) {
    PIN_DIRECTION d;
    pin->QueryDirection(&d);
    // skip is decremented only for matching pins, since && stops short; skip 1 returns the second
    // match, keeping its reference from Next while every other pin is released.
    if (d == dir && (major == GUID_NULL || first_type_is(pin, major)) && skip-- == 0) break;
    pin->Release();
    pin = nullptr;
  }
  pins->Release();
  return pin;
}

}  // namespace qbx::testkit
