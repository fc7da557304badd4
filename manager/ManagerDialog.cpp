/*
 * Lets QDialog finish showing first, then places the dialog over any parent before FormShow runs.
 */
#include "manager/ManagerDialog.h"

#include <QShowEvent>

void TManagerDialog::showEvent(QShowEvent* Event) {
    QDialog::showEvent(Event);
    if (Event->spontaneous())
        return;
    if (parentWidget())
        adjustPosition(parentWidget());
    FormShow();
}
