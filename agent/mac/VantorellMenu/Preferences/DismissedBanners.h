// The ids of announcement banners the user has dismissed, in dismissal order
// and without repeats, under the bare preference key "DismissedBannerIDs".
// Never pruned: a later banner needs a new id to show again.
#pragma once

#include <string>
#include <string_view>

namespace vantorell::menu {

class PreferencesStore;

class DismissedBanners {
 public:
  static constexpr std::string_view kKey = "DismissedBannerIDs";
  explicit DismissedBanners(PreferencesStore& defaults) : defaults_(defaults) {}

  // A missing or non-list value counts as nothing dismissed.
  bool isDismissed(const std::string& id) const;
  // Stores the id unless it is there already (then nothing is written).
  void dismiss(const std::string& id);

 private:
  PreferencesStore& defaults_;
};

}  // namespace vantorell::menu
