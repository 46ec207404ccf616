/*
 * Creates the shared center on first use; later calls return it.
 */
#include "VantorellMenu/AppKit/AppNotificationCenter.h"

namespace vantorell::menu {

AppNotificationCenter& AppNotificationCenter::shared() {
  static AppNotificationCenter center;
  return center;
}

}  // namespace vantorell::menu
