#include "manager/AdjustBonusTime.h"

#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>

#include "components/VistaSupport.h"

namespace {

struct TAmount {
    const char* Name;
    const char* Text;
    int32_t Minutes;
};
// In the order GetSelectedMinutes tests them.
constexpr TAmount kAmounts[5] = {{"rb15m", "15 minutes", 15},
                                 {"rb30m", "30 minutes", 30},
                                 {"rb1h", "1 hour", 60},
                                 {"rb2h", "2 hours", 120},
                                 {"rb4h", "4 hours", 240}};
constexpr int kFirstChoice = 2;  // "1 hour"

}  // namespace

TAdjustBonusTimeForm::TAdjustBonusTimeForm(QWidget* Parent) : TManagerDialog(Parent) {
    // The pictures live in the manager's library; a static library needs them registered.
    static const bool pictures = [] {
        Q_INIT_RESOURCE(dialogs);
        return true;
    }();
    (void)pictures;
    setObjectName("AdjustBonusTimeForm");
    setWindowTitle("Adjust today's limit");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(252, 221);
    ApplyDefaultUIFont(*this);

    ImageList = {QPixmap(":/manager/dialogs/bonus-increase.png"),
                 QPixmap(":/manager/dialogs/bonus-decrease.png")};
    Image = new QLabel(this);
    Image->setObjectName("Image");
    Image->setGeometry(12, 12, 32, 32);

    labelInfo_ = new QLabel("Adjust today's bonus time with the selected amount of time:", this);
    labelInfo_->setObjectName("LabelInfo");
    // The caller's text holds an account name: never read as markup.
    labelInfo_->setTextFormat(Qt::PlainText);
    labelInfo_->setWordWrap(true);
    labelInfo_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    labelInfo_->setGeometry(56, 12, 186, 64);

    for (int i = 0; i < 5; ++i) {
        auto* radio = new QRadioButton(kAmounts[i].Text, this);
        radio->setObjectName(kAmounts[i].Name);
        radio->setGeometry(56, 84 + i * 20, 180, 20);
        amounts_[i] = radio;
    }
    amounts_[kFirstChoice]->setChecked(true);

    auto* ok = new QPushButton("&OK", this);
    ok->setObjectName("ButtonOK");
    ok->setGeometry(44, 188, 75, 25);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* cancel = new QPushButton("&Cancel", this);
    cancel->setObjectName("ButtonCancel");
    cancel->setGeometry(128, 188, 75, 25);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QLabel* TAdjustBonusTimeForm::LabelInfo() const {
    return labelInfo_;
}

void TAdjustBonusTimeForm::ShowIcon(int Index) {
    // An index without an icon leaves the picture as it was.
    if (Index < 0 || Index >= static_cast<int>(ImageList.size()) || ImageList[Index].isNull())
        return;
    FIcon = ImageList[Index];
    Image->setPixmap(FIcon);
}

int32_t TAdjustBonusTimeForm::GetSelectedMinutes() const {
    for (int i = 0; i < 5; ++i) {
        if (amounts_[i]->isChecked())
            return kAmounts[i].Minutes;
    }
    return 0;
}

// The radio buttons keep the choice of the last showing; the keyboard starts on it, so that
// Space keeps it rather than picking the first amount.
void TAdjustBonusTimeForm::FormShow() {
    for (QRadioButton* amount : amounts_) {
        if (amount->isChecked())
            amount->setFocus();
    }
}
