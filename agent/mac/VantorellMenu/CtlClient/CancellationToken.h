// Co-operative cancellation for the client's blocking calls. Copies share one
// state; cancel() on any copy runs the registered handlers once, on the
// cancelling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace vantorell::menu {

class CancellationToken {
 public:
  struct State {
    std::mutex mu;
    bool cancelled = false;
    uint64_t nextId = 1;
    std::map<uint64_t, std::function<void()>> handlers;
  };

  CancellationToken() : state_(std::make_shared<State>()) {}

  void cancel() const;
  bool isCancelled() const;

  // Runs `handler` on cancel(), or at once when already cancelled. The
  // handler stays registered while the returned object lives.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) {}
    Registration& operator=(Registration&&) = delete;
    ~Registration();

   private:
    friend class CancellationToken;
    Registration(std::shared_ptr<State> s, uint64_t id) : state_(std::move(s)), id_(id) {}
    std::shared_ptr<State> state_;
    uint64_t id_ = 0;
  };
  Registration onCancel(std::function<void()> handler) const;

  // A token that is never cancelled.
  static const CancellationToken& none();


 private:
  std::shared_ptr<State> state_;
};

}  // namespace vantorell::menu
