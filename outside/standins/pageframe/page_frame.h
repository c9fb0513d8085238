#pragma once
// The property pages of an object in a frame, for graphtool and controlhost.
#include <string>

#include "platform/com/unknown.h"

namespace pageframe {

// Needs a QApplication. Prints "pages 0xHHHHHHHH N" and "page TITLE" for each page shown.
// Without shot the frame waits for the user. With shot it saves a PNG of the frame as the
// screen shows it once it is drawn, prints "shot FILE", and closes it with Cancel.
int show_pages(IUnknown* object, const std::string& caption, const std::string& shot);

}  // namespace pageframe
