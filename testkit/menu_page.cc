/*
 * Builds the HTML of a one-item menu page: the clip path goes into the item's data-path attribute,
 * which activating the item passes to the engine's play command.
 */
#include "testkit/menu_page.h"

namespace qbx::testkit {

std::string one_clip_menu_page(const std::string& clip) {
  return R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Play</title><script src="qbx.js"></script></head><body>
<div class="items"><div class="item" tabindex="0" id="CLIP" data-path=")" +
         clip + R"(">Clip</div></div>
<script>
qbx.activate = function (e) { qbx.call("DLLSendCommand", [1, e.getAttribute("data-path")]); };
qbx.back = function () {};
document.getElementById("CLIP").focus();
</script></body></html>
)";
}

}  // namespace qbx::testkit
