// A dbus-daemon of the test's own standing in for the system bus (reached
// through DBUS_SYSTEM_BUS_ADDRESS), and a connection on it that holds
// logind's name and sends its signals, so a wake can be announced without
// the machine's own bus.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/files.h"

struct sd_bus;

namespace testsupport {

// A dbus-daemon on a socket in a folder of its own, open to everyone.
class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  // True once the bus takes connections (bounded wait).
  bool Up() const;
  std::string address() const { return "unix:path=" + socket_; }
  std::string log() const;

 private:
  TempDir dir_;
  std::string socket_ = dir_ / "system_bus_socket";
  pid_t pid_ = -1;
};

// A client of the bus holding org.freedesktop.login1.
class BusLogind {
 public:
  explicit BusLogind(const std::string& address);
  ~BusLogind();
  BusLogind(const BusLogind&) = delete;
  BusLogind& operator=(const BusLogind&) = delete;

  // False when it could not connect or take the name (with `error()` saying why).
  bool ok() const { return bus_ != nullptr; }
  const std::string& error() const { return error_; }
  // org.freedesktop.login1.Manager.PrepareForSleep(going_to_sleep).
  bool PrepareForSleep(bool going_to_sleep);
  // The unique names of the bus's other clients.
  std::vector<std::string> OtherClients() const;
  // A round trip to `unique_name`: once it returns, that client has read
  // every signal sent before it.
  bool Ping(const std::string& unique_name);

 private:
  sd_bus* bus_ = nullptr;
  std::string error_;
};

}  // namespace testsupport
