/*
 * Builds the about dialog in code at fixed pixel positions and fills its texts from the About
 * constants. The constructor creates the children, wires OK and installs the dialog as event
 * filter on the two link labels. FormCreate then sets texts and fonts and sizes the labels to
 * them. A left-button release on a link label opens its target through ShellOpen, and every way of
 * closing answers like OK.
 */
#include "manager/MyAbout.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>

#include "components/VistaSupport.h"
#include "manager/HH.h"

namespace {

// Only the position is set; FormCreate sizes the label after its text and font are in place.
QLabel* MakeLabel(QWidget* Parent, const char* Name, int Left, int Top) {
    auto* label = new QLabel(Parent);
    label->setObjectName(Name);
    // The texts are shown as they are: no markup, no access-key ampersands.
    label->setTextFormat(Qt::PlainText);
    label->move(Left, Top);
    return label;
}

QFrame* MakeLine(QWidget* Parent, const char* Name, int Top) {
    auto* line = new QFrame(Parent);
    line->setObjectName(Name);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    // Every line is 300 pixels wide from x 20, across the 339-pixel-wide dialog.
    line->setGeometry(20, Top, 300, 2);
    return line;
}

// Sets the default UI font, underlined and dark blue, with a hand cursor; the clicks themselves
// come through eventFilter.
void MakeLink(QLabel* Label) {
    QFont font = Label->font();
    font.setFamily(DefaultUIFontName());
    font.setPointSize(DefaultUIFontSize());
    font.setUnderline(true);
    Label->setFont(font);
    QPalette palette = Label->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 128));
    Label->setPalette(palette);
    Label->setCursor(Qt::PointingHandCursor);
}

}  // namespace

// The address, product name and version go in as they are, unescaped.
QString AboutMailUrl() {
    return QString("mailto:%1?subject=%2 v%3")
        .arg(AboutEmailAddress, AboutProductName, AboutVersion);
}

// Members are built in declaration order, which matches this list; every child has the dialog as
// parent, which deletes them with itself.
TMyAboutForm::TMyAboutForm(QWidget* Parent)
    : QDialog(Parent),
      Image1(MakeLabel(this, "Image1", 21, 10)),
      LabelProductName(MakeLabel(this, "LabelProductName", 96, 12)),
      LabelVersion(MakeLabel(this, "LabelVersion", 96, 30)),
      LabelMakerLine(MakeLabel(this, "LabelMakerLine", 96, 46)),
      Panel1(MakeLine(this, "Panel1", 72)),
      LabelContactInformation(MakeLabel(this, "LabelContactInformation", 20, 144)),
      LabelLeftInternet(MakeLabel(this, "LabelLeftInternet", 20, 162)),
      LabelInternet(MakeLabel(this, "LabelInternet", 132, 162)),
      LabelLeftEmail(MakeLabel(this, "LabelLeftEmail", 20, 178)),
      LabelEmail(MakeLabel(this, "LabelEmail", 132, 178)),
      Panel3(MakeLine(this, "Panel3", 204)),
      ButtonOK(new QPushButton("&OK", this)) {
    setObjectName("MyAboutForm");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(339, 248);
    Image1->resize(52, 52);
    Image1->setAlignment(Qt::AlignCenter);
    LabelContactInformation->setText("Contact information:");
    LabelLeftInternet->setText("Internet:");
    LabelLeftEmail->setText("E-mail:");
    ButtonOK->setObjectName("ButtonOK");
    ButtonOK->setGeometry(132, 216, 75, 23);
    ButtonOK->setDefault(true);
    connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
    // eventFilter turns a left release on these labels into the link actions; otherwise the labels
    // take no clicks.
    LabelInternet->installEventFilter(this);
    LabelEmail->installEventFilter(this);
    FormCreate();
}

void TMyAboutForm::FormCreate() {
    setWindowTitle(QString("About ") + AboutProductName);
    LabelProductName->setText(AboutProductName);
    LabelVersion->setText(QString("Version ") + AboutVersion);
    LabelMakerLine->setText(AboutMakerLine);
    LabelInternet->setText(AboutWebAddress);
    LabelEmail->setText(AboutEmailAddress);

    // The default UI font goes to everything first, so the title and link fonts set after it are
    // not overwritten.
    ApplyDefaultUIFont(*this);
    QFont title("Tahoma");
    title.setPointSize(10);
    title.setBold(true);
    LabelProductName->setFont(title);
    MakeLink(LabelInternet);
    MakeLink(LabelEmail);
    // Sizes every label to its final text and font; Image1 keeps its 52 x 52 box from the
    // constructor.
    for (QLabel* label : findChildren<QLabel*>())
        if (label != Image1)
            label->adjustSize();
}

void TMyAboutForm::LabelEmailClick() {
    ShellOpen(QUrl(AboutMailUrl()));
}

void TMyAboutForm::LabelInternetClick() {
    ShellOpen(QUrl(QString(AboutWebAddress)));
}

void TMyAboutForm::reject() {
    // Escape and the title bar's close button answer like the OK button.
    accept();
}

// A release is acted on, not a press; handled releases are consumed, and everything else goes on
// to QDialog.
bool TMyAboutForm::eventFilter(QObject* Watched, QEvent* Event) {
    if (Event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton) {
        if (Watched == LabelInternet) {
            LabelInternetClick();
            return true;
        }
        if (Watched == LabelEmail) {
            LabelEmailClick();
            return true;
        }
    }
    return QDialog::eventFilter(Watched, Event);
}
