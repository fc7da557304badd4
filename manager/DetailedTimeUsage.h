#pragma once

// The detailed-usage dialog: today's minutes of one account on each computer, one row per
// computer, rebuilt from the caller's list at every showing.

#include <QDialog>
#include <string>
#include <vector>

class QLabel;
class QTreeWidget;

class TDetailedTimeUsageForm : public QDialog {
    Q_OBJECT
  public:
    explicit TDetailedTimeUsageForm(QWidget* Parent = nullptr);
    // The caller's list ("computer=minutes" lines); must stay valid while the dialog is shown.
    const std::vector<std::string>* TimeUsageList = nullptr;
    std::string UserName;

  protected:
    void showEvent(QShowEvent* Event) override;

  private:
    void FormShow();

    QLabel* LabelTop;
    QTreeWidget* ListViewUsageDetails;
};
