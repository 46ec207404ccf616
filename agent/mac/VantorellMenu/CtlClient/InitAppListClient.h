// Reads the daemon's built-in AI-tool list ("get_init_applist").
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "VantorellMenu/CtlClient/CtlClient.h"
#include "VantorellMenu/Models/BundledAgent.h"

namespace vantorell::menu {

// Equality covers the epoch too, so two replies with the same entries but different epochs compare
// unequal.
struct InitAppListResponse {
  int64_t schemaVersion = 0;
  uint64_t daemonEpochNs = 0;
  std::vector<BundledAgent> entries;
  static InitAppListResponse decode(const JsonNode& node);
  friend bool operator==(const InitAppListResponse&, const InitAppListResponse&) = default;
};

// Callers can hold this interface and be given another source of the list; the virtual destructor
// allows deletion through it.
class InitAppListClientProtocol {
 public:
  virtual ~InitAppListClientProtocol() = default;
  virtual InitAppListResponse fetch() = 0;
};

class InitAppListClient : public InitAppListClientProtocol {
 public:
  // Carries a case and one payload: the version for unsupportedSchemaVersion, the text for
  // parseError. The payload that does not apply stays 0 or empty. The constructor is private, so
  // new errors come from the two factories, which keep case and payload matched.
  class Error : public std::exception {
   public:
    enum class Case { unsupportedSchemaVersion, parseError };
    static Error unsupportedSchemaVersion(int64_t v) { return Error(Case::unsupportedSchemaVersion, v, {}); }
    static Error parseError(std::string text) { return Error(Case::parseError, 0, std::move(text)); }
    Case errorCase() const { return case_; }
    int64_t version() const { return version_; }
    const std::string& text() const { return text_; }
    const char* what() const noexcept override { return what_.c_str(); }
    friend bool operator==(const Error& a, const Error& b) {
      return a.case_ == b.case_ && a.version_ == b.version_ && a.text_ == b.text_;
    }

   private:
    Error(Case c, int64_t v, std::string t);
    Case case_;
    int64_t version_;
    std::string text_;
    // Built once in the constructor so what() can stay noexcept; the pointer it returns is valid
    // only as long as this object. Equality leaves it out because it derives from the other
    // members.
    std::string what_;
  };

  explicit InitAppListClient(CtlSending& ctl) : ctl_(ctl) {}
  // Throws Error, or the sender's CtlError unchanged.
  InitAppListResponse fetch() override;

 private:
  // Not owned: the sender must outlive this client.
  CtlSending& ctl_;
};

}  // namespace vantorell::menu
