// Until the state machine is built the box is always at the menu.
#include "uiengine/state_machine.h"

namespace qbx::uiengine {

CStateMachine::CStateMachine() = default;
CStateMachine::~CStateMachine() = default;
int CStateMachine::Initialize(CQuorvaleDLLMain*) { return 1; }
int CStateMachine::Uninitialize() { return 1; }
int CStateMachine::RequestChangeState(const BoxCommand&) { return 1; }
int CStateMachine::ChangeState(const dongle_msg::Record&, const std::string*) { return 1; }
int CStateMachine::FilterKey(int) { return 1; }
int CStateMachine::GetState() const { return QUORVALE_STATE_MENU; }
int CStateMachine::StateCopy() const { return 0; }
void CStateMachine::ClearStateCopy() {}

}  // namespace qbx::uiengine
