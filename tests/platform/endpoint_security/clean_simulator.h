// Gives every test of a binary a clean simulated kernel: the process-wide
// simulator's settings are reset before each test, and a client a test left
// registered (it would receive the next tests' messages) fails that test and
// is deleted. Include this header in one source file of each test binary
// that uses the simulator.
#pragma once

#include <gtest/gtest.h>

#include "platform/endpoint_security/simulated_kernel.h"

namespace vantorell::mac::simtest {

class CleanSimulator : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    EsSimulator& sim = EsSimulator::Instance();
    sim.SetNewClientResult(0);
    sim.SetDefaultDeadlineNs(EsSimulator::kDefaultDeadlineNs);
    sim.SetDiagnosticSink(nullptr);
  }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    EsSimulator& sim = EsSimulator::Instance();
    sim.SetDiagnosticSink(nullptr);  // it may point into the ended test
    const std::vector<es_client_t*> left = sim.Clients();
    if (left.empty()) return;
    ADD_FAILURE() << info.test_suite_name() << "." << info.name() << " left " << left.size()
                  << " simulator client(s) registered";
    for (es_client_t* client : left) es_delete_client(client);
  }
};

inline bool InstallCleanSimulator() {
  ::testing::UnitTest::GetInstance()->listeners().Append(new CleanSimulator);
  return true;
}

// Installed once per binary, before main runs.
inline const bool kCleanSimulatorInstalled = InstallCleanSimulator();

}  // namespace vantorell::mac::simtest
