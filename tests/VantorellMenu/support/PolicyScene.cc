/*
 * Answers each request that a by-verb script hands it from a policy, its version and a set of
 * override replies, so a test can change what the daemon says between requests. The setters and
 * answer() share that state under mu_, while the record of requests stays with the FakeDaemon.
 * Requests are told apart by their verb alone; the document sent with a save is not looked at.
 */
#include "support/PolicyScene.h"

namespace vantorell::menu::testing {

PolicyScene::PolicyScene(int64_t version, std::string policy) : version_(version), policy_(std::move(policy)) {
  daemon_.setDefault(byVerb());
}

FakeDaemonScript PolicyScene::byVerb() {
  return FakeDaemonScript().respond([this](const std::string& request) { return answer(request); });
}

void PolicyScene::setLive(int64_t version, std::string policy) {
  std::lock_guard<std::mutex> lock(mu_);
  version_ = version;
  policy_ = std::move(policy);
}

int64_t PolicyScene::liveVersion() const {
  std::lock_guard<std::mutex> lock(mu_);
  return version_;
}

void PolicyScene::setSaveReply(std::optional<std::string> reply) {
  std::lock_guard<std::mutex> lock(mu_);
  saveReply_ = std::move(reply);
}

void PolicyScene::setReadReply(std::optional<std::string> reply) {
  std::lock_guard<std::mutex> lock(mu_);
  readReply_ = std::move(reply);
}

void PolicyScene::setReply(const std::string& verb, std::string reply) {
  std::lock_guard<std::mutex> lock(mu_);
  replies_[verb] = std::move(reply);
}

// A plain text search, not a JSON parse, so the key must have no space after its colon.
// {"cmd":"get_volumes"} gives get_volumes; a request without the key gives an empty string.
std::string PolicyScene::VerbOf(const std::string& request) {
  const std::string key = R"("cmd":")";
  size_t at = request.find(key);
  if (at == std::string::npos) return {};
  at += key.size();
  return request.substr(at, request.find('"', at) - at);
}

std::vector<std::string> PolicyScene::requestsFor(const std::string& verb) const {
  std::vector<std::string> out;
  for (std::string r : daemon_.requests()) {
    if (VerbOf(r) != verb) continue;
    if (!r.empty() && r.back() == '\n') r.pop_back();
    out.push_back(std::move(r));
  }
  return out;
}

std::string PolicyScene::answer(const std::string& request) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::string verb = VerbOf(request);
  if (verb == "get_local_policy") {
    if (readReply_) return *readReply_ + "\n";
    return R"({"ok":true,"version":)" + std::to_string(version_) + R"(,"standalone":true,"policy":)" + policy_ +
           "}\n";
  }
  if (verb == "set_local_policy") {
    if (saveReply_) return *saveReply_ + "\n";
    // A save moves only the number: from 4, both fields of the reply say 5, and policy_ stays as
    // it was until setLive(). With saveReply_ set the version stands still.
    ++version_;
    std::string v = std::to_string(version_);
    return R"({"ok":true,"new_version":)" + v + R"(,"version":)" + v + "}\n";
  }
  // Looked up after the two policy verbs, so setReply() cannot replace those, but before
  // get_volumes, where it wins over setVolumesReply().
  if (auto it = replies_.find(verb); it != replies_.end()) return it->second + "\n";
  if (verb == "get_volumes") {
    return volumesReply_ ? *volumesReply_ + "\n" : "{\"error\":\"volume table not available\"}\n";
  }
  return "{\"error\":\"unknown command\"}\n";
}

void PolicyScene::setVolumesReply(std::string reply) {
  std::lock_guard<std::mutex> lock(mu_);
  volumesReply_ = std::move(reply);
}

}  // namespace vantorell::menu::testing
