// Assigning a model to a generic or unknown meter, and the per-port memory of the last choice.

#include <QRadioButton>

#include "select/SelectMeter.h"
#include "tests/dialogue/SearchFixture.h"
#include "tests/support/Controls.h"

namespace dialogue_test {
namespace {

// Opens the dialog of window, notes the kind it was preset with, and ends it by `finish`.
MeterKind PresetSeen(testing_support::BoxWatcher& boxes, TSearchForMeterForm* window,
                     const std::function<void(TSelectMeterDialog*)>& finish) {
  MeterKind preset = 0xFF;
  boxes.OnDialog("SelectMeterDialog", [&](QWidget* shown) {
    auto* dialog = static_cast<TSelectMeterDialog*>(shown);
    preset = dialog->GetSelectedKind();
    finish(dialog);
  });
  Child<QPushButton>(window, "ButtonStart")->click();
  return preset;
}

void CancelDialog(TSelectMeterDialog* dialog) {
  Child<QPushButton>(dialog, "CancelButton")->click();
}

TEST_F(SearchTest, ChosenModelIsShownAndRememberedForItsPortAcrossSearches) {
  MeterProcess& first = Plug(2, {"--kind", "PH2"});
  TSearchForMeterForm* window = Search(2);
  ASSERT_TRUE(WaitState(window, State::Found));

  ChooseInDialog(window, 5);
  EXPECT_EQ(window->Dialogue().Known().kind, 9);
  EXPECT_TRUE(window->Dialogue().Known().manualChoice);
  EXPECT_EQ(MemoLines(window).value(0), "VUXA 50 found at COM 2");
  EXPECT_EQ(MemoLines(window).value(2), "Press \"Start\" button");
  EXPECT_EQ(Child<QPushButton>(window, "ButtonStart")->text(), "Start");
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->State(), State::Found);
  EXPECT_EQ(Main->ChosenKindOn(2), 9);
  EXPECT_TRUE(window->findChildren<TSelectMeterDialog*>().isEmpty())
      << "each dialog is released after use";
  // Nothing goes to the meter for the choice itself.
  EXPECT_FALSE(WaitCommands(first, 4, QuietMs));
  Child<QPushButton>(window, "ButtonCancel")->click();
  first.Stop();

  // A later meter on the same port is offered the same model; meters on other ports none.
  Plug(2, {"--kind", "PH3"});
  TSearchForMeterForm* again = Search(2);
  ASSERT_TRUE(WaitState(again, State::Found));
  EXPECT_EQ(PresetSeen(Boxes, again, CancelDialog), 9);
  Child<QPushButton>(again, "ButtonCancel")->click();

  Plug(1, {"--kind", "PH3"});
  TSearchForMeterForm* other = Search(1);
  ASSERT_TRUE(WaitState(other, State::Found));
  EXPECT_EQ(PresetSeen(Boxes, other, CancelDialog), 1) << "no model preset on COM1";
  EXPECT_EQ(Main->ChosenKindOn(1), 0);
  EXPECT_EQ(Main->ChosenKindOn(3), 0);
  EXPECT_EQ(Main->ChosenKindOn(4), 0);
}

// Cancel, the close box and OK with no model checked leave everything as it was, and the dialog
// can be opened again with the same preset.
TEST_F(SearchTest, DialogWithoutAChoiceKeepsEverything) {
  struct Case {
    const char* how;
    std::function<void(TSelectMeterDialog*)> finish;
    MeterKind remembered;
  };
  const Case cases[] = {
      {"Cancel", CancelDialog, 0},
      {"close box", [](TSelectMeterDialog* dialog) { dialog->close(); }, 0},
      {"OK with nothing checked",
       [](TSelectMeterDialog* dialog) {
         dialog->SetSelectedKind(1);
         Child<QPushButton>(dialog, "OkButton")->click();
       },
       0},
      {"Cancel after checking a model",
       [](TSelectMeterDialog* dialog) {
         Child<QRadioButton>(dialog, "RadioButton2")->click();
         Child<QPushButton>(dialog, "CancelButton")->click();
       },
       7},
  };
  Plug(3, {"--id-text", "NONAME 1.0"});
  TSearchForMeterForm* window = Search(3);
  ASSERT_TRUE(WaitState(window, State::Found));
  const QStringList memo = MemoLines(window);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    Main->RememberChosenKind(3, c.remembered);
    EXPECT_EQ(PresetSeen(Boxes, window, c.finish), c.remembered ? c.remembered : 1);
    EXPECT_EQ(window->Dialogue().Known().kind, 1);
    EXPECT_FALSE(window->Dialogue().Known().manualChoice);
    EXPECT_EQ(Main->ChosenKindOn(3), c.remembered);
    EXPECT_EQ(Child<QPushButton>(window, "ButtonStart")->text(), "Select meter");
    EXPECT_EQ(MemoLines(window), memo);
    EXPECT_EQ(window->State(), State::Found);
  }
}

}  // namespace
}  // namespace dialogue_test
