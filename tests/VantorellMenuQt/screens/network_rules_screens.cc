// The network tab's screens: the add-rule dialog as it opens, and the same
// dialog with one destination row per kind of mistake.
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include "VantorellMenu/Views/Atoms/KitButton.h"
#include "VantorellMenu/Views/Modals/AppListAddNetworkRuleDialog.h"
#include "screens/ScreenKit.h"

namespace vantorell::menu::screens {
namespace {

void Type(QLineEdit* field, const QString& text) {
  field->clear();
  QTest::keyClicks(field, text);
}

bool DialogScreens(const QString& out) {
  bool ok = true;
  {
    AppListAddNetworkRuleDialog dialog(nullptr, tokens::Scheme::light, [] {}, [](const NetworkRule&, bool) {});
    ok &= Save(Grab(dialog), out, "dialog-network-add");
  }
  {
    AppListAddNetworkRuleDialog dialog(nullptr, tokens::Scheme::light, [] {}, [](const NetworkRule&, bool) {});
    dialog.show();
    Type(dialog.rows()[0].value, "*.example.com");
    QTest::mouseClick(dialog.addDestinationButton(), Qt::LeftButton);
    dialog.rows()[1].kind->setCurrentIndex(1);
    Type(dialog.rows()[1].value, "fe80::/10");
    QTest::mouseClick(dialog.addDestinationButton(), Qt::LeftButton);
    dialog.rows()[2].kind->setCurrentIndex(2);
    Type(dialog.rows()[2].value, "10.0.0.7");
    Type(dialog.rows()[2].port, "0-65535");
    QTest::mouseClick(dialog.addDestinationButton(), Qt::LeftButton);
    Type(dialog.rows()[3].value, "api.example.com");
    Type(dialog.rows()[3].port, "9000-8000");
    ok &= Save(Grab(dialog), out, "dialog-network-errors");
  }
  return ok;
}

RegisterScreens reg("network-rules", DialogScreens);

}  // namespace
}  // namespace vantorell::menu::screens
