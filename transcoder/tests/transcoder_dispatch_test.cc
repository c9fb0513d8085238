// CTranscoder's own answers, without graphs: names, late binding, null out-pointers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "testkit/temp_dir.h"
#include "transcoder/transcoder.h"

namespace qbx::transcoder {
namespace {

class Object : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QBX_REGISTRY", (dir_.str() + "/registry").c_str(), 1);
    ::setenv("QBX_DEBUG_LOG", (dir_.str() + "/debug.log").c_str(), 1);
    HRESULT hr = S_OK;
    object_ = static_cast<CTranscoder*>(CTranscoder::CreateInstance(nullptr, &hr));
    ASSERT_TRUE(object_);
    object_->NonDelegatingAddRef();
  }
  void TearDown() override {
    if (object_) object_->NonDelegatingRelease();
  }
  qbx::testkit::TempDir dir_;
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
  EXPECT_EQ(t->Invoke(3, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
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

}  // namespace
}  // namespace qbx::transcoder
