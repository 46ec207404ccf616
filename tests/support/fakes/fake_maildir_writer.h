// The filter's event writer for tests of what reaches it.
#pragma once

#include <vector>

#include "netfilter/maildir_writer.h"

namespace vantorell::netfilter {

// Records every call; writes nothing.
class FakeMaildirWriter final : public MaildirWriting {
 public:
  bool WriteEvent(NetfilterEventRecord record) override {
    calls.push_back(std::move(record));
    return next_result;
  }
  void SetOrgActive(bool active) override { org_active_calls.push_back(active); }
  void Flush() override { ++flush_calls; }

  std::vector<NetfilterEventRecord> calls;
  int flush_calls = 0;
  bool next_result = true;
  std::vector<bool> org_active_calls;
};

}  // namespace vantorell::netfilter
