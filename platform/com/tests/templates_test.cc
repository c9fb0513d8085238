/*
 * Tests the ComObject and ComEnumerator templates with small interfaces of the file's own. Square
 * answers its listed interfaces and the base named in Bases through one IUnknown, and is deleted
 * on its last Release, which it reports through a flag. The enumerator fixture hands out three
 * Squares. Its tests check Next, Skip, Reset and Clone, the argument checks, and that the items
 * live until the last enumerator is gone.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/com/enumerator.h"
#include "platform/com/object.h"

namespace {

// Small interfaces of the tests' own: a base, one derived from it, one beside.
struct IShape : IUnknown {
  virtual int Sides() = 0;
};
struct ISquare : IShape {
  virtual int Edge() = 0;
};
struct IColour : IUnknown {
  virtual int Hue() = 0;
};
struct IEnumSquares : IUnknown {
  virtual HRESULT Next(ULONG count, ISquare** items, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumSquares** clone) = 0;
};
constexpr IID IID_IShape = qbx::com::guid("{5E1A0001-0000-4000-8000-000000000001}");
constexpr IID IID_ISquare = qbx::com::guid("{5E1A0001-0000-4000-8000-000000000002}");
constexpr IID IID_IColour = qbx::com::guid("{5E1A0001-0000-4000-8000-000000000003}");
constexpr IID IID_IEnumSquares = qbx::com::guid("{5E1A0001-0000-4000-8000-000000000004}");
constexpr IID IID_Unlisted = qbx::com::guid("{5E1A0001-0000-4000-8000-000000000005}");

}  // namespace

// These sit at global scope because qbx_iid_of is a global template and its specialisations must
// be in that namespace; IID_PPV_ARGS and the typed helpers find each IID through them.
QBX_DECLARE_IID(IShape, IID_IShape);
QBX_DECLARE_IID(ISquare, IID_ISquare);
QBX_DECLARE_IID(IColour, IID_IColour);
QBX_DECLARE_IID(IEnumSquares, IID_IEnumSquares);

namespace {

using qbx::com::ComPtr;

// ComObject is given ISquare and IColour, and Bases adds IShape, which ISquare derives from, so a
// query for IShape also succeeds.
class Square final : public qbx::com::ComObject<Square, ISquare, IColour> {
 public:
  using Bases = qbx::com::Also<IShape>;
  Square(int edge, bool* gone) : edge_(edge), gone_(gone) {}
  int Sides() override { return 4; }
  int Edge() override { return edge_; }
  int Hue() override { return 7; }

 private:
  // The destructor is private, so only ComObject, through Release, can delete a Square; gone_
  // records that it ran.
  friend class qbx::com::ComObject<Square, ISquare, IColour>;
  ~Square() {
    if (gone_) *gone_ = true;
  }
  int edge_;
  bool* gone_;
};

// Reads a reference count by adding one and taking it back: Release returns the count after it,
// which is the count before the AddRef.
ULONG refs(IUnknown* p) {
  p->AddRef();
  return p->Release();
}

TEST(ComObject, AnswersListedAndBaseInterfacesWithOneIdentity) {
  bool gone = false;
  auto sq = ComPtr<ISquare>::adopt(new Square(3, &gone));
  EXPECT_EQ(refs(sq.get()), 1u);

  ComPtr<IUnknown> unk, unk2;
  ComPtr<IColour> colour;
  ComPtr<IShape> shape;
  ASSERT_EQ(sq.query(IID_IUnknown, unk), S_OK);
  ASSERT_EQ(sq.query(IID_IColour, colour), S_OK);
  ASSERT_EQ(sq.query(IID_IShape, shape), S_OK);
  ASSERT_EQ(colour.query(IID_IUnknown, unk2), S_OK);
  EXPECT_EQ(unk.get(), unk2.get()) << "every interface leads to the same IUnknown";
  EXPECT_EQ(colour->Hue(), 7);
  EXPECT_EQ(shape->Sides(), 4);
  // Five references: the adopted one plus the four interfaces queried above.
  EXPECT_EQ(refs(sq.get()), 5u);

  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(sq->QueryInterface(IID_Unlisted, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(sq->QueryInterface(IID_IShape, nullptr), E_POINTER);

  unk.reset();
  unk2.reset();
  colour.reset();
  shape.reset();
  EXPECT_EQ(refs(sq.get()), 1u);
  EXPECT_FALSE(gone);
  // detach hands over the last reference without releasing it, so the explicit Release reaches 0
  // and deletes the Square.
  EXPECT_EQ(sq.detach()->Release(), 0u);
  EXPECT_TRUE(gone);
}

using SquareList = qbx::com::ComEnumerator<IEnumSquares, ISquare>;

class ComEnumeratorTest : public testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) items_.push_back(ComPtr<ISquare>::adopt(new Square(i, &gone_[i])));
    std::vector<ISquare*> raw;
    for (auto& i : items_) raw.push_back(i.get());
    // create takes raw pointers and, as HoldsItemsUntilLastEnumeratorGoes shows, keeps references
    // of its own to the items.
    list_ = ComPtr<IEnumSquares>::adopt(SquareList::create(raw));
    ASSERT_TRUE(list_);
  }
  // Edges of what Next hands out, count at a time, until it runs dry.
  static std::vector<int> drain(IEnumSquares* e, ULONG count) {
    std::vector<int> out;
    for (;;) {
      std::vector<ISquare*> got(count, nullptr);
      // Starting at 99 makes sure Next writes the count; a stale value would fail the checks
      // below.
      ULONG n = 99;
      HRESULT hr = e->Next(count, got.data(), &n);
      for (ULONG i = 0; i < n; ++i) {
        out.push_back(got[i]->Edge());
        got[i]->Release();
      }
      if (hr != S_OK) {
        EXPECT_EQ(hr, S_FALSE);
        EXPECT_LT(n, count);
        return out;
      }
      EXPECT_EQ(n, count);
    }
  }
  bool gone_[3] = {};
  std::vector<ComPtr<ISquare>> items_;
  ComPtr<IEnumSquares> list_;
};

TEST_F(ComEnumeratorTest, NextSkipResetClone) {
  EXPECT_EQ(drain(list_.get(), 2), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(list_->Reset(), S_OK);
  EXPECT_EQ(list_->Skip(1), S_OK);
  ComPtr<IEnumSquares> clone;
  ASSERT_EQ(list_->Clone(clone.put()), S_OK);
  EXPECT_EQ(drain(clone.get(), 1), (std::vector<int>{1, 2})) << "a clone starts where its source stood";
  EXPECT_EQ(drain(list_.get(), 5), (std::vector<int>{1, 2})) << "and moves on its own";
  EXPECT_EQ(list_->Reset(), S_OK);
  // Skipping past the end gives S_FALSE and leaves nothing to fetch.
  EXPECT_EQ(list_->Skip(10), S_FALSE);
  EXPECT_EQ(drain(list_.get(), 1), std::vector<int>{});
}

TEST_F(ComEnumeratorTest, BadArguments) {
  ISquare* two[2] = {};
  EXPECT_EQ(list_->Next(2, two, nullptr), E_INVALIDARG) << "more than one needs a count back";
  EXPECT_EQ(list_->Next(1, nullptr, nullptr), E_POINTER);
  EXPECT_EQ(list_->Clone(nullptr), E_POINTER);
  // With a count of one, the fetched count may be null.
  ASSERT_EQ(list_->Next(1, two, nullptr), S_OK);
  EXPECT_EQ(two[0]->Edge(), 0);
  two[0]->Release();
}

TEST_F(ComEnumeratorTest, HoldsItemsUntilLastEnumeratorGoes) {
  ComPtr<IEnumSquares> clone;
  ASSERT_EQ(list_->Clone(clone.put()), S_OK);
  // Three references: the fixture's, and two more held on behalf of list_ and its clone.
  EXPECT_EQ(refs(items_[0].get()), 3u);
  items_.clear();
  list_.reset();
  EXPECT_FALSE(gone_[0]);
  // Only when the clone, the last holder, goes are all three Squares deleted.
  clone.reset();
  EXPECT_TRUE(gone_[0] && gone_[1] && gone_[2]);
}

}  // namespace
