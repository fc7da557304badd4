/*
 * Builds a fixed-size dialog holding a heading and a read-only two-column list. At each showing,
 * FormShow rebuilds both from the caller's TimeUsageList and UserName using UsageRows and
 * UsageHeading, so the caller sets both before showing the dialog.
 */
#include "manager/DetailedTimeUsage.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QTreeWidget>

#include "components/VistaSupport.h"
#include "manager/DetailedTimeUsageModel.h"

TDetailedTimeUsageForm::TDetailedTimeUsageForm(QWidget* Parent) : TManagerDialog(Parent) {
    setObjectName("DetailedTimeUsageForm");
    setWindowTitle("Detailed time usage");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(353, 197);
    ApplyDefaultUIFont(*this);

    LabelTop = new QLabel("Detailed time usage for user xxx", this);
    LabelTop->setObjectName("LabelTop");
    LabelTop->setTextFormat(Qt::PlainText);
    LabelTop->setGeometry(12, 10, 329, 16);

    ListViewUsageDetails = new QTreeWidget(this);
    ListViewUsageDetails->setObjectName("ListViewUsageDetails");
    ListViewUsageDetails->setGeometry(12, 32, 329, 120);
    ListViewUsageDetails->setColumnCount(2);
    ListViewUsageDetails->setHeaderLabels({"Computer", "Time usage"});
    ListViewUsageDetails->setColumnWidth(0, 140);
    ListViewUsageDetails->setColumnWidth(1, 140);
    // The list is flat, keeps the list's order, selects whole rows and cannot be edited.
    ListViewUsageDetails->setRootIsDecorated(false);
    ListViewUsageDetails->setItemsExpandable(false);
    ListViewUsageDetails->setSortingEnabled(false);
    ListViewUsageDetails->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListViewUsageDetails->setEditTriggers(QAbstractItemView::NoEditTriggers);

    auto* ok = new QPushButton("&OK", this);
    ok->setObjectName("ButtonOK");
    ok->setGeometry(139, 162, 75, 25);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void TDetailedTimeUsageForm::FormShow() {
    // Without a list the previous showing's heading and rows stay.
    if (!TimeUsageList)
        return;
    LabelTop->setText(QString::fromStdString(UsageHeading(UserName)));
    // Repainting is suspended while the list is cleared and refilled, so it repaints once at the
    // end.
    ListViewUsageDetails->setUpdatesEnabled(false);
    ListViewUsageDetails->clear();
    for (const TUsageRow& row : UsageRows(*TimeUsageList)) {
        // Each item is created with the list as its parent, so the list owns it and the next
        // clear() deletes it.
        new QTreeWidgetItem(ListViewUsageDetails, {QString::fromStdString(row.Computer),
                                                   QString::fromStdString(row.TimeUsage)});
    }
    ListViewUsageDetails->setUpdatesEnabled(true);
}
