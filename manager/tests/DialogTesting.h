#pragma once

// Finding a dialog's named controls in tests: a missing one fails the test with its name instead
// of a null pointer.

#include <QString>
#include <QWidget>
#include <stdexcept>
#include <string>

template <typename T>
T* Child(QWidget& Parent, const QString& Name) {
    T* child = Parent.findChild<T*>(Name);
    if (!child)
        throw std::runtime_error("no control " + Name.toStdString());
    return child;
}
