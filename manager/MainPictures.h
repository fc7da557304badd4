#pragma once

// The main window's pictures, drawn at start-up: the eighteen 16 x 16 icons of its image strip
// (see TMainPicture), the two storage icons of its status bar and the program's icon.

#include <QImage>
#include <QList>

// Picture Index (0 .. kMainPictureCount - 1) of the strip, 32-bit with alpha; a blank one for
// the pictures the window does not show.
QImage MainPicture(int Index);
// Every picture of the strip, in order; the stand-in's while one exists.
QList<QImage> MainPictures();
// A computer monitor: user data stored on this computer.
QImage LocalRegistryPicture();
// Two networked computers: user data stored on a network computer.
QImage RemoteRegistryPicture();
// The program's icon, 32 x 32.
QImage ProgramPicture();

// While one exists, MainPictures gives its pictures instead of drawing the strip, so that a test
// can hand the main window a strip of its own. Main thread only; one at a time.
class TMainPicturesStandIn {
  public:
    explicit TMainPicturesStandIn(QList<QImage> Pictures);
    ~TMainPicturesStandIn();
    TMainPicturesStandIn(const TMainPicturesStandIn&) = delete;
    TMainPicturesStandIn& operator=(const TMainPicturesStandIn&) = delete;

  private:
    friend QList<QImage> MainPictures();
    QList<QImage> pictures_;
};
