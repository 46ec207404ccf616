#include "daemon/store/local_retention.h"

#include <charconv>
#include <string>

#include "daemon/core/base/logger.h"
#include "daemon/store/didizode_config.h"

namespace vantorell {
namespace {

constexpr const char* kKey = "event_retention_days";

}  // namespace

LocalRetention ReadLocalRetention(DidizodeConfig& store) {
  std::string text;
  bool stored = false;
  if (const int rc = store.GetConfig(kKey, text, &stored); rc != 0) {
    log_printf("event_writer: the stored event retention cannot be read (rc=%d)\n", rc);
    return {LocalRetention::State::kUnreadable, 0};
  }
  // An empty value stored is no number of days either: only a missing row
  // means none was ever chosen, and only in a store that did not replace a
  // damaged one. A replacement holds what the damaged copy still yielded; a
  // retention it lacks may have gone with that copy, so it is not known.
  if (!stored) {
    std::string replaced;
    if (store.GetConfig(DidizodeConfig::kReplacedAtKey, replaced) != 0 || !replaced.empty()) {
      log_warnf("event_writer: the event retention was lost with the damaged event database this store replaced; "
                "nothing is removed by age until one is set again\n");
      return {LocalRetention::State::kUnreadable, 0};
    }
    return {LocalRetention::State::kNone, 0};
  }
  int32_t days = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), days);
  if (ec != std::errc() || end != text.data() + text.size() || days < 1 || days > 365) {
    log_printf("event_writer: the stored event retention is not a number of days (1-365)\n");
    return {LocalRetention::State::kUnreadable, 0};
  }
  return {LocalRetention::State::kSet, days};
}

int StoreLocalRetention(DidizodeConfig& store, int32_t days) {
  return store.SetConfig(kKey, std::to_string(days));
}

}  // namespace vantorell
