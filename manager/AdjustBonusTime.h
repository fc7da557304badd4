#pragma once

// The bonus dialog: the administrator picks the amount by which today's bonus is raised or
// lowered. The caller sets the caption, the question text and the direction icon before each
// showing and does the arithmetic itself; the choice is kept from one showing to the next.

#include <QPixmap>
#include <array>
#include <cstdint>

#include "manager/ManagerDialog.h"

class QLabel;
class QRadioButton;

class TAdjustBonusTimeForm : public TManagerDialog {
    Q_OBJECT
  public:
    explicit TAdjustBonusTimeForm(QWidget* Parent = nullptr);
    QLabel* LabelInfo() const;           // the caller's question text (word-wrapped)
    void ShowIcon(int Index);            // 0: increase, 1: decrease
    int32_t GetSelectedMinutes() const;  // 15, 30, 60, 120 or 240; 0 when none is checked
    int32_t TimeLimit = 0;               // published, unused by the system

  protected:
    void FormShow() override;

  private:
    QLabel* Image;
    QLabel* labelInfo_;
    std::array<QRadioButton*, 5> amounts_{};
    std::array<QPixmap, 2> ImageList;
    QPixmap FIcon;
};
