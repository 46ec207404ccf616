// The main window's left column: the five sections under "WORKSPACE", the
// policy tools under "TOOLS" (rules sections only), and the tip card for the
// selected section pinned to the bottom. A view of a MainSidebarModel:
// clicks go out through the callbacks, update() shows the next model.
#pragma once

#include <QWidget>

#include <functional>
#include <vector>

#include "VantorellMenu/ViewModels/MainSidebarModel.h"

class QLabel;
class QVBoxLayout;

namespace vantorell::menu {

class MainSidebarTipCard : public QWidget {
  Q_OBJECT

 public:
  explicit MainSidebarTipCard(QWidget* parent = nullptr);
  void setTip(const SectionTip& tip);
  QString title() const;
  QString body() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void recolour();

  QLabel* title_;
  QLabel* body_;
};

class MainSidebar : public QWidget {
  Q_OBJECT

 public:
  MainSidebar(std::function<void(MainSection)> onSelect, std::function<void(MainSidebarModel::Tool)> onTool,
              QWidget* parent = nullptr);
  void update(const MainSidebarModel& model);
  const MainSidebarModel& model() const { return model_; }

  // The labels of every visible row and heading, top to bottom (tests).
  QStringList visibleTexts() const;
  // Clicks the row with this label (tests and keyboard shortcuts alike).
  bool clickRow(const QString& label);
  MainSidebarTipCard* tipCard() const { return tip_; }

  // The tip card's place in the column, outside its own margin.
  static constexpr int kTipSideInset = 8;
  static constexpr int kTipBottomInset = 12;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeTip();

  std::function<void(MainSection)> onSelect_;
  std::function<void(MainSidebarModel::Tool)> onTool_;
  MainSidebarModel model_;
  bool built_ = false;
  QWidget* rows_;
  QVBoxLayout* column_;
  MainSidebarTipCard* tip_;
};

}  // namespace vantorell::menu
