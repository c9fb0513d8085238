// CTranscoder's own answers, without graphs: names, late binding, null out-pointers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "transcoder/transcoder.h"

namespace qbx::transcoder {
namespace {

class Object : public ::testing::Test {
 protected:
  void SetUp() override {
    HRESULT hr = S_OK;
    object_ = static_cast<CTranscoder*>(CTranscoder::CreateInstance(nullptr, &hr));
    ASSERT_TRUE(object_);
    object_->NonDelegatingAddRef();
  }
  void TearDown() override {
    if (object_) object_->NonDelegatingRelease();
  }
  qbx::testkit::TempDir dir_;
  qbx::testkit::ScopedEnv registry_{"QBX_REGISTRY", dir_.str() + "/registry"};
  qbx::testkit::ScopedEnv debug_log_{"QBX_DEBUG_LOG", dir_.str() + "/debug.log"};
  CTranscoder* object_ = nullptr;
};

TEST_F(Object, NamesMapToTheirDispatchIds) {
  ITranscoder* t = object_;
  const struct {
    const char16_t* name;
    DISPID id;
  } cases[] = {{u"CanTranscodeFile", 1}, {u"start", 3}, {u"GetState", 9}, {u"SetCallback", 16}, {u"Ctrl", 23}};
  for (const auto& c : cases) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(c.name)};
    DISPID id = 0;
    EXPECT_EQ(t->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    EXPECT_EQ(id, c.id);
  }
  LPOLESTR unknown[] = {const_cast<LPOLESTR>(u"Rewind")};
  DISPID id = 0;
  EXPECT_EQ(t->GetIDsOfNames(IID_NULL, unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);
  UINT count = 7;
  EXPECT_EQ(t->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 0u);
}

TEST_F(Object, NullPointersAndUntouchedValues) {
  ITranscoder* t = object_;
  EXPECT_EQ(t->GetPosition(nullptr), E_POINTER);
  EXPECT_EQ(t->GetDuration(nullptr), E_POINTER);
  EXPECT_EQ(t->GetState(nullptr), E_POINTER);
  EXPECT_EQ(t->CanTranscodeFile(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(object_->mode(), kModeFile);  // set before the open is tried
  EXPECT_EQ(t->NumRadioPlaylistEntries(nullptr), E_POINTER);
  BSTR name = nullptr;
  EXPECT_EQ(t->GetRadioPlaylistEntry(0, &name, nullptr), E_POINTER);
  LONG kept = 42;
  EXPECT_EQ(t->Ctrl(5, &kept), S_OK);
  EXPECT_EQ(kept, 42);
  LONGLONG duration = -1;
  EXPECT_EQ(t->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 0);
  ITranscoder* again = nullptr;
  ASSERT_EQ(t->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&again)), S_OK);
  EXPECT_EQ(again, t);
  again->Release();
}

// A late-bound call: the name's id, then Invoke with the arguments first to last.
struct Late {
  HRESULT hr;
  SCODE scode;
  VARTYPE result;
};
Late call(ITranscoder* t, const char16_t* name, std::vector<VARIANT> args, WORD flags = DISPATCH_METHOD) {
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  DISPID id = 0;
  if (t->GetIDsOfNames(IID_NULL, names, 1, 0, &id) != S_OK) return {DISP_E_UNKNOWNNAME, 0, VT_EMPTY};
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  VARIANT result;
  result.vt = VT_ERROR;  // Invoke leaves it empty
  EXCEPINFO info{};
  HRESULT hr = t->Invoke(id, IID_NULL, 0, flags, &params, &result, &info, nullptr);
  return {hr, info.scode, result.vt};
}
VARIANT byref(VARTYPE vt, void* p) {
  VARIANT v;
  VariantInit(&v);
  v.vt = static_cast<VARTYPE>(VT_BYREF | vt);
  v.byref = p;
  return v;
}
VARIANT number(VARTYPE vt, LONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  v.lVal = value;
  return v;
}

TEST_F(Object, MethodsAnswerByNameWithTheirArgumentsAndFailures) {
  ITranscoder* t = object_;
  // Control calls before an open fail as the method does, as the call's exception.
  for (const char16_t* name : {u"Start", u"stop", u"Pause", u"Resume", u"StartSeeking"}) {
    std::vector<VARIANT> args;
    if (std::u16string_view(name) == u"StartSeeking") args.push_back(number(VT_I4, 1));
    Late r = call(t, name, args);
    EXPECT_EQ(r.hr, DISP_E_EXCEPTION);
    EXPECT_EQ(r.scode, E_FAIL);
    EXPECT_EQ(r.result, VT_EMPTY);
  }
  // An argument converts to the parameter's type: text for a double.
  VARIANT speed;
  VariantInit(&speed);
  speed.vt = VT_BSTR;
  speed.bstrVal = SysAllocString(u"2.5");
  Late forward = call(t, u"FastForward", {speed});
  SysFreeString(speed.bstrVal);
  EXPECT_EQ(forward.hr, DISP_E_EXCEPTION);
  EXPECT_EQ(forward.scode, E_NOTIMPL);

  // [out] arguments by reference.
  LONGLONG duration = -1;
  EXPECT_EQ(call(t, u"GetDuration", {byref(VT_I8, &duration)}).hr, S_OK);
  EXPECT_EQ(duration, 0);
  LONG kept = 42;
  EXPECT_EQ(call(t, u"Ctrl", {number(VT_I4, 7), byref(VT_I4, &kept)}).hr, S_OK);
  EXPECT_EQ(kept, 42);
  LONG entries = -1;
  EXPECT_EQ(call(t, u"NumRadioPlaylistEntries", {byref(VT_I4, &entries)}).hr, S_OK);
  EXPECT_EQ(entries, 0);
  EXPECT_EQ(call(t, u"SetCallback", {number(VT_I4, 0), number(VT_I4, 0)}).hr, S_OK);

  // What does not fit the method is refused before it runs.
  EXPECT_EQ(call(t, u"GetDuration", {number(VT_I8, 0)}).hr, DISP_E_TYPEMISMATCH) << "an [out] by value";
  EXPECT_EQ(call(t, u"GetDuration", {}).hr, DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(call(t, u"Start", {number(VT_I4, 1)}).hr, DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(call(t, u"Start", {}, DISPATCH_PROPERTYGET).hr, DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(t->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), DISP_E_MEMBERNOTFOUND)
      << "no method has id 2";
  EXPECT_EQ(object_->mode(), kModeNone) << "nothing was opened";
}

// A speed is a jump in seconds, whose count of 100 ns must fit in 64 bits: any other is
// refused before the state is looked at, through the interface and by name alike.
TEST_F(Object, TrickPlaySpeedsThatDoNotFitAreRefused) {
  ITranscoder* t = object_;
  ASSERT_EQ(t->CanTranscodeFile(nullptr, nullptr), E_POINTER);  // file mode, with nothing open
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kLongest = 922337203685.0;  // whole seconds of 100 ns in 2^63 - 1
  const struct {
    double speed;
    HRESULT expected;
  } cases[] = {
      {1e300, E_INVALIDARG}, {-1e300, E_INVALIDARG}, {kInf, E_INVALIDARG}, {-kInf, E_INVALIDARG},
      {std::numeric_limits<double>::quiet_NaN(), E_INVALIDARG}, {kLongest + 1, E_INVALIDARG},
      {-kLongest - 1, E_INVALIDARG},
      // These fit: refused only because the stream is not paused and seeking.
      {kLongest, E_FAIL}, {-kLongest, E_FAIL}, {10.0, E_FAIL}, {0.0, E_FAIL}, {-2.5, E_FAIL},
  };
  for (const auto& c : cases) {
    for (const bool forward : {true, false}) {
      SCOPED_TRACE(std::to_string(c.speed) + (forward ? " forward" : " rewind"));
      EXPECT_EQ(forward ? t->FastForward(c.speed) : t->FastRewind(c.speed), c.expected);
      VARIANT speed;
      VariantInit(&speed);
      speed.vt = VT_R8;
      speed.dblVal = c.speed;
      Late r = call(t, forward ? u"FastForward" : u"FastRewind", {speed});
      EXPECT_EQ(r.hr, DISP_E_EXCEPTION);
      EXPECT_EQ(r.scode, c.expected);
    }
  }
}

}  // namespace
}  // namespace qbx::transcoder
