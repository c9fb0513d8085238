/*
 * Tests the in-memory stream, the running object table with item monikers, and the dispatch name
 * lookup, each through its COM interface alone.
 */
#include <gtest/gtest.h>

#include "platform/com/com.h"
#include "platform/com/dispatch.h"
#include "platform/com/moniker.h"
#include "platform/com/persist.h"
#include "platform/com/property_pages.h"

namespace {

// A stack object whose Release never deletes, so a test can read refs to see how many references a
// callee takes and gives back.
class Counted final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (riid != IID_IUnknown) return E_NOINTERFACE;
    *object = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  ULONG refs = 1;
};

TEST(MemoryStream, ReadWriteSeek) {
  IStream* s = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
  ULONG n = 0;
  EXPECT_EQ(s->Write("abcdef", 6, &n), S_OK);
  EXPECT_EQ(n, 6u);
  LARGE_INTEGER zero{};
  ULARGE_INTEGER pos{};
  EXPECT_EQ(s->Seek(zero, STREAM_SEEK_SET, &pos), S_OK);
  EXPECT_EQ(pos.QuadPart, 0u);
  char buf[8] = {};
  EXPECT_EQ(s->Read(buf, 4, &n), S_OK);
  EXPECT_EQ(std::string(buf, 4), "abcd");
  // Only two of the six bytes remain after reading four, so Read gives S_FALSE with n at 2.
  EXPECT_EQ(s->Read(buf, 4, &n), S_FALSE);
  EXPECT_EQ(n, 2u);
  STATSTG st;
  EXPECT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.cbSize.QuadPart, 6u);
  LARGE_INTEGER back;
  back.QuadPart = -10;
  // From the end of a six-byte stream, minus ten lands four bytes before the start, and the seek
  // is refused.
  EXPECT_EQ(s->Seek(back, STREAM_SEEK_END, &pos), STG_E_INVALIDFUNCTION);
  IStream* clone = nullptr;
  EXPECT_EQ(s->Clone(&clone), S_OK);
  EXPECT_EQ(clone->Read(buf, 1, &n), S_FALSE);  // at the same (end) position
  clone->Release();
  EXPECT_EQ(s->Release(), 0u);
}

TEST(RunningObjectTable, RegisterFindRevoke) {
  IRunningObjectTable* rot = nullptr;
  ASSERT_EQ(GetRunningObjectTable(0, &rot), S_OK);
  IMoniker* name = nullptr;
  ASSERT_EQ(CreateItemMoniker(u"!", u"FilterGraph 0000beef pid 00000001", &name), S_OK);
  EXPECT_EQ(qbx::com::moniker_display_name(name), "!FilterGraph 0000beef pid 00000001");
  Counted graph;
  DWORD cookie = 0;
  // Registering with keep-alive takes a reference, so refs goes from 1 to 2 until Revoke.
  ASSERT_EQ(rot->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, &graph, name, &cookie), S_OK);
  EXPECT_EQ(graph.refs, 2u);
  EXPECT_EQ(rot->IsRunning(name), S_OK);
  IMoniker* same = nullptr;
  // The two names differ only in case, yet IsEqual and GetObject treat them as the same.
  ASSERT_EQ(CreateItemMoniker(u"!", u"filtergraph 0000BEEF pid 00000001", &same), S_OK);
  EXPECT_EQ(name->IsEqual(same), S_OK);
  IUnknown* found = nullptr;
  EXPECT_EQ(rot->GetObject(same, &found), S_OK);
  EXPECT_EQ(found, &graph);
  found->Release();
  // Revoking gives the object's reference back; a second revoke is refused.
  EXPECT_EQ(rot->Revoke(cookie), S_OK);
  EXPECT_EQ(graph.refs, 1u);
  EXPECT_EQ(rot->Revoke(cookie), E_INVALIDARG);
  EXPECT_EQ(rot->IsRunning(name), S_FALSE);
  EXPECT_EQ(rot->GetObject(name, &found), MK_E_UNAVAILABLE);
  same->Release();
  EXPECT_EQ(name->Release(), 0u);
}

TEST(Dispatch, IdsOfNames) {
  const qbx::com::DispatchName table[] = {{u"CanTranscodeFile", 1}, {u"Start", 3}};
  OLECHAR start[] = u"start";
  OLECHAR nope[] = u"Nope";
  LPOLESTR names[] = {start, nope};
  DISPID ids[2];
  // Lookup ignores case, so "start" finds Start's id 3. With an unknown name the call fails and
  // that slot gets DISPID_UNKNOWN.
  EXPECT_EQ(qbx::com::dispatch_ids_of_names(table, 2, names, 1, ids), S_OK);
  EXPECT_EQ(ids[0], 3);
  EXPECT_EQ(qbx::com::dispatch_ids_of_names(table, 2, names, 2, ids), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
}

}  // namespace
