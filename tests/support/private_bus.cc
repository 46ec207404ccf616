/*
 * Runs a dbus-daemon on a socket in a temporary folder, and a client that owns logind's name
 * there. PrivateBus writes the configuration, starts the daemon and stops it again; Up should be
 * awaited before a BusLogind connects, since the constructor does not wait for the socket.
 * BusLogind then sends sleep signals and can list and ping the other clients.
 */
#include "tests/support/private_bus.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include <systemd/sd-bus.h>

#include "tests/support/child_process.h"

namespace testsupport {

namespace {

using namespace std::chrono_literals;

constexpr char kLogind[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kManager[] = "org.freedesktop.login1.Manager";

bool Connects(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // copy adds no terminator: the zeroed addr and the size less one leave a final zero byte.
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

PrivateBus::PrivateBus() {
  const std::string config = dir_ / "bus.conf";
  WriteFileText(config,
                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig>\n"
                "  <listen>unix:path=" + socket_ + "</listen>\n"
                "  <auth>EXTERNAL</auth>\n"
                "  <policy context=\"default\">\n"
                "    <allow user=\"*\"/>\n"
                "    <allow own=\"*\"/>\n"
                "    <allow send_destination=\"*\"/>\n"
                "    <allow receive_sender=\"*\"/>\n"
                "  </policy>\n"
                "</busconfig>\n");
  SpawnSpec spec;
  // --nofork keeps the daemon in the spawned process, so pid_ stays the one to stop.
  spec.args = {DBUS_DAEMON, "--nofork", "--config-file=" + config};
  spec.stderr_path = dir_ / "bus.log";
  pid_ = SpawnChild(spec);
}

PrivateBus::~PrivateBus() {
  if (pid_ > 0) StopChild(pid_, 5s);
}

bool PrivateBus::Up() const { return pid_ > 0 && PollUntil([&] { return Connects(socket_); }, 20s); }

std::string PrivateBus::log() const { return ReadFileText(dir_ / "bus.log"); }

BusLogind::BusLogind(const std::string& address) {
  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
  // Makes the connection say Hello when it starts; a message bus assigns the unique name in answer
  // to that.
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  if (r >= 0) r = sd_bus_start(bus);
  // Without flags the request fails when another client already owns the name, instead of waiting
  // in its queue.
  if (r >= 0) r = sd_bus_request_name(bus, kLogind, 0);
  if (r < 0) {
    error_ = std::string("cannot hold logind's name on the bus: ") + std::strerror(-r);
    sd_bus_flush_close_unref(bus);
    return;
  }
  bus_ = bus;
}

BusLogind::~BusLogind() {
  if (bus_) sd_bus_flush_close_unref(bus_);
}

bool BusLogind::PrepareForSleep(bool going_to_sleep) {
  return bus_ && sd_bus_emit_signal(bus_, kLogindPath, kManager, "PrepareForSleep", "b", going_to_sleep ? 1 : 0) >= 0;
}

std::vector<std::string> BusLogind::OtherClients() const {
  std::vector<std::string> out;
  const char* self = nullptr;
  char** names = nullptr;
  // self stays the bus's own, while the list and each string in it are the caller's to free.
  if (!bus_ || sd_bus_get_unique_name(bus_, &self) < 0 || sd_bus_list_names(bus_, &names, nullptr) < 0) return out;
  for (char** n = names; n && *n; ++n) {
    // Unique names such as :1.5 start with a colon; well-known names are left out, though still
    // freed.
    if ((*n)[0] == ':' && std::strcmp(*n, self) != 0) out.emplace_back(*n);
    std::free(*n);
  }
  std::free(names);
  return out;
}

bool BusLogind::Ping(const std::string& unique_name) {
  if (!bus_) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_call_method(bus_, unique_name.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping", &error,
                                   &reply, "");
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return r >= 0;
}

}  // namespace testsupport
