// The tray balloon: what it hands to the tray icon, the cut of title and text, and its hide timer,
// driven by hand.

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QTimer>

#include "tray/BalloonHint.h"

namespace zub {
namespace {

// Records each call as one string, in order, so a test compares everything the balloon handed to
// the tray icon against a single QStringList.
class RecordingTarget : public IBalloonTarget {
  public:
    void ShowBalloon(const QString& Title, const QString& Text,
                     QSystemTrayIcon::MessageIcon IconType, int TimeoutMs) override {
        // Title and text are joined with '|', followed by the icon as an integer and the timeout
        // in milliseconds; the tests build their expected strings with the same arg() calls.
        calls << QString("show %1|%2|%3|%4").arg(Title, Text).arg(IconType).arg(TimeoutMs);
    }
    void HideBalloon() override { calls << "hide"; }

    QStringList calls;
};

// Two durations are in play: the tray icon is asked for 30000 ms, while the balloon's own
// single-shot timer hides it after 10000 ms.
TEST(BalloonHint, ShowsWithTheLongerShellTimeoutAndHidesWhenItsTimerFires) {
    RecordingTarget target;
    TBalloonHint balloon(target);
    EXPECT_FALSE(balloon.HideTimer()->isActive());  // nothing to hide yet

    balloon.Show("Kestrova", "You have 10 minutes left.", QSystemTrayIcon::Information);
    EXPECT_EQ(target.calls, QStringList{QString("show Kestrova|You have 10 minutes left.|%1|30000")
                                            .arg(QSystemTrayIcon::Information)});
    ASSERT_TRUE(balloon.HideTimer()->isActive());
    EXPECT_EQ(balloon.HideTimer()->interval(), 10000);
    EXPECT_TRUE(balloon.HideTimer()->isSingleShot());

    // Emits timeout directly instead of waiting ten seconds; with a direct connection the hide is
    // recorded before the next line checks it.
    QMetaObject::invokeMethod(balloon.HideTimer(), "timeout", Qt::DirectConnection);
    EXPECT_EQ(target.calls.size(), 2);
    EXPECT_EQ(target.calls.last(), "hide");
}

TEST(BalloonHint, ANewerBalloonReplacesTheShownOneAndRestartsTheTenSeconds) {
    RecordingTarget target;
    TBalloonHint balloon(target);
    balloon.Show("Kestrova", "first", QSystemTrayIcon::Information);
    // Eight seconds later, as far as the timer is concerned: it runs, and a newer balloon must
    // start it afresh.
    balloon.HideTimer()->stop();
    // The timer was stopped, so it can only be active here if Show starts it again on every call.
    balloon.Show("Kestrova", "second", QSystemTrayIcon::Information);
    EXPECT_TRUE(balloon.HideTimer()->isActive());
    EXPECT_GT(balloon.HideTimer()->remainingTime(), 0);
    EXPECT_EQ(balloon.HideTimer()->interval(), 10000);
    // The second Show is not preceded by a hide, so three calls are expected: show, show, then the
    // single hide.
    balloon.HideTimerTick();
    ASSERT_EQ(target.calls.size(), 3);
    EXPECT_TRUE(target.calls[1].contains("|second|"));
    EXPECT_EQ(target.calls[2], "hide");
}

// The limits count UTF-16 units. With 62 units plus a two-unit character the title would reach 64,
// so the whole character is dropped rather than split, leaving 62. With 61 plus that character it
// reaches exactly 63 and is kept.
TEST(BalloonHint, CutsTitleToSixtyThreeAndTextToTwoHundredFiftyFiveCharacters) {
    struct Case {
        QString title, text, shownTitle, shownText;
    };
    const QString title63(63, u't'), text255(255, u'x');
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two UTF-16 units
    const Case cases[] = {
        {title63, text255, title63, text255},
        {title63 + "u", text255 + "y", title63, text255},
        {QString(62, u't') + face, QString(254, u'x') + face, QString(62, u't'),
         QString(254, u'x')},
        {QString(61, u't') + face, QString(253, u'x') + face, QString(61, u't') + face,
         QString(253, u'x') + face},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        RecordingTarget target;
        TBalloonHint balloon(target);
        balloon.Show(c.title, c.text, QSystemTrayIcon::Information);
        ASSERT_EQ(target.calls.size(), 1);
        EXPECT_EQ(target.calls[0], QString("show %1|%2|%3|30000")
                                       .arg(c.shownTitle, c.shownText)
                                       .arg(QSystemTrayIcon::Information));
    }
}

// Only <, > and & are turned into entities. Quotes, apostrophes and % stay as they are, and an
// existing entity is escaped again.
TEST(BalloonHint, EscapesWhatANotificationServerReadsAsMarkup) {
    const struct {
        const char* text;
        const char* escaped;
    } cases[] = {
        {"plain", "plain"},
        {"<b>bold</b>", "&lt;b&gt;bold&lt;/b&gt;"},
        {"Tom & Jerry", "Tom &amp; Jerry"},
        {"&amp;", "&amp;amp;"},
        {"100% \"quoted\" 'text'", "100% \"quoted\" 'text'"},
        {"<a href=\"http://x\">link</a>", "&lt;a href=\"http://x\"&gt;link&lt;/a&gt;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeBalloonText(c.text), QString(c.escaped)) << c.text;
}

}  // namespace
}  // namespace zub
