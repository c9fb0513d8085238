#pragma once
// One filter graph for a test: made from the registered graph server, its filters held with
// it, run to the end, and released with every count checked (the graph and each filter must
// go with their last reference: anything else is a leak or a stray reference).
#include <optional>
#include <string>
#include <vector>

#include "platform/dshow/dshow.h"
#include "testkit/graph_pins.h"

namespace qbx::testkit {

// Points QBX_REGISTRY at folder/registry and registers the COM servers there with qbxregsvr.
// Empty on success, else what failed.
std::string register_com_servers(const std::string& folder, const std::string& qbxregsvr,
                                 const std::vector<std::string>& servers);

class GraphHarness {
 public:
  GraphHarness();  // ok() says whether the graph was made
  ~GraphHarness();
  GraphHarness(const GraphHarness&) = delete;
  GraphHarness& operator=(const GraphHarness&) = delete;

  bool ok() const { return graph_ && control_ && seeking_ && events_; }
  IGraphBuilder* graph() const { return graph_; }
  IMediaControl* control() const { return control_; }
  IMediaSeeking* seeking() const { return seeking_; }
  IMediaEventEx* events() const { return events_; }

  // Adds a filter the test made; the harness takes over the test's one reference.
  HRESULT add(IBaseFilter* filter, const char16_t* name);
  // Makes a filter of a registered class and adds it; nullptr (and a test failure) if it cannot.
  IBaseFilter* add(REFCLSID clsid, const char16_t* name);
  // Output pin of from to input pin of to, the first of each, with intelligent connect.
  HRESULT connect(IBaseFilter* from, IBaseFilter* to);
  // Takes every filter added so far out of the graph, for a fresh build in the same graph;
  // the harness still holds them until release().
  void remove_filters();
  // Samples are rendered as they come, with no clock to wait for.
  void without_clock();

  // Runs and waits for completion; the wait's result, with the event code in *code.
  HRESULT run_to_end(LONG timeout_ms, LONG* code);
  // The event codes that come within the time-out of each other; with until, no further
  // than the first event of that code.
  std::vector<LONG> drain(LONG timeout_ms, std::optional<LONG> until = std::nullopt);

  // Stops, lets go of the graph and then of each filter; each must be the last reference.
  // Done by the destructor if the test did not.
  void release();

 private:
  IGraphBuilder* graph_ = nullptr;
  IMediaControl* control_ = nullptr;
  IMediaSeeking* seeking_ = nullptr;
  IMediaEventEx* events_ = nullptr;
  std::vector<IBaseFilter*> filters_;
};

}  // namespace qbx::testkit
