// ZUBmgt: the administrator's program. It must run as root (its desktop entry starts it through
// pkexec); anyone else is told so and the program ends.

#include <QApplication>

#include "manager/Main.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    TMainForm form;
    form.show();
    return app.exec();
}
