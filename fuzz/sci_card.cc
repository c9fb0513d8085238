// scidrv against what a card and a caller may hand it: the input is a parameters record,
// a few choices, and the bytes and status bits the card sends.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "linux/fs.h"
#include "sim.h"

extern "C" int vcc_p, detect_p;

namespace {

constexpr unsigned kMajor = 169;
constexpr size_t kHead = 36 + 4;  // parameters record, then modes, end flag, status bits

struct Call {
  Call() { sim_enter(); }
  ~Call() { sim_leave(); }
};

void check() {
  if (sim_failure()) {
    std::fprintf(stderr, "box fault: %s\n", sim_failure());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kHead) return 0;
  sim_reset();
  vcc_p = detect_p = 0;
  sim_sci_insert(0);
  if (sim_insmod() != 0) std::abort();
  file_operations *fops = sim_chrdev(kMajor);
  struct inode node{MKDEV(kMajor, 0)};
  struct file file {};
  static unsigned char user[1024];
  sim_user_buffer(user, sizeof user);

  uint32_t modes[4] = {0, 0, static_cast<uint32_t>(data[36] & 1), 0};  // transfers never sleep
  uint16_t bits = static_cast<uint16_t>(data[38] << 8 | data[39]) & ~0x0100;
  std::memcpy(user, modes, sizeof modes);
  {
    Call c;
    fops->open(&node, &file);
    fops->ioctl(&node, &file, 0x80107302, reinterpret_cast<unsigned long>(user));
  }
  sim_sci_answer(0, data + kHead, size - kHead, data[37] & 1);
  {
    Call c;
    fops->ioctl(&node, &file, 0x80047301, 0);
    std::memcpy(user, data, 36);
    fops->ioctl(&node, &file, 0x80247304, reinterpret_cast<unsigned long>(user));
    fops->ioctl(&node, &file, 0x8004730B, 0);
    std::memcpy(user, data + kHead, std::min<size_t>(size - kHead, sizeof user));
    fops->write(&file, reinterpret_cast<const char *>(user), std::min<size_t>(size - kHead, 512), &file.f_pos);
  }
  sim_sci_raise(0, bits);
  for (int i = 0; i < 4; ++i) {
    Call c;
    if (fops->read(&file, reinterpret_cast<char *>(user), 512, &file.f_pos) <= 0) break;
  }
  {
    Call c;
    fops->release(&node, &file);
  }
  if (sim_rmmod() != 0 || *sim_leftovers()) std::abort();
  check();
  return 0;
}
