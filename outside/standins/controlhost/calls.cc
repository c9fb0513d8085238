/*
 * Turns each CALL text into one IDispatch call on the control, or hands it to the dialog calls.
 * run picks the kind by its punctuation, and invoke looks the name up and converts the arguments.
 * Every call prints one line and then the dialog's state, so a dialog that a call opened is
 * reported right after that call's line.
 */
#include "outside/standins/controlhost/calls.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "outside/standins/controlhost/dialog_calls.h"

namespace controlhost {
namespace {

// Splits at every comma and keeps empty pieces: "" gives one empty argument, and "a,,b" gives
// three.
std::vector<std::string> split_args(const std::string& text) {
  std::vector<std::string> out;
  std::size_t p = 0;
  while (true) {
    const auto comma = text.find(',', p);
    out.push_back(text.substr(p, comma == std::string::npos ? std::string::npos : comma - p));
    if (comma == std::string::npos) break;
    p = comma + 1;
  }
  return out;
}

// Whole numbers go as numbers (colours in hex too), everything else as text.
void to_variant(const std::string& text, VARIANT* v) {
  VariantInit(v);
  char* end = nullptr;
  errno = 0;
  const long long n = text.empty() ? 0 : std::strtoll(text.c_str(), &end, 0);
  // strtoll with base 0 reads "0x" hex and leading-zero octal. The range takes both signed and
  // unsigned 32-bit values, so "4294967295" goes as lVal -1, while "12px" or "" go as text.
  if (!text.empty() && !*end && !errno && n >= -2147483648LL && n <= 4294967295LL) {
    v->vt = VT_I4;
    v->lVal = static_cast<LONG>(static_cast<std::uint32_t>(n));
    return;
  }
  v->vt = VT_BSTR;
  v->bstrVal = qbx::com::bstr_from_utf8(text);
}

std::string value_text(const VARIANT& v) {
  switch (v.vt) {
    case VT_I2: return std::to_string(v.iVal);
    case VT_I4: return std::to_string(v.lVal);
    case VT_BOOL: return v.boolVal ? "true" : "false";
    case VT_BSTR: return qbx::com::bstr_to_utf8(v.bstrVal);
    // Other types print no value.
    default: return {};
  }
}

}  // namespace

bool Calls::run(const std::string& call) {
  if (is_dialog_call(call)) return run_dialog_call(call);
  // ":=" is looked for before "=", since "Name:=v" holds both.
  const auto put = call.find(":=");
  if (put != std::string::npos) return invoke(call.substr(0, put), DISPATCH_PROPERTYPUT, {call.substr(put + 2)});
  const auto eq = call.find('=');
  if (eq == std::string::npos) return invoke(call, DISPATCH_PROPERTYGET, {});
  // "Name=" alone still passes one argument, the empty text.
  return invoke(call.substr(0, eq), DISPATCH_METHOD | DISPATCH_PROPERTYGET, split_args(call.substr(eq + 1)));
}

void Calls::finish() { report_dialog(); }

bool Calls::invoke(const std::string& name, WORD flags, const std::vector<std::string>& args) {
  qbx::com::Bstr wide(name);
  LPOLESTR names[] = {wide.get()};
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = control_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  VARIANT result;
  VariantInit(&result);
  if (SUCCEEDED(hr)) {
    // Arguments go last first.
    std::vector<VARIANT> vars(args.size());
    // For example "Move=1,2" puts 2 in vars[0] and 1 in vars[1].
    for (std::size_t i = 0; i < args.size(); ++i) to_variant(args[i], &vars[args.size() - 1 - i]);
    // A put must name its single argument DISPID_PROPERTYPUT; other calls name none.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{vars.data(), flags == DISPATCH_PROPERTYPUT ? &named : nullptr, static_cast<UINT>(vars.size()),
                      flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
    hr = control_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &result, nullptr, nullptr);
    for (auto& v : vars) VariantClear(&v);
  }
  // When the name is not found, Invoke is skipped: hr is the lookup's failure and result stays
  // empty, so no value is printed.
  const std::string value = value_text(result);
  std::printf("%s 0x%08X%s%s\n", name.c_str(), static_cast<unsigned>(hr), value.empty() && result.vt != VT_BSTR ? "" : " ",
              value.c_str());
  VariantClear(&result);
  report_dialog();
  return SUCCEEDED(hr);
}

}  // namespace controlhost
