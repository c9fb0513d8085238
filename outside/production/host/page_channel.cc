/*
 * Forwards the page's web channel calls to HostCore, clamping a negative duration to 0.
 */
#include "outside/production/host/page_channel.h"

#include "outside/production/host/host_core.h"

namespace qbx::host {

void PageChannel::call(int id, const QString& name, const QVariantList& args) { core_->CallExportFromPage(id, name, args); }

void PageChannel::setDuration(int seconds) { core_->SetUserData(seconds < 0 ? 0 : seconds); }

}  // namespace qbx::host
