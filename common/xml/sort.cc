#include <algorithm>
#include <ctime>
#include <functional>

#include "common/xml/xml.h"
#include "platform/base/number.h"
#include "platform/base/text.h"

namespace qbx::common {
namespace {

using Less = std::function<bool(const CXMLItem&, const CXMLItem&)>;

// A stable merge sort. The title-or-track order is not a strict weak order (tagged
// pairs compare by track, mixed pairs by title), so it must be a sort that stays inside
// the array whatever the comparison answers.
void merge_sort(std::vector<CXMLItem>& items, const Less& less) {
  const std::size_t n = items.size();
  if (n < 2) return;
  std::vector<CXMLItem> buffer(n);
  std::vector<CXMLItem>* from = &items;
  std::vector<CXMLItem>* to = &buffer;
  for (std::size_t width = 1; width < n; width *= 2) {
    for (std::size_t lo = 0; lo < n; lo += 2 * width) {
      std::size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      std::size_t a = lo, b = mid, out = lo;
      while (a < mid && b < hi) {
        // Take from the right only when it must come first: equal items keep their order.
        if (less((*from)[b], (*from)[a])) (*to)[out++] = std::move((*from)[b++]);
        else (*to)[out++] = std::move((*from)[a++]);
      }
      while (a < mid) (*to)[out++] = std::move((*from)[a++]);
      while (b < hi) (*to)[out++] = std::move((*from)[b++]);
    }
    std::swap(from, to);
  }
  if (from != &items) items = std::move(*from);
}

// The runtime's rand(): numbers 0 to 32767.
class Random {
 public:
  explicit Random(unsigned seed) : state_(seed) {}
  int next() {
    state_ = state_ * 214013u + 2531011u;
    return static_cast<int>((state_ >> 16) & 0x7FFF);
  }

 private:
  unsigned state_;
};

int title_compare(const CXMLItem& a, const CXMLItem& b) { return base::ci_compare(a.TITLE, b.TITLE); }

}  // namespace

int CXML::Sort(int key, int order, int track_flag) {
  const bool ascending = order != 0;
  auto directed = [ascending](int cmp) { return ascending ? cmp < 0 : cmp > 0; };
  Less less;
  switch (key) {
    case 1:
      less = [&](const CXMLItem& a, const CXMLItem& b) {
        if (track_flag && a.TagsRead == 1 && b.TagsRead == 1) {
          int ta = base::wtoi(a.Track), tb = base::wtoi(b.Track);
          return directed((ta > tb) - (ta < tb));
        }
        return directed(title_compare(a, b));
      };
      break;
    case 2:
      less = [&](const CXMLItem& a, const CXMLItem& b) {
        return directed((a.FileTime > b.FileTime) - (a.FileTime < b.FileTime));
      };
      break;
    case 4:
      less = [&](const CXMLItem& a, const CXMLItem& b) {
        return directed(base::ci_compare(a.LASTPLAYTIME, b.LASTPLAYTIME));
      };
      break;
    case 5:
      // Most played first, whatever the order.
      less = [](const CXMLItem& a, const CXMLItem& b) {
        return base::wtoi(a.PLAYCOUNTS) > base::wtoi(b.PLAYCOUNTS);
      };
      break;
    case 6:
      less = [&](const CXMLItem& a, const CXMLItem& b) {
        int fa = base::wtoi(a.FAVORITES), fb = base::wtoi(b.FAVORITES);
        return directed((fa > fb) - (fa < fb));
      };
      break;
    case 3: {
      Random random(static_cast<unsigned>(std::time(nullptr)));
      const std::size_t n = items.size();
      for (std::size_t i = 0; i < n; ++i) {
        std::size_t j = static_cast<std::size_t>(random.next()) % n;
        if (j != i) std::swap(items[i], items[j]);
      }
      break;
    }
    default:
      break;
  }
  if (less) merge_sort(items, less);
  // Folders first, then playlists, then the rest, each in its sorted order.
  auto playlists = std::stable_partition(items.begin(), items.end(),
                                         [](const CXMLItem& i) { return i.Kind == kKindFolder; });
  std::stable_partition(playlists, items.end(), [](const CXMLItem& i) { return i.Kind == kKindPlaylist; });
  return 1;
}

}  // namespace qbx::common
