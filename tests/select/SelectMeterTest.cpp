// The model selection dialog driven as a person would: its controls, presets read back, and the
// ways of closing it with keys, buttons and the close box.

#include <gtest/gtest.h>

#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest/QTest>
#include <array>
#include <functional>
#include <optional>
#include <string>

#include "select/SelectMeter.h"
#include "tests/support/Boxes.h"
#include "tests/support/UiWait.h"

namespace {

using testing_support::BoxWatcher;
using testing_support::WaitUntil;

// Works the model selection dialog through the object names of its controls, with radio button
// index i standing for kind i + 5. Layout, tab order and presets are checked without showing the
// dialog. The modal tests first give BoxWatcher a callback and then call ShowModal, which blocks;
// the callback acts on the shown dialog and closes it, and the result and selected kind are read
// afterwards.
constexpr std::array<const char*, 6> RadioNames{"RadioButton1", "RadioButton2", "RadioButton3",
                                                "RadioButton4", "RadioButton5", "RadioButton6"};

// The index must be 0 to 5 and is not checked here. The result is null when no child has the name,
// which the layout test rules out before using the button.
QRadioButton* Radio(QWidget* dialog, int index) {
  return dialog->findChild<QRadioButton*>(RadioNames[index]);
}

QPushButton* Button(QWidget* dialog, const char* name) {
  return dialog->findChild<QPushButton*>(name);
}

// Index of the one checked radio button; nullopt when none is; -2 when more than one is.
std::optional<int> CheckedIndex(QWidget* dialog) {
  std::optional<int> checked;
  for (int i = 0; i < 6; ++i) {
    if (!Radio(dialog, i)->isChecked()) continue;
    // -2 equals no index, so two checked buttons fail a comparison instead of passing for one of
    // them.
    if (checked) return -2;
    checked = i;
  }
  return checked;
}

class SelectMeterTest : public ::testing::Test {
 protected:
  QWidget owner;
  // The owner is the dialog's parent and deletes it, so the fixture deletes nothing. It must stay
  // declared above the dialog, as members are initialised in that order.
  TSelectMeterDialog* dialog = new TSelectMeterDialog(&owner);
};

TEST_F(SelectMeterTest, ShowsTheSixModelsUncheckedAndTheTwoButtons) {
  EXPECT_EQ(dialog->objectName(), "SelectMeterDialog");
  EXPECT_EQ(dialog->windowTitle(), "Select meter");
  EXPECT_EQ(dialog->parent(), &owner);

  auto* group = dialog->findChild<QGroupBox*>("GroupBox1");
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->title(), "photo meter");
  EXPECT_EQ(group->geometry(), QRect(16, 16, 241, 169));

  struct Expected {
    const char* caption;
    int top;
  };
  // The tops are 21 apart, except for 28 between the third and fourth, which sets the two families
  // of models apart. The & marks the character that the accelerator test presses with Alt.
  const std::array<Expected, 6> expected{{{"&Varidon K3", 24},
                                          {"Vari&don K11", 45},
                                          {"Varidon &Omrex", 66},
                                          {"VUXA &20", 94},
                                          {"VUXA &50", 115},
                                          {"VUXA &300", 136}}};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(RadioNames[i]);
    QRadioButton* radio = Radio(dialog, i);
    ASSERT_NE(radio, nullptr);
    EXPECT_EQ(radio->parentWidget(), group);
    EXPECT_EQ(radio->text(), expected[i].caption);
    // Positions count from the group box, the parent checked above: top 24 in a box at 16 lies at
    // 40 in the dialog.
    EXPECT_EQ(radio->geometry(), QRect(32, expected[i].top, 185, 17));
  }
  EXPECT_EQ(CheckedIndex(dialog), std::nullopt);

  QPushButton* ok = Button(dialog, "OkButton");
  QPushButton* cancel = Button(dialog, "CancelButton");
  ASSERT_NE(ok, nullptr);
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(ok->text(), "OK");
  EXPECT_EQ(cancel->text(), "Cancel");
  EXPECT_EQ(ok->geometry(), QRect(32, 206, 89, 25));
  EXPECT_EQ(cancel->geometry(), QRect(152, 206, 89, 25));
  // Being the default button is what lets Enter on a radio button end the dialog with OK.
  EXPECT_TRUE(ok->isDefault());
  EXPECT_FALSE(cancel->isDefault());

  // Every control lies inside the client area.
  EXPECT_TRUE(dialog->rect().contains(group->geometry()));
  EXPECT_TRUE(dialog->rect().contains(cancel->geometry()));
}

TEST_F(SelectMeterTest, TabVisitsTheModelsThenOkThenCancel) {
  QWidget* expectedOrder[] = {Radio(dialog, 0),           Radio(dialog, 1),
                              Radio(dialog, 2),           Radio(dialog, 3),
                              Radio(dialog, 4),           Radio(dialog, 5),
                              Button(dialog, "OkButton"), Button(dialog, "CancelButton")};
  // Eight controls give seven neighbouring pairs. The chain is a ring, and where it leads after
  // Cancel is not checked.
  for (int i = 0; i + 1 < 8; ++i)
    EXPECT_EQ(expectedOrder[i]->nextInFocusChain(), expectedOrder[i + 1]) << i;
}

struct PresetCase {
  MeterKind preset;
  std::optional<int> checked;
  // Differs from the preset where no button stands for the kind: 0 to 4, 11 and 255 check nothing
  // and read back as 1.
  MeterKind read;
};

class SelectMeterPreset : public SelectMeterTest,
                          public ::testing::WithParamInterface<PresetCase> {};

TEST_P(SelectMeterPreset, ChecksTheKindsButtonOrNone) {
  const PresetCase& c = GetParam();
  // A button checked before the preset must not survive it, also when the preset checks none.
  dialog->SetSelectedKind(9);
  // Qt does not let setChecked(false) alone clear the checked button of an exclusive group, so
  // going from one checked to none is a case of its own.
  dialog->SetSelectedKind(c.preset);
  EXPECT_EQ(CheckedIndex(dialog), c.checked);
  EXPECT_EQ(dialog->GetSelectedKind(), c.read);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SelectMeterPreset,
    ::testing::Values(PresetCase{5, 0, 5}, PresetCase{6, 1, 6}, PresetCase{7, 2, 7},
                      PresetCase{8, 3, 8}, PresetCase{9, 4, 9}, PresetCase{10, 5, 10},
                      PresetCase{0, std::nullopt, 1}, PresetCase{1, std::nullopt, 1},
                      PresetCase{2, std::nullopt, 1}, PresetCase{3, std::nullopt, 1},
                      PresetCase{4, std::nullopt, 1}, PresetCase{11, std::nullopt, 1},
                      PresetCase{255, std::nullopt, 1}),
    [](const ::testing::TestParamInfo<PresetCase>& info) {
      return "Kind" + std::to_string(info.param.preset);
    });

TEST_F(SelectMeterTest, CheckingAButtonUnchecksTheOthers) {
  dialog->SetSelectedKind(5);
  Radio(dialog, 4)->click();
  EXPECT_EQ(CheckedIndex(dialog), 4);
  EXPECT_EQ(dialog->GetSelectedKind(), 9);
}

struct ModalCase {
  const char* name;
  MeterKind preset;
  // Has to close the dialog in the end, or ShowModal would not return.
  std::function<void(QWidget*)> act;
  // 1 for OK and Enter, 2 for Esc, Cancel and the close box.
  int result;
  MeterKind read;
};

void ClickOk(QWidget* d) {
  Button(d, "OkButton")->click();
}

class SelectMeterModal : public SelectMeterTest, public ::testing::WithParamInterface<ModalCase> {};

TEST_P(SelectMeterModal, EndsWithTheResultOfTheWayItWasClosed) {
  const ModalCase& c = GetParam();
  BoxWatcher watcher;
  bool acted = false;
  // Registered before ShowModal, because that call runs its own event loop and comes back only
  // when the dialog is closed.
  watcher.OnDialog("SelectMeterDialog", [&](QWidget* shown) {
    acted = true;
    EXPECT_EQ(shown, dialog);
    c.act(shown);
  });
  dialog->SetSelectedKind(c.preset);
  EXPECT_EQ(dialog->ShowModal(), c.result);
  // Shows that the callback ran; otherwise the checks inside it could be skipped unnoticed.
  EXPECT_TRUE(acted);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(dialog->GetSelectedKind(), c.read);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SelectMeterModal,
    ::testing::Values(ModalCase{"OkWithNoneChecked", 0, ClickOk, 1, 1},
                      ModalCase{"UserChecksFifthThenOk", 5,
                                [](QWidget* d) {
                                  // Index 4 is kind 9, which must replace the preset 5 in the
                                  // value read after OK.
                                  Radio(d, 4)->click();
                                  ClickOk(d);
                                },
                                1, 9},
                      ModalCase{"EnterOnARadioButton", 7,
                                [](QWidget* d) {
                                  Radio(d, 2)->setFocus();
                                  // The key goes to the radio button, not the dialog, so the test
                                  // also covers its being passed on to the default button.
                                  QTest::keyClick(Radio(d, 2), Qt::Key_Return);
                                },
                                1, 7},
                      ModalCase{"EnterOnOk", 8,
                                [](QWidget* d) {
                                  Button(d, "OkButton")->setFocus();
                                  QTest::keyClick(Button(d, "OkButton"), Qt::Key_Return);
                                },
                                1, 8},
                      ModalCase{"Esc", 6, [](QWidget* d) { QTest::keyClick(d, Qt::Key_Escape); }, 2,
                                6},
                      ModalCase{"EscOnARadioButton", 6,
                                [](QWidget* d) {
                                  Radio(d, 1)->setFocus();
                                  QTest::keyClick(Radio(d, 1), Qt::Key_Escape);
                                },
                                2, 6},
                      ModalCase{"CancelButton", 10,
                                [](QWidget* d) { Button(d, "CancelButton")->click(); }, 2, 10},
                      ModalCase{"CloseBox", 9, [](QWidget* d) { d->close(); }, 2, 9}),
    [](const ::testing::TestParamInfo<ModalCase>& info) { return std::string(info.param.name); });

struct AcceleratorCase {
  Qt::Key key;
  // Minus 5 this is the button's index: key 2 selects kind 8, index 3, the caption VUXA 20.
  MeterKind kind;
};

class SelectMeterAccelerator : public SelectMeterTest,
                               public ::testing::WithParamInterface<AcceleratorCase> {};

TEST_P(SelectMeterAccelerator, AltWithTheMarkedCharacterChecksItsModel) {
  const AcceleratorCase& c = GetParam();
  BoxWatcher watcher;
  bool checked = false;
  watcher.OnDialog("SelectMeterDialog", [&](QWidget* shown) {
    // Accelerators work in the active window only, and a shown dialog is made active a moment
    // later (on a busy machine a long moment).
    EXPECT_TRUE(QTest::qWaitForWindowActive(shown));
    QTest::keyClick(shown, c.key, Qt::AltModifier);
    // The button takes an accelerator as an animated click that lands a moment later.
    checked = WaitUntil([&] { return CheckedIndex(shown) == c.kind - 5; });
    // OK is clicked even if the wait ran out, so the dialog closes and a dead accelerator shows as
    // a failed check, not as a hang.
    ClickOk(shown);
  });
  EXPECT_EQ(dialog->ShowModal(), 1);
  EXPECT_TRUE(checked);
  EXPECT_EQ(dialog->GetSelectedKind(), c.kind);
}

INSTANTIATE_TEST_SUITE_P(
    Captions, SelectMeterAccelerator,
    ::testing::Values(AcceleratorCase{Qt::Key_V, 5}, AcceleratorCase{Qt::Key_D, 6},
                      AcceleratorCase{Qt::Key_O, 7}, AcceleratorCase{Qt::Key_2, 8},
                      AcceleratorCase{Qt::Key_5, 9}, AcceleratorCase{Qt::Key_3, 10}),
    [](const ::testing::TestParamInfo<AcceleratorCase>& info) {
      return "Kind" + std::to_string(info.param.kind);
    });

}  // namespace
