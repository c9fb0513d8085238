#pragma once
// A status line that names a file and says why: a path too long for the line is cut in
// its middle, so the file's name and the reason after it are always seen.
#include <string>

#include <QString>

class QLabel;

namespace qbx::search {

// "PATH: REASON" as it fits the label's lines, wrapping only between words.
QString FitPathStatus(const QLabel& status, const std::string& path, const std::string& reason);

}  // namespace qbx::search
