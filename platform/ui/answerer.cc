/*
 * Keeps the current answerer in an atomic pointer, so any thread can set or read it; the caller
 * keeps ownership.
 */
#include "platform/ui/answerer.h"

#include <atomic>

namespace qbx::ui {
namespace {

std::atomic<Answerer*> current{nullptr};

}  // namespace

void set_answerer(Answerer* answerer) { current.store(answerer); }

Answerer* answerer() { return current.load(); }

}  // namespace qbx::ui
