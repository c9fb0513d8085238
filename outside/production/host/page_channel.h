#pragma once
// The object the pages reach over the web channel as "host".
#include <QObject>
#include <QString>
#include <QVariantList>

namespace qbx::host {

class HostCore;

class PageChannel : public QObject {
  Q_OBJECT
 public:
  explicit PageChannel(HostCore* core) : core_(core) {}
  // Calls an export of the engine in its turn; the answer comes back through the
  // page's qbx.done(id, result).
  Q_INVOKABLE void call(int id, const QString& name, const QVariantList& args);
  // The playing item's duration in whole seconds, kept in the window's user data.
  Q_INVOKABLE void setDuration(int seconds);

 private:
  HostCore* core_;
};

}  // namespace qbx::host
