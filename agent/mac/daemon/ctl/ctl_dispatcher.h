// Verb name to handler: the table the control server dispatches through.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>

namespace vantorell {

struct CtlRequest {
  std::string cmd;
  std::string body;    // the whole request text as received (newline included)
  std::string caller;  // "uid:<peer uid>"
  bool is_root = false;
};

class CtlDispatcher {
 public:
  using Handler = std::function<std::string(const CtlRequest&)>;

  // Inserts the verb or replaces its handler.
  void RegisterVerb(const std::string& name, Handler handler);
  // The handler's reply; {"error":"unknown command"} for an unknown verb.
  std::string Dispatch(const CtlRequest& request) const;
  bool Has(const std::string& name) const { return verbs_.count(name) != 0; }

 private:
  std::unordered_map<std::string, Handler> verbs_;
};

}  // namespace vantorell
