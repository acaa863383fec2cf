/*
 * Runs a modal dialog whose template holds no controls; the radio buttons, OK and Cancel are made
 * in pixels once the dialog starts. ShowModal passes the object to DialogProc, which keeps it in
 * the dialog's own storage, builds the controls and checks the preset. kind_ carries the choice in
 * and out, while dialog_ is set just for the modal run and decides whether the buttons or kind_
 * are read. RegisterClass has to come before ShowModal.
 */
#include "win32/SelectMeterDialog.h"

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "texts/Texts.h"
#include "win32/Controls.h"
#include "win32/Ui.h"

namespace win32 {

namespace {

// The designed size with its frame.
constexpr int OuterWidth = 287;
constexpr int OuterHeight = 275;
constexpr int GroupLeft = 16;
constexpr int GroupTop = 16;

struct ModelButton {
  const char* name;
  int top;  // in the group frame
};

// In kind order 5..10, captioned by texts::ModelCaptions; the wider gap above the fourth sets the
// VUXA family apart.
constexpr std::array<ModelButton, 6> ModelButtons{{
    {"RadioButton1", 24},
    {"RadioButton2", 45},
    {"RadioButton3", 66},
    {"RadioButton4", 94},
    {"RadioButton5", 115},
    {"RadioButton6", 136},
}};

// Precondition: kind is 5..10, since the difference indexes the array unchecked: 5 gives
// RadioButton1, 10 gives RadioButton6.
int RadioId(MeterKind kind) {
  return ControlId(ModelButtons[static_cast<std::size_t>(kind - FirstModelKind)].name);
}

bool IsModel(MeterKind kind) {
  return kind >= FirstModelKind && kind <= LastModelKind;
}

// An empty dialog of the class TSelectMeterDialog; its controls are made in pixels once it exists.
std::vector<WORD> EmptyTemplate() {
  std::vector<WORD> words(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
  // Used only before the first push_back, which may move the words. The zeroed item count tells
  // the system that no control templates follow.
  auto* head = reinterpret_cast<DLGTEMPLATE*>(words.data());
  head->style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME;
  words.push_back(0);  // no menu
  for (const char* c = SelectDialogClass; *c != '\0'; ++c) words.push_back(static_cast<WORD>(*c));
  words.push_back(0);
  for (const char* c = texts::SelectMeterCaption; *c != '\0'; ++c)
    words.push_back(static_cast<WORD>(*c));
  words.push_back(0);
  return words;
}

}  // namespace

// A dialog class of its own needs DefDlgProcA and DLGWINDOWEXTRA: the dialog manager keeps its
// state in those bytes, and DialogProc's DWLP_USER slot lies there too.
void TSelectMeterDialog::RegisterClass(HINSTANCE instance) {
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = DefDlgProcA;
  windowClass.cbWndExtra = DLGWINDOWEXTRA;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = SelectDialogClass;
  RegisterClassExA(&windowClass);
}

void TSelectMeterDialog::SetSelectedKind(MeterKind kind) {
  kind_ = kind;
  if (dialog_ != nullptr) Check(kind);
}

MeterKind TSelectMeterDialog::GetSelectedKind() const {
  if (dialog_ != nullptr) return Checked();
  return IsModel(kind_) ? kind_ : MeterUnknown;
}

int TSelectMeterDialog::ShowModal(HWND owner) {
  const std::vector<WORD> dialogTemplate = EmptyTemplate();
  const INT_PTR result = DialogBoxIndirectParamA(
      GetModuleHandleA(nullptr), reinterpret_cast<const DLGTEMPLATE*>(dialogTemplate.data()),
      owner, &TSelectMeterDialog::DialogProc, reinterpret_cast<LPARAM>(this));
  // The window is gone, so GetSelectedKind must go back to kind_. A dialog that could not be
  // created yields 0 or -1, which becomes ResultCancel below.
  dialog_ = nullptr;
  return result == ResultOk ? ResultOk : ResultCancel;
}

// Clears all six first, because CheckDlgButton changes one button and leaves its neighbours as
// they are.
void TSelectMeterDialog::Check(MeterKind kind) {
  for (MeterKind each = FirstModelKind; each <= LastModelKind; ++each)
    CheckDlgButton(dialog_, RadioId(each), BST_UNCHECKED);
  if (IsModel(kind)) CheckDlgButton(dialog_, RadioId(kind), BST_CHECKED);
}

MeterKind TSelectMeterDialog::Checked() const {
  for (MeterKind kind = FirstModelKind; kind <= LastModelKind; ++kind)
    if (IsDlgButtonChecked(dialog_, RadioId(kind)) == BST_CHECKED) return kind;
  return MeterUnknown;
}

void TSelectMeterDialog::CreateControls() {
  SetWindowPos(dialog_, nullptr, 0, 0, OuterWidth, OuterHeight, SWP_NOMOVE | SWP_NOZORDER);
  MakeControl(dialog_, "BUTTON", texts::PhotoMeterGroup, BS_GROUPBOX, GroupLeft, GroupTop, 241,
              169, "GroupBox1");
  // The six are children of the dialog laid over the frame, so the dialog manager sees them as
  // one group of its own: the first starts the group and takes the tab stop.
  for (std::size_t i = 0; i < ModelButtons.size(); ++i) {
    const DWORD style = BS_AUTORADIOBUTTON | (i == 0 ? WS_GROUP | WS_TABSTOP : 0);
    // Tops are turned from frame to dialog coordinates: the first button lands at 16 + 24 = 40,
    // the last at 16 + 136 = 152, ending at 169, above the frame's bottom at 185.
    MakeControl(dialog_, "BUTTON", texts::ModelCaptions[i], style,
                GroupLeft + 32, GroupTop + ModelButtons[i].top, 185, 17, ModelButtons[i].name);
  }
  // WS_GROUP here ends the radio buttons' group, so the arrow keys stay among the six.
  MakeControl(dialog_, "BUTTON", texts::OkButton, WS_GROUP | WS_TABSTOP | BS_DEFPUSHBUTTON, 32,
              206, 89, 25, "OkButton");
  MakeControl(dialog_, "BUTTON", texts::CancelButton, WS_TABSTOP | BS_PUSHBUTTON, 152, 206, 89,
              25, "CancelButton");
}

INT_PTR CALLBACK TSelectMeterDialog::DialogProc(HWND dialog, UINT message, WPARAM wParam,
                                                LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<TSelectMeterDialog*>(lParam);
    SetWindowLongPtrA(dialog, DWLP_USER, lParam);
    self->dialog_ = dialog;
    self->CreateControls();
    self->Check(self->kind_);
    return TRUE;
  }
  auto* self = reinterpret_cast<TSelectMeterDialog*>(GetWindowLongPtrA(dialog, DWLP_USER));
  // Messages that arrive before WM_INITDIALOG find no object stored yet.
  if (self == nullptr || message != WM_COMMAND) return FALSE;
  const int id = LOWORD(wParam);
  if (id == IDOK) {
    // The choice outlives the dialog's controls.
    self->kind_ = self->Checked();
    EndDialog(dialog, ResultOk);
    return TRUE;
  }
  // kind_ is not updated here, so a cancel leaves it as it was.
  if (id == IDCANCEL) {
    EndDialog(dialog, ResultCancel);
    return TRUE;
  }
  return FALSE;
}

}  // namespace win32
