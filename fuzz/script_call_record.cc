// The page-script call record of a copy-data call or of DLLCallJavascript: any 2,080
// bytes unpack to fields of at most 259 units, which pack and unpack to themselves.
// Shorter inputs are padded with zeros.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "platform/base/text.h"
#include "script_call_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qbx::browser;
  ScriptCallBytes record{};
  std::memcpy(record.data(), data, size < record.size() ? size : record.size());
  auto call = UnpackScriptCall(record);
  if (!call) std::abort();
  for (const auto* f : {&call->function, &call->arguments[0], &call->arguments[1], &call->arguments[2]}) {
    if (qbx::base::utf8_to_utf16(*f).size() > 259) std::abort();
  }
  auto again = UnpackScriptCall(PackScriptCall(call->function, call->arguments[0], call->arguments[1], call->arguments[2]));
  if (!again || again->function != call->function || again->arguments != call->arguments) std::abort();
  if (UnpackScriptCall(std::span(data, size)).has_value() != (size == record.size())) std::abort();
  return 0;
}
