// The message boxes: titles by kind, plain text, and the recorder that answers them in tests.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "manager/MessageDlg.h"
#include "testsupport/Deadlines.h"

namespace {

TEST(MessageDlg, TitlesByKind) {
    EXPECT_EQ(MessageDlgTitle(TMsgDlgType::mtWarning), "Warning");
    EXPECT_EQ(MessageDlgTitle(TMsgDlgType::mtError), "Error");
    EXPECT_EQ(MessageDlgTitle(TMsgDlgType::mtInformation), "Information");
    EXPECT_EQ(MessageDlgTitle(TMsgDlgType::mtConfirmation), "Confirm");
}

TEST(MessageDlg, TheRecorderTakesTheBoxesAndGivesTheQueuedAnswers) {
    TMessageDlgRecorder recorder;
    recorder.Answer(mrYes);
    EXPECT_EQ(
        MessageDlg(std::string("Sure?"), TMsgDlgType::mtConfirmation, TMsgDlgButtons::mbYesNo),
        mrYes);
    // Nothing queued: the safe answers.
    EXPECT_EQ(
        MessageDlg(std::string("Again?"), TMsgDlgType::mtConfirmation, TMsgDlgButtons::mbYesNo),
        mrNo);
    EXPECT_EQ(MessageDlg(std::string("Done."), TMsgDlgType::mtInformation, TMsgDlgButtons::mbOK),
              mrOk);
    ASSERT_EQ(recorder.Boxes().size(), 3u);
    EXPECT_EQ(recorder.Boxes()[0].Text, "Sure?");
    EXPECT_EQ(recorder.Boxes()[2].Type, TMsgDlgType::mtInformation);
}

TEST(MessageDlg, ARealBoxShowsItsTextAsPlainTextAndClosesWithItsAnswer) {
    QString shownText, shownTitle;
    Qt::TextFormat format = Qt::AutoText;
    // The box is modal: look at it from the event loop, then answer it.
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                shownText = box->text();
                shownTitle = box->windowTitle();
                format = box->textFormat();
                box->button(QMessageBox::Yes)->click();
            }
        }
    });
    // A box that was not answered fails the test here instead of hanging it.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->done(-1);
    });
    watchdog.start(zub::test::kWaitDeadline);
    const int answer =
        MessageDlg(QString("<b>alice</b>"), TMsgDlgType::mtWarning, TMsgDlgButtons::mbYesNo);
    EXPECT_EQ(answer, mrYes);
    EXPECT_EQ(shownText, "<b>alice</b>");
    EXPECT_EQ(shownTitle, "Warning");
    EXPECT_EQ(format, Qt::PlainText);
}

}  // namespace
