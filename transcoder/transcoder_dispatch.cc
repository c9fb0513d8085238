// ITranscoder by name and dispatch id, for late-bound clients: positional arguments of
// the interface's types, [out] arguments by reference, and a method's failure as the
// exception of the call, as a dual interface answers.
#include <cstdint>

#include "transcoder/transcoder.h"

namespace qbx::transcoder {
namespace {

constexpr qbx::com::DispatchName kNames[] = {
    {u"CanTranscodeFile", 1},         {u"Start", 3},
    {u"Stop", 4},                     {u"Pause", 5},
    {u"GetPosition", 6},              {u"SetPosition", 7},
    {u"GetDuration", 8},              {u"GetState", 9},
    {u"Resume", 10},                  {u"FastForward", 11},
    {u"NormalSpeed", 12},             {u"CanTranscodeRadio", 13},
    {u"NumRadioPlaylistEntries", 14}, {u"GetRadioPlaylistEntry", 15},
    {u"SetCallback", 16},             {u"StopSeeking", 17},
    {u"StartSeeking", 18},            {u"FastRewind", 19},
    {u"SetVideoFormat", 20},          {u"SetClock", 21},
    {u"SetAVSync", 22},               {u"Ctrl", 23},
};

// The arguments of one call, first argument first (DISPPARAMS holds them last first).
class Arguments {
 public:
  explicit Arguments(const DISPPARAMS* params) : params_(params) {}
  ~Arguments() {
    for (VARIANT& v : converted_) VariantClear(&v);
  }
  UINT count() const { return params_ ? params_->cArgs : 0; }
  const VARIANT& at(UINT index) const { return params_->rgvarg[params_->cArgs - 1 - index]; }

  // An [in] argument converted to vt; null when it does not convert.
  const VARIANT* in(UINT index, VARTYPE vt) {
    VARIANT& out = converted_[index];
    VariantInit(&out);
    const VARIANT& v = at(index);
    const VARIANT* source = &v;
    VARIANT plain;
    if (v.vt == (VT_BYREF | VT_BSTR) && v.pbstrVal) {
      VariantInit(&plain);
      plain.vt = VT_BSTR;
      plain.bstrVal = *v.pbstrVal;
      source = &plain;
    }
    if (FAILED(VariantChangeType(&out, source, 0, vt))) return nullptr;
    return &out;
  }
  // An [out] argument: a reference to exactly vt, else null.
  void* out(UINT index, VARTYPE vt) const {
    const VARIANT& v = at(index);
    return v.vt == (VT_BYREF | vt) ? v.byref : nullptr;
  }

 private:
  const DISPPARAMS* params_;
  VARIANT converted_[4] = {};
};

// Argument types of each method: T for [in], T | VT_BYREF for [out].
struct Signature {
  DISPID id;
  VARTYPE args[3];
  UINT count;
};
constexpr VARTYPE kOut = VT_BYREF;
constexpr Signature kSignatures[] = {
    {1, {VT_BSTR, kOut | VT_UI1}, 2},  {3, {}, 0},  {4, {}, 0},  {5, {}, 0},
    {6, {kOut | VT_I8}, 1},            {7, {VT_I8}, 1},  // [in] LONGLONG*: a value or a reference
    {8, {kOut | VT_I8}, 1},            {9, {kOut | VT_UI4}, 1},
    {10, {}, 0},                       {11, {VT_R8}, 1},
    {12, {}, 0},                       {13, {VT_BSTR, kOut | VT_UI1}, 2},
    {14, {kOut | VT_I4}, 1},           {15, {VT_I4, kOut | VT_BSTR, kOut | VT_BSTR}, 3},
    {16, {VT_UI8, VT_UI8}, 2},         {17, {}, 0},
    {18, {VT_I4}, 1},                  {19, {VT_R8}, 1},  // [in] char, taken as a number
    {20, {VT_UI1}, 1},                 {21, {VT_UI1}, 1},
    {22, {VT_UI1}, 1},                 {23, {VT_I4, kOut | VT_I4}, 2},
};

// A pointer-sized integer as it came: converting through a double would lose bits.
bool pointer_value(const VARIANT& v, std::uintptr_t* out) {
  switch (v.vt) {
    case VT_UI8: case VT_I8: *out = static_cast<std::uintptr_t>(v.ullVal); return true;
    case VT_UI4: case VT_UINT: *out = v.ulVal; return true;
    case VT_I4: case VT_INT: *out = static_cast<std::uint32_t>(v.lVal); return true;
    case VT_EMPTY: case VT_NULL: *out = 0; return true;
    case VT_BYREF | VT_UI1: *out = reinterpret_cast<std::uintptr_t>(v.byref); return true;
    default: return false;
  }
}

}  // namespace

HRESULT CTranscoder::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  return qbx::com::dispatch_ids_of_names(kNames, std::size(kNames), names, count, ids);
}

HRESULT CTranscoder::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                            EXCEPINFO* excep_info, UINT* arg_err) {
  const Signature* signature = nullptr;
  for (const Signature& s : kSignatures) {
    if (s.id == id) signature = &s;
  }
  if (!signature || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (params && params->cNamedArgs > 0) return DISP_E_NONAMEDARGS;
  Arguments args(params);
  if (args.count() != signature->count || (args.count() > 0 && !params->rgvarg)) return DISP_E_BADPARAMCOUNT;

  // Converted [in] values and [out] references, by position.
  const VARIANT* in[3] = {};
  void* out[3] = {};
  for (UINT i = 0; i < signature->count; ++i) {
    const VARTYPE vt = signature->args[i];
    bool ok;
    if (id == 16) {
      ok = true;  // read below, without conversion
    } else if (id == 7 && args.at(i).vt == (VT_BYREF | VT_I8)) {
      out[i] = args.at(i).byref;
      ok = out[i] != nullptr;
    } else if (vt & VT_BYREF) {
      out[i] = args.out(i, static_cast<VARTYPE>(vt & ~VT_BYREF));
      ok = out[i] != nullptr;
    } else {
      in[i] = args.in(i, vt);
      ok = in[i] != nullptr;
    }
    if (!ok) {
      if (arg_err) *arg_err = signature->count - 1 - i;  // counted from the last
      return DISP_E_TYPEMISMATCH;
    }
  }

  LONGLONG position = 0;
  HRESULT hr = E_UNEXPECTED;
  switch (id) {
    case 1: hr = CanTranscodeFile(in[0]->bstrVal, static_cast<unsigned char*>(out[1])); break;
    case 3: hr = Start(); break;
    case 4: hr = Stop(); break;
    case 5: hr = Pause(); break;
    case 6: hr = GetPosition(static_cast<LONGLONG*>(out[0])); break;
    case 7:
      if (!out[0]) position = in[0]->llVal;
      hr = SetPosition(out[0] ? static_cast<LONGLONG*>(out[0]) : &position);
      break;
    case 8: hr = GetDuration(static_cast<LONGLONG*>(out[0])); break;
    case 9: hr = GetState(static_cast<ULONG*>(out[0])); break;
    case 10: hr = Resume(); break;
    case 11: hr = FastForward(in[0]->dblVal); break;
    case 12: hr = NormalSpeed(); break;
    case 13: hr = CanTranscodeRadio(in[0]->bstrVal, static_cast<unsigned char*>(out[1])); break;
    case 14: hr = NumRadioPlaylistEntries(static_cast<LONG*>(out[0])); break;
    case 15: hr = GetRadioPlaylistEntry(in[0]->lVal, static_cast<BSTR*>(out[1]), static_cast<BSTR*>(out[2])); break;
    case 16: {
      std::uintptr_t callback = 0;
      std::uintptr_t context = 0;
      if (!pointer_value(args.at(0), &callback) || !pointer_value(args.at(1), &context)) {
        if (arg_err) *arg_err = 0;
        return DISP_E_TYPEMISMATCH;
      }
      hr = SetCallback(static_cast<unsigned long>(callback), reinterpret_cast<unsigned char*>(context));
      break;
    }
    case 17: hr = StopSeeking(); break;
    case 18: hr = StartSeeking(in[0]->lVal != 0 ? 1 : 0); break;
    case 19: hr = FastRewind(in[0]->dblVal); break;
    case 20: hr = SetVideoFormat(in[0]->bVal); break;
    case 21: hr = SetClock(in[0]->bVal); break;
    case 22: hr = SetAVSync(in[0]->bVal); break;
    case 23: hr = Ctrl(in[0]->lVal, static_cast<LONG*>(out[1])); break;
  }
  // No method has a return value: the result stays empty.
  if (result) VariantInit(result);
  if (FAILED(hr)) {
    if (excep_info) {
      *excep_info = EXCEPINFO{};
      excep_info->scode = hr;
    }
    return DISP_E_EXCEPTION;
  }
  return S_OK;
}

}  // namespace qbx::transcoder
