/*
 * Builds a path from the running executable's folder; whether the tool exists is not checked.
 */
#include "VantorellMenu/Utilities/BundledTool.h"

#include <QCoreApplication>

namespace vantorell::menu {

std::string BundledToolPath(std::string_view name) {
  return QCoreApplication::applicationDirPath().toStdString() + "/" + std::string(name);
}

}  // namespace vantorell::menu
