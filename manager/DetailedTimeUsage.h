#pragma once

// The detailed-usage dialog: today's minutes of one account on each computer, one row per
// computer, rebuilt from the caller's list at every showing.

#include <string>
#include <vector>

#include "manager/ManagerDialog.h"

class QLabel;
class QTreeWidget;

class TDetailedTimeUsageForm : public TManagerDialog {
    Q_OBJECT
  public:
    explicit TDetailedTimeUsageForm(QWidget* Parent = nullptr);
    // The caller's list ("computer=minutes" lines); must stay valid while the dialog is shown.
    const std::vector<std::string>* TimeUsageList = nullptr;
    std::string UserName;

  private:
    void FormShow() override;

    QLabel* LabelTop;
    QTreeWidget* ListViewUsageDetails;
};
