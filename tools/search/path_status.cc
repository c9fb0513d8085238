#include "tools/search/path_status.h"

#include <algorithm>

#include <QFontMetrics>
#include <QLabel>

namespace qbx::search {

QString FitPathStatus(const QLabel& status, const std::string& path, const std::string& reason) {
  const QString whole = QString::fromStdString(path);
  const QString tail = QString::fromStdString(": " + reason);
  const QFontMetrics fm = status.fontMetrics();
  const QRect room = status.contentsRect();
  // As the label lays out a wrapped text; a word wider than a line would be cut or broken
  // at a character, which reads as part of the name.
  auto fits = [&](const QString& text) {
    const QRect need = fm.boundingRect(QRect(0, 0, room.width(), 1 << 20),
                                       Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
    if (need.width() > room.width() || need.height() > room.height()) return false;
    for (const QString& word : text.split(' ', Qt::SkipEmptyParts))
      if (fm.horizontalAdvance(word) > room.width()) return false;
    return true;
  };
  if (fits(whole + tail)) return whole + tail;
  // The widest middle cut that fits; with none, the shortest, the reason still whole.
  const int lines = std::max(1, room.height() / std::max(1, fm.lineSpacing()));
  QString best = fm.elidedText(whole, Qt::ElideMiddle, 0) + tail;
  for (int lo = 0, hi = lines * room.width(); lo <= hi;) {
    const int mid = lo + (hi - lo) / 2;
    const QString text = fm.elidedText(whole, Qt::ElideMiddle, mid) + tail;
    if (fits(text)) {
      best = text;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return best;
}

}  // namespace qbx::search
