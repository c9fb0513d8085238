/*
 * Builds a filter graph from the registered graph server, holds the filters a test adds, runs it,
 * and on release checks that nothing else still holds the graph or its filters. The constructor
 * queries the control, seeking and event interfaces once; run_to_end and drain use them and so
 * need ok() to be true.
 */
#include "testkit/graph_harness.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/com/runtime.h"
#include "testkit/command.h"

namespace qbx::testkit {

std::string register_com_servers(const std::string& folder, const std::string& qbxregsvr,
                                 const std::vector<std::string>& servers) {
  ::setenv("QBX_REGISTRY", (folder + "/registry").c_str(), 1);
  for (const std::string& server : servers) {
    const int code = run({qbxregsvr, "/s", server}).code;
    // Stops at the first server that fails, leaving the later ones unregistered.
    if (code != 0) return "qbxregsvr failed for " + server + ": " + std::to_string(code);
  }
  return {};
}

GraphHarness::GraphHarness() {
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(&graph_)),
            S_OK);
  // EXPECT_EQ records a failure but lets construction go on; a null graph leaves every interface
  // null and ok() false.
  if (!graph_) return;
  control_ = query<IMediaControl>(graph_, IID_IMediaControl);
  seeking_ = query<IMediaSeeking>(graph_, IID_IMediaSeeking);
  events_ = query<IMediaEventEx>(graph_, IID_IMediaEventEx);
}

GraphHarness::~GraphHarness() { release(); }

HRESULT GraphHarness::add(IBaseFilter* filter, const char16_t* name) {
  if (!filter) return E_POINTER;
  // The filter is held even if AddFilter fails, so release() still drops the test's reference.
  filters_.push_back(filter);
  return graph_ ? graph_->AddFilter(filter, name) : E_UNEXPECTED;
}

IBaseFilter* GraphHarness::add(REFCLSID clsid, const char16_t* name) {
  IBaseFilter* f = nullptr;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(&f)),
            S_OK);
  if (!f) return nullptr;
  EXPECT_EQ(add(f, name), S_OK);
  return f;
}

HRESULT GraphHarness::connect(IBaseFilter* from, IBaseFilter* to) {
  IPin* out = first_pin(from, PINDIR_OUTPUT);
  IPin* in = first_pin(to, PINDIR_INPUT);
  HRESULT hr = out && in && graph_ ? graph_->Connect(out, in) : E_POINTER;
  if (out) out->Release();
  if (in) in->Release();
  return hr;
}

void GraphHarness::remove_filters() {
  for (IBaseFilter* f : filters_) graph_->RemoveFilter(f);
}

void GraphHarness::without_clock() {
  if (auto* mf = query<IMediaFilter>(graph_, IID_IMediaFilter)) {
    mf->SetSyncSource(nullptr);
    mf->Release();
  }
}

HRESULT GraphHarness::run_to_end(LONG timeout_ms, LONG* code) {
  HRESULT hr = control_->Run();
  if (FAILED(hr)) return hr;
  return events_->WaitForCompletion(timeout_ms, code);
}

std::vector<LONG> GraphHarness::drain(LONG timeout_ms, std::optional<LONG> until) {
  std::vector<LONG> codes;
  LONG code;
  LONG_PTR p1, p2;
  // Stops at the first GetEvent that is not S_OK, such as a time-out, or once the last code equals
  // until; with until 1 and events 3, 1, 2 it returns {3, 1}.
  while (!(until && !codes.empty() && codes.back() == *until) &&
         events_->GetEvent(&code, &p1, &p2, timeout_ms) == S_OK) {
    codes.push_back(code);
    events_->FreeEventParams(code, p1, p2);
  }
  return codes;
}

void GraphHarness::release() {
  if (control_) control_->Stop();
  // Each interface from QueryInterface holds the graph, so they are released before it and its
  // count can reach 0.
  if (events_) events_->Release();
  if (seeking_) seeking_->Release();
  if (control_) control_->Release();
  events_ = nullptr;
  seeking_ = nullptr;
  control_ = nullptr;
  if (graph_) {
    EXPECT_EQ(graph_->Release(), 0u) << "the graph is still held";
    graph_ = nullptr;
  }
  // The graph let go of every filter; nothing else may hold them.
  for (IBaseFilter* f : filters_) EXPECT_EQ(f->Release(), 0u) << "a filter is still held";
  filters_.clear();
}

}  // namespace qbx::testkit
