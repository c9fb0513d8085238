#pragma once
// Member calls by name, each printed as "NAME 0xHHHHHHHH [value]".
#include <string>

#include "platform/com/dispatch.h"

namespace controlhost {

class Calls {
 public:
  explicit Calls(IDispatch* control) : control_(control) {}
  // False when the call could not be made or failed.
  bool run(const std::string& call);
  // After the last call: reports a dialog still open.
  void finish();

 private:
  bool invoke(const std::string& name, WORD flags, const std::vector<std::string>& args);
  IDispatch* control_;
};

}  // namespace controlhost
