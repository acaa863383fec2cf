#include "select/SelectMeter.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <array>

#include "texts/Texts.h"
#include "platform/Look.h"
#include "platform/Placement.h"

namespace {

constexpr int ResultOk = 1;
constexpr int ResultCancel = 2;

// Designed as a 287 x 275 window with a classic frame (4 px borders, 19 px caption); Qt sizes the
// client area, which leaves 279 x 248 for the controls.
constexpr int ClientWidth = 279;
constexpr int ClientHeight = 248;

struct ModelButton {
  const char* name;
  int top;
};

// In kind order 5..10, captioned by texts::ModelCaptions. The wider gap above the fourth sets the
// VUXA family apart.
constexpr std::array<ModelButton, 6> ModelButtons{{
    {"RadioButton1", 24},
    {"RadioButton2", 45},
    {"RadioButton3", 66},
    {"RadioButton4", 94},
    {"RadioButton5", 115},
    {"RadioButton6", 136},
}};

QPushButton* MakeButton(QWidget* parent, const char* name, const char* caption, int left) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  button->setGeometry(left, 206, 89, 25);
  return button;
}

}  // namespace

TSelectMeterDialog::TSelectMeterDialog(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint) {
  setObjectName("SelectMeterDialog");
  setWindowTitle(texts::SelectMeterCaption);
  platform::ApplyDesignedFont(this);
  resize(ClientWidth, ClientHeight);
  platform::KeepOnScreen(this);

  GroupBox1 = new QGroupBox(texts::PhotoMeterGroup, this);
  GroupBox1->setObjectName("GroupBox1");
  GroupBox1->setGeometry(16, 16, 241, 169);

  Models = new QButtonGroup(this);
  Models->setExclusive(true);
  std::array<QRadioButton**, 6> fields{&RadioButton1, &RadioButton2, &RadioButton3,
                                       &RadioButton4, &RadioButton5, &RadioButton6};
  for (std::size_t i = 0; i < ModelButtons.size(); ++i) {
    auto* radio = new QRadioButton(QString::fromLatin1(texts::ModelCaptions[i]), GroupBox1);
    radio->setObjectName(ModelButtons[i].name);
    radio->setGeometry(32, ModelButtons[i].top, 185, 17);
    Models->addButton(radio, FirstModelKind + static_cast<int>(i));
    *fields[i] = radio;
  }

  OkButton = MakeButton(this, "OkButton", texts::OkButton, 32);
  OkButton->setDefault(true);
  CancelButton = MakeButton(this, "CancelButton", texts::CancelButton, 152);
  connect(OkButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);

  setTabOrder(RadioButton1, RadioButton2);
  setTabOrder(RadioButton2, RadioButton3);
  setTabOrder(RadioButton3, RadioButton4);
  setTabOrder(RadioButton4, RadioButton5);
  setTabOrder(RadioButton5, RadioButton6);
  setTabOrder(RadioButton6, OkButton);
  setTabOrder(OkButton, CancelButton);
}

QRadioButton* TSelectMeterDialog::ButtonOfKind(MeterKind kind) const {
  if (kind < FirstModelKind || kind > LastModelKind) return nullptr;
  return static_cast<QRadioButton*>(Models->button(kind));
}

void TSelectMeterDialog::SetSelectedKind(MeterKind kind) {
  // An exclusive group refuses to uncheck its checked button, so exclusivity is lifted while all
  // six are cleared.
  Models->setExclusive(false);
  for (MeterKind each = FirstModelKind; each <= LastModelKind; ++each)
    ButtonOfKind(each)->setChecked(false);
  Models->setExclusive(true);
  if (QRadioButton* radio = ButtonOfKind(kind)) radio->setChecked(true);
}

MeterKind TSelectMeterDialog::GetSelectedKind() const {
  for (MeterKind kind = FirstModelKind; kind <= LastModelKind; ++kind)
    if (ButtonOfKind(kind)->isChecked()) return kind;
  // No model chosen: the kind of an unrecognised meter.
  return MeterUnknown;
}

int TSelectMeterDialog::ShowModal() {
  return exec() == QDialog::Accepted ? ResultOk : ResultCancel;
}
