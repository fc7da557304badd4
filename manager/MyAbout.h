#pragma once

// The about box: the product's name, icon and version, the maker, and two links to the maker (the
// web site opens in the default browser, the e-mail address opens a new mail).

#include <QDialog>

class QLabel;
class QFrame;
class QPushButton;

inline constexpr char AboutProductName[] = "Kestrova";
inline constexpr char AboutVersion[] = "1.0.0";
inline constexpr char AboutMakerLine[] = "Made by Fennwold";
inline constexpr char AboutWebAddress[] = "https://fennwold.example/kestrova";
inline constexpr char AboutEmailAddress[] = "support@fennwold.example";

// The mail link's target: the address with the product and version as the subject.
QString AboutMailUrl();

class TMyAboutForm : public QDialog {
    Q_OBJECT
  public:
    explicit TMyAboutForm(QWidget* Parent = nullptr);

    QLabel* Image1;
    QLabel* LabelProductName;
    QLabel* LabelVersion;
    QLabel* LabelMakerLine;
    QFrame* Panel1;
    QLabel* LabelContactInformation;
    QLabel* LabelLeftInternet;
    QLabel* LabelInternet;
    QLabel* LabelLeftEmail;
    QLabel* LabelEmail;
    QFrame* Panel3;
    QPushButton* ButtonOK;

    void LabelEmailClick();
    void LabelInternetClick();

  public slots:
    void reject() override;

  protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

  private:
    void FormCreate();
};
