#pragma once

// The account routines' part that needs the desktop programs' widget library.

#include <QImage>
#include <QList>
#include <stdexcept>

namespace zub {

// An operation on an object in a state that does not allow it.
class EInvalidOperation : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Gives every picture of ImageList 32-bit colour with alpha, in place and in order. Without a list
// nothing happens. A picture that cannot be converted raises EInvalidOperation ("Invalid
// ImageList") and leaves the list as it was.
void ConvertTo32BitImageList(QList<QImage>* ImageList);

}  // namespace zub
