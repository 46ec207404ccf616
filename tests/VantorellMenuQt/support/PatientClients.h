// While alive, the application's control clients wait far longer for the
// daemon's answer than the built-in few seconds: a test that holds a request
// in its proxy while the daemon stops and starts again must not see the
// application give up on a machine slow enough that the restart outlasts
// them. Only clients built while it lives are affected.
#pragma once

#include <chrono>

#include "VantorellMenu/CtlClient/CtlClient.h"

namespace vantorell::menu::testing {

class PatientClients {
 public:
  explicit PatientClients(std::chrono::milliseconds wait = std::chrono::minutes(2))
      : before_(CtlClient::defaultTimeouts()) {
    CtlClient::Timeouts patient = before_;
    patient.receive = wait;
    CtlClient::setDefaultTimeouts(patient);
  }
  ~PatientClients() { CtlClient::setDefaultTimeouts(before_); }
  PatientClients(const PatientClients&) = delete;
  PatientClients& operator=(const PatientClients&) = delete;

 private:
  CtlClient::Timeouts before_;
};

}  // namespace vantorell::menu::testing
