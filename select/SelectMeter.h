#pragma once
// The model selection dialog: the user tells which of the six models with method data is
// connected when the meter reported only a generic identity or an unknown one.
//
// UI thread only. Each use takes a new dialog: SetSelectedKind, ShowModal, and after OK
// GetSelectedKind. The dialog keeps nothing else.

#include <QDialog>

#include "devices/Devices.h"

class QButtonGroup;
class QGroupBox;
class QPushButton;
class QRadioButton;

class TSelectMeterDialog : public QDialog {
  Q_OBJECT

 public:
  // Owned by the calling window; objectName "SelectMeterDialog", no model checked.
  explicit TSelectMeterDialog(QWidget* owner);

  // Kinds 5..10 check their model's button; any other kind leaves all six unchecked.
  void SetSelectedKind(MeterKind kind);
  // The kind of the first checked button, 5..10; 1 (unrecognised meter) when none is checked.
  MeterKind GetSelectedKind() const;

  // Runs the dialog modally: 1 for OK, 2 for Cancel, Esc or the close box.
  int ShowModal();

 private:
  // The controls, each found by its objectName.
  QGroupBox* GroupBox1;
  QRadioButton* RadioButton1;
  QRadioButton* RadioButton2;
  QRadioButton* RadioButton3;
  QRadioButton* RadioButton4;
  QRadioButton* RadioButton5;
  QRadioButton* RadioButton6;
  QPushButton* OkButton;
  QPushButton* CancelButton;

  QRadioButton* ButtonOfKind(MeterKind kind) const;

  QButtonGroup* Models;
};
