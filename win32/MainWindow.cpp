#include "win32/MainWindow.h"

#include <commctrl.h>

#include <cstring>

#include "devices/Devices.h"
#include "program/CommandLine.h"
#include "ports/SerialPorts.h"
#include "texts/Texts.h"
#include "win32/Controls.h"
#include "win32/SelectMeterDialog.h"
#include "win32/Ui.h"

namespace win32 {

namespace {

constexpr int OuterWidth = 266;
constexpr int OuterHeight = 453;
// Resizable, with a minimize box and no maximize box.
constexpr DWORD FrameStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_THICKFRAME;

// The models in the order the list shows them; 0 stands for the empty line between the families.
constexpr MeterKind VersionLines[] = {5, 6, 7, 0, 8, 9, 10};

}  // namespace

void TMainForm::RegisterClasses(HINSTANCE instance) {
  // The search window's progress bar is the common controls' one.
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_PROGRESS_CLASS;
  InitCommonControlsEx(&controls);
  RegisterWindowClass(instance, MainFormClass, &FormProcedure<TMainForm>);
  TSearchForMeterForm::RegisterClass(instance);
  TSelectMeterDialog::RegisterClass(instance);
}

TMainForm::TMainForm(const engine::Timing& timing) : SearchTiming(timing) {
  hwnd_ = CreateWindowExA(0, MainFormClass, texts::ProgramCaption, FrameStyle, CW_USEDEFAULT,
                          CW_USEDEFAULT, OuterWidth, OuterHeight, nullptr, nullptr,
                          GetModuleHandleA(nullptr), this);
  CreateControls();
  FormCreate();
}

TMainForm::~TMainForm() {
  // The search windows go first: each stops its receiver and closes its port.
  searchWindows_.clear();
  DetachAndDestroy(hwnd_);
}

void TMainForm::CreateControls() {
  // Tab order is creation order: Search meter, Cancel, the instructions, the method data.
  HWND search = MakeControl(hwnd_, "BUTTON", texts::SearchMeterButton,
                            WS_TABSTOP | BS_DEFPUSHBUTTON, 32, 388, 89, 25,
                            "ButtonSearchForDevice");
  EnableWindow(search, FALSE);
  MakeControl(hwnd_, "BUTTON", texts::CancelButton, WS_TABSTOP | BS_PUSHBUTTON, 144, 388, 89, 25,
              "ButtonCancel");
  std::vector<std::string> instructions(std::begin(texts::InstructionLines),
                                        std::end(texts::InstructionLines));
  const DWORD memo = WS_BORDER | WS_TABSTOP | ES_MULTILINE | ES_READONLY;
  MakeControl(hwnd_, "EDIT", JoinLines(instructions).c_str(), memo, 24, 192, 209, 185, "Memo1");
  MakeControl(hwnd_, "EDIT", "", memo, 24, 48, 209, 129, "MemoMethodData");
  HWND label = MakeControl(hwnd_, "STATIC", command_line::VersionLabel, SS_LEFT, 24, 16, 128, 13,
                           "LabelVersion");
  // A label as wide as its caption: a face wider than the designed one widens it rather than
  // cutting the text off.
  HDC dc = GetDC(label);
  HGDIOBJ before = SelectObject(dc, DesignedFont());
  SIZE size{};
  GetTextExtentPoint32A(dc, command_line::VersionLabel,
                        static_cast<int>(std::strlen(command_line::VersionLabel)), &size);
  SelectObject(dc, before);
  ReleaseDC(label, dc);
  if (size.cx > 128) SetWindowPos(label, nullptr, 0, 0, size.cx, 13, SWP_NOMOVE | SWP_NOZORDER);
}

HWND TMainForm::Control(const char* name) const {
  return GetDlgItem(hwnd_, ControlId(name));
}

void TMainForm::Show() {
  RECT screen;
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &screen, 0);
  const int left = screen.left + (screen.right - screen.left - OuterWidth) / 2;
  const int top = screen.top + (screen.bottom - screen.top - OuterHeight) / 2;
  SetWindowPos(hwnd_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ShowWindow(hwnd_, SW_SHOW);
  UpdateWindow(hwnd_);
}

void TMainForm::AppendLine(const std::string& line) {
  methodData_.push_back(line);
  SetWindowTextA(Control("MemoMethodData"), JoinLines(methodData_).c_str());
}

void TMainForm::FormCreate() {
  AppendLine(texts::MethodDataHeading);
  AppendLine("");
  switch (CheckDataFiles()) {
    case 0:
      break;
    case 1:
      AppendLine(texts::DataFileNotFound);
      return;
    case 2:
      AppendLine(texts::DataFileCorrupt);
      return;
    default:
      AppendLine(texts::UnexpectedError);
      return;
  }
  for (const MeterKind kind : VersionLines) {
    if (kind == 0) {
      AppendLine("");
      continue;
    }
    char name[MeterNameSize];
    AppendLine(std::string(MeterNameOf(kind, name)) + " (" + std::to_string(DataVersion(kind)) +
               ".00)");
  }
  EnableWindow(Control("ButtonSearchForDevice"), TRUE);
}

std::uint8_t TMainForm::CheckDataFiles() const {
  if (!LocateDataFiles()) return 1;
  if (!LoadDataFiles()) return 2;
  return 0;
}

void TMainForm::SetSearching(bool searching) {
  EnableWindow(Control("ButtonSearchForDevice"), searching ? FALSE : TRUE);
  EnableWindow(Control("ButtonCancel"), searching ? FALSE : TRUE);
}

void TMainForm::ButtonSearchForDeviceClick() {
  search_.Begin();
  SetSearching(true);
  // One look at the system per search: all four windows open their ports by the same mapping.
  const platform::SerialPortMap ports = platform::MapSerialPorts();
  const platform::SerialPortMapInUse inUse(ports);
  for (int port = 1; port <= engine::PortSearch::Ports; ++port) {
    TSearchForMeterForm::Owner owner;
    owner.window = hwnd_;
    owner.meterFound = [this](int found) { MarkMeterFound(found); };
    owner.portDone = [this](int done, const std::string& outcome) { MarkPortDone(done, outcome); };
    owner.chosenKinds = &LastChosenKind;
    owner.timing = SearchTiming;
    searchWindows_.push_back(std::make_unique<TSearchForMeterForm>(std::move(owner)));
    searchWindows_.back()->StartSearch(port);
  }
}

void TMainForm::ButtonCancelClick() {
  FormClose();
}

void TMainForm::FormClose() {
  // Cancel is disabled exactly while a search runs.
  if (!IsWindowEnabled(Control("ButtonCancel"))) return;
  DestroyWindow(hwnd_);
}

void TMainForm::EndProgram() {
  if (ending_) return;
  ending_ = true;
  for (const auto& window : searchWindows_) window->EndForProgramEnd();
  if (hwnd_ != nullptr) DestroyWindow(hwnd_);
}

void TMainForm::MarkMeterFound(int port) {
  search_.MeterFound(port);
}

void TMainForm::MarkPortDone(int port, const std::string& outcome) {
  const engine::PortSearch::Report report = search_.PortDone(port, outcome, ending_);
  if (!report.searchOver) return;
  if (report.noMeterFound)
    ProgramModalBox(hwnd_, texts::NoMeterFound, texts::ErrorCaption, MB_OK | MB_ICONERROR);
  SetSearching(false);
}

LRESULT TMainForm::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      HWND search = Control("ButtonSearchForDevice");
      HWND cancel = Control("ButtonCancel");
      if (id == IDOK) {
        PressIfEnabled(hwnd_, GetFocus() == cancel ? cancel : search);
      } else if (id == IDCANCEL) {
        PressIfEnabled(hwnd_, cancel);
      } else if (id == ControlId("ButtonSearchForDevice") && IsWindowEnabled(search)) {
        ButtonSearchForDeviceClick();
      } else if (id == ControlId("ButtonCancel") && IsWindowEnabled(cancel)) {
        ButtonCancelClick();
      }
      return 0;
    }
    case WM_CLOSE:
      FormClose();
      return 0;
    case WM_QUERYENDSESSION:
      // The system may end its session; the program's end is told once it does.
      return TRUE;
    case WM_ENDSESSION:
      if (wParam != FALSE) EndProgram();
      return 0;
    case WM_DESTROY:
      // The owned search windows have gone with it; the message loop ends.
      SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(hwnd_, message, wParam, lParam);
  }
}

}  // namespace win32
