#pragma once

// The manager's modal message boxes: the kind sets the icon and the title ("Warning", "Error",
// "Information", "Confirm"), the buttons are OK alone or Yes and No, and the text is shown as plain
// text. Tests answer the boxes through TMessageDlgRecorder instead of a person.

#include <QString>
#include <string>
#include <vector>

class QWidget;

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation };
enum class TMsgDlgButtons { mbOK, mbYesNo };

// The answers, with the class library's modal result values.
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

// Shows the box modally over Parent (the active window when null) and returns the answer: mrOk,
// mrYes or mrNo (closing a Yes/No box any other way answers mrNo).
int MessageDlg(const QString& Text, TMsgDlgType Type, TMsgDlgButtons Buttons,
               QWidget* Parent = nullptr);
int MessageDlg(const std::string& Text, TMsgDlgType Type, TMsgDlgButtons Buttons,
               QWidget* Parent = nullptr);

// The title of a kind of box.
QString MessageDlgTitle(TMsgDlgType Type);

// While one exists, MessageDlg shows nothing: it records the box and returns the next queued
// answer (mrOk for an OK box and mrNo for a Yes/No box when none is queued). Main thread only; one
// at a time.
class TMessageDlgRecorder {
  public:
    struct Shown {
        std::string Text;
        TMsgDlgType Type;
        TMsgDlgButtons Buttons;
    };

    TMessageDlgRecorder();
    ~TMessageDlgRecorder();
    TMessageDlgRecorder(const TMessageDlgRecorder&) = delete;
    TMessageDlgRecorder& operator=(const TMessageDlgRecorder&) = delete;

    // Queues the answer of the next box.
    void Answer(int Result);
    const std::vector<Shown>& Boxes() const { return boxes_; }
    void Clear() { boxes_.clear(); }

  private:
    friend int MessageDlg(const QString&, TMsgDlgType, TMsgDlgButtons, QWidget*);
    std::vector<Shown> boxes_;
    std::vector<int> answers_;
};
