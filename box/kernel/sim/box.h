// The simulated box's state, shared by the files of the simulator. One mutex guards it;
// the "CPU" is a separate token held by the task in module code (or by whoever delivers
// an interrupt while no task runs).
#pragma once

#include "linux/sched.h"
#include "linux/wait.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim.h"

struct pt_regs;

namespace boxsim {

struct Task {
  task_struct ts{TASK_RUNNING};  // first: the module sees only this
  bool signal = false;
  bool sleeping = false;
  bool timed = false;
  unsigned long deadline = 0;
  bool irq_on = true;  // the task's interrupt flag while it sleeps
  std::condition_variable cv;
};

struct IrqLine {
  void (*linux_handler)(int, void *, pt_regs *) = nullptr;
  void (*os_handler)(unsigned int, void *) = nullptr;
  void *data = nullptr;
  bool enabled = false;
  int run = 0;  // deliveries in a row within one delivery loop
};

struct SciUnit {
  uint8_t ctl0 = 0, ctl1 = 0, ctl3 = 0, bmr = 0, clk = 0, egt = 0;
  uint16_t inten = 0, intst = 0, etu = 0, rxlen = 0, txlen = 0, cwt = 0;
  uint32_t bwt = 0;
  std::deque<uint8_t> rx;    // the receive FIFO
  std::deque<uint8_t> line;  // bytes the card is still sending
  bool line_end = false;     // raise 0x4000 once the line is empty
  bool first_armed = false;
  unsigned tx_sent = 0;
  std::deque<uint8_t> tx;  // the transmit FIFO while the line is held
  bool tx_hold = false;
  std::vector<uint8_t> received;
  bool card = false;
  struct Answer {
    std::vector<uint8_t> bytes;
    bool end;
  };
  std::deque<Answer> answers;
  struct Delayed {
    bool active = false;
    uint32_t since = 0;
    uint32_t ticks = 64;
  } delayed[4];
};

struct Box {
  std::mutex mu;
  // CPU and interrupts
  bool cpu_busy = false;
  std::condition_variable cpu_cv;
  bool irq_on = true;
  bool in_irq = false;
  std::map<unsigned, IrqLine> irqs;
  std::vector<Task *> tasks;  // tasks asleep
  std::condition_variable sleepers_cv;
  void (*before_sleep)(void *) = nullptr;
  void *before_sleep_arg = nullptr;
  int waiters = 0;  // entries on wait queues
  unsigned long jiffies = 0;
  uint32_t tb = 0;
  bool barrier_due = false;
  std::string failure;
  // loader
  bool loaded = false;
  int use_count = 0;
  std::map<unsigned, file_operations *> chrdevs;
  std::map<int, unsigned long> faults;  // sim_fault -> arg (ULONG_MAX: any)
  std::string leftovers;
  // memory
  std::vector<std::string> log;
  std::string log_partial;
  std::vector<std::pair<const unsigned char *, size_t>> user;
  struct Mapping {
    unsigned long phys;
    unsigned long size;
    unsigned char *block;  // guards around the window
    unsigned char *base;
  };
  std::vector<Mapping> mappings;
  // DCRs and devices
  std::map<unsigned, uint32_t> dcr;
  std::vector<sim_dcr_access> dcr_log;
  SciUnit sci[SIM_SCI_UNITS];
  std::vector<sim_sci_access> sci_log;
};

Box &box();
Task &self();

void fail(Box &b, const std::string &what);
bool injected(Box &b, sim_fault fault, unsigned long arg);

// Delivers every pending interrupt the CPU's flag allows; the caller owns the CPU.
void deliver(std::unique_lock<std::mutex> &lock);
// After a device event from outside module code: delivers at once when no task runs.
void device_event(std::unique_lock<std::mutex> &lock);
void check_cpu(Box &b, const char *call);

// Interrupt sources.
bool irq_asserted(Box &b, unsigned irq);
bool irq_source_enabled(Box &b, unsigned irq);
std::string irq_describe(Box &b, unsigned irq);  // the source's status, for messages
std::string sci_describe(Box &b, int unit);
bool sci_source_enabled(Box &b, int unit);
uint32_t sci_uic_bits(Box &b);
void sci_reset(Box &b);
void dcr_reset(Box &b);
void mem_reset(Box &b);

// A unit's register by its offset in the window; width in bytes.
uint32_t sci_read(Box &b, int unit, unsigned offset, int width);
void sci_write(Box &b, int unit, unsigned offset, int width, uint32_t v);

}  // namespace boxsim
