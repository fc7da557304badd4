// The about box: its texts, the links and their cursor, and how it closes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QUrlQuery>

#include "manager/About.h"
#include "manager/HH.h"
#include "manager/MessageDlg.h"
#include "manager/tests/ShellOpenTesting.h"
#include "testsupport/Deadlines.h"

namespace {

// Sends a left press and then a left release at (2, 2) straight to the widget through sendEvent,
// so no event loop, focus or real pointer is needed; the release reports no button still held,
// which is what a real release carries.
void Click(QWidget* Widget) {
    const QPointF at(2, 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, Widget->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, Widget->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(Widget, &press);
    QApplication::sendEvent(Widget, &release);
}

// Checks only what the box shows before it is opened: texts, fonts, link colours, the icon and the
// OK button.
TEST(AboutBox, ShowsTheProductVersionAndMaker) {
    TAboutForm form;
    EXPECT_EQ(form.windowTitle(), "About Kestrova");
    EXPECT_EQ(form.size(), QSize(339, 248));
    EXPECT_EQ(form.LabelProductName->text(), "Kestrova");
    EXPECT_TRUE(form.LabelProductName->font().bold());
    EXPECT_EQ(form.LabelVersion->text(), "Version 1.0.0");
    EXPECT_TRUE(form.LabelMakerLine->text().contains("Fennwold"));
    EXPECT_EQ(form.LabelInternet->text(), "https://fennwold.example/kestrova");
    EXPECT_EQ(form.LabelEmail->text(), "support@fennwold.example");
    EXPECT_EQ(form.LabelContactInformation->text(), "Contact information:");
    EXPECT_EQ(form.findChild<QLabel*>("LabelLeftInternet")->text(), "Internet:");
    EXPECT_EQ(form.findChild<QLabel*>("LabelLeftEmail")->text(), "E-mail:");
    // Every label child is checked, named or not, and the object name in the failure message shows
    // which one still interprets markup.
    for (QLabel* label : form.findChildren<QLabel*>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    for (QLabel* link : {form.LabelInternet, form.LabelEmail}) {
        EXPECT_TRUE(link->font().underline());
        EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(0, 0, 128));
    }
    // The icon must be 48 by 48 and keep its transparency.
    const QPixmap icon = form.Image1->pixmap();
    EXPECT_EQ(icon.size(), QSize(48, 48));
    EXPECT_TRUE(icon.hasAlphaChannel());
    EXPECT_EQ(form.ButtonOK->text(), "&OK");
    EXPECT_TRUE(form.ButtonOK->isDefault());
}

// Two links and one plain label are clicked; the plain label must add nothing, so the opened list
// holds exactly two entries, in click order.
TEST(AboutBox, TheLinksOpenTheSiteAndANewMailUnderTheHandCursor) {
    TAboutForm form;
    form.show();
    TShellOpenRecorder shell;
    Click(form.LabelInternet);
    Click(form.LabelEmail);
    Click(form.LabelVersion);  // not a link
    ASSERT_EQ(shell.Opened().size(), 2u);
    EXPECT_EQ(shell.Opened()[0], QUrl("https://fennwold.example/kestrova"));
    const QUrl mail = shell.Opened()[1];
    EXPECT_EQ(mail.scheme(), "mailto");
    EXPECT_EQ(mail.path(), "support@fennwold.example");
    // The subject is read fully decoded, so the space that the URL carries encoded compares as a
    // plain space.
    EXPECT_EQ(QUrlQuery(mail).queryItemValue("subject", QUrl::FullyDecoded), "Kestrova v1.0.0");

    // The hand cursor is set on the two link labels only; other labels keep the arrow.
    EXPECT_EQ(form.LabelInternet->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(form.LabelEmail->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(form.LabelVersion->cursor().shape(), Qt::ArrowCursor);
    form.hide();
}

// The links go to the real opener too, and a link it cannot open is not reported.
TEST(AboutBox, ALinkTheOpenerFailsOnIsNotReported) {
    TAboutForm form;
    form.show();
    TMessageDlgRecorder boxes;
    TRealOpener opener;
    opener.StandIn.SetMode(zub::test::StandInOpener::Mode::Fail);
    for (QLabel* link : {form.LabelInternet, form.LabelEmail}) {
        Click(link);
        // Settle must succeed after each click, so each opener run has finished before the next
        // click and before the runs are read.
        ASSERT_TRUE(opener.Settle());
    }
    const auto runs = opener.StandIn.Runs();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0]["arg"], "https://fennwold.example/kestrova");
    // The mail link goes to the opener as one whole mailto URL, with the subject's space
    // percent-encoded as %20.
    EXPECT_EQ(runs[1]["arg"], "mailto:support@fennwold.example?subject=Kestrova%20v1.0.0");
    EXPECT_TRUE(boxes.Boxes().empty());
    form.hide();
}

TEST(AboutBox, EscapeAndOkBothCloseTheModalBox) {
    TAboutForm form;
    for (bool escape : {true, false}) {
        // A zero-delay timer runs only once ShowAboutBox's modal loop processes events, so the key
        // or click reaches the box while it is shown; sent before the call, it would hit a hidden
        // box.
        QTimer::singleShot(0, &form, [&form, escape] {
            if (escape) {
                QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(&form, &key);
            } else
                form.ButtonOK->click();
        });
        // A box that does not close fails the test here instead of hanging it.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        // If the box stays open, the watchdog ends it with result -1, which then fails the
        // Accepted check below instead of hanging.
        QObject::connect(&watchdog, &QTimer::timeout, &form, [&form] { form.done(-1); });
        watchdog.start(zub::test::kWaitDeadline);
        ShowAboutBox(form);
        // Escape must also give Accepted, although a plain QDialog's Escape rejects.
        EXPECT_EQ(form.result(), QDialog::Accepted) << escape;
        EXPECT_FALSE(form.isVisible());
    }
}

}  // namespace
