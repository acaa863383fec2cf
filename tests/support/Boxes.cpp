#include "tests/support/Boxes.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QPushButton>
#include <QWidget>

namespace testing_support {
namespace {

constexpr int PollMs = 5;
// Marks a box or dialog as already handled by a watcher, so it is recorded and acted on once.
constexpr const char* SeenProperty = "testing_support.seen";
constexpr const char* ActedProperty = "testing_support.acted";
// A test blocked under a box's nested loop cannot answer it any more; failing beats hanging.
constexpr qint64 UnansweredLimitMs = 60000;

std::vector<QMessageBox*> VisibleBoxes() {
  std::vector<QMessageBox*> boxes;
  for (QWidget* window : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(window); box && box->isVisible())
      boxes.push_back(box);
  return boxes;
}

// A box's text as a person reads it, spelt in UTF-8 as the tests write theirs.
std::string BytesOf(const QString& text) {
  return text.toUtf8().toStdString();
}

// What a person would press to be rid of a box: Cancel when it has one, else the key Esc presses,
// else the default button, else any.
QAbstractButton* WayOut(QMessageBox* box) {
  if (QAbstractButton* cancel = box->button(QMessageBox::Cancel)) return cancel;
  if (box->escapeButton()) return box->escapeButton();
  if (box->defaultButton()) return box->defaultButton();
  return box->buttons().isEmpty() ? nullptr : box->buttons().front();
}

}  // namespace

BoxWatcher::BoxWatcher() {
  Poll.setInterval(PollMs);
  QObject::connect(&Poll, &QTimer::timeout, [this] { Scan(); });
  Poll.start();
}

BoxWatcher::~BoxWatcher() {
  Poll.stop();
  for (QMessageBox* box : VisibleBoxes())
    if (QAbstractButton* button = WayOut(box)) button->click();
}

void BoxWatcher::Answer(QMessageBox::StandardButton button) {
  Answers.push_back(button);
  Scan();
}

const std::vector<ShownBox>& BoxWatcher::Shown() const {
  return Seen;
}

int BoxWatcher::OpenBoxes() const {
  return static_cast<int>(VisibleBoxes().size());
}

void BoxWatcher::OnDialog(const char* objectName, std::function<void(QWidget*)> act) {
  DialogActs.emplace_back(objectName, std::move(act));
}

void BoxWatcher::Scan() {
  // OnShown and the dialog acts may run event loops of their own, which bring the poll back here.
  if (Scanning) return;
  Scanning = true;
  NoteNewBoxes();
  AnswerWaitingBox();
  RunDialogActs();
  Scanning = false;
}

void BoxWatcher::NoteNewBoxes() {
  for (QMessageBox* box : VisibleBoxes()) {
    if (box->property(SeenProperty).toBool()) continue;
    box->setProperty(SeenProperty, true);
    ShownBox shown{BytesOf(box->text()),         BytesOf(box->windowTitle()),
                   box->icon(),                  box->standardButtons(),
                   BytesOf(box->detailedText()), box->parentWidget(),
                   BytesOf(box->informativeText())};
    Seen.push_back(shown);
    Waiting.push_back({box, {}});
    Waiting.back().since.start();
    if (OnShown) OnShown(shown);
  }
}

void BoxWatcher::AnswerWaitingBox() {
  std::erase_if(
      Waiting, [](const WaitingBox& waiting) { return !waiting.box || !waiting.box->isVisible(); });
  while (!Waiting.empty() && !Answers.empty()) {
    // The box shown last is the one on top of the modal stack, the only one a person can press.
    QMessageBox* box = Waiting.back().box;
    Waiting.pop_back();
    QMessageBox::StandardButton answer = Answers.front();
    Answers.pop_front();
    QAbstractButton* button = box->button(answer);
    if (!button) {
      ADD_FAILURE() << "box \"" << BytesOf(box->text()) << "\" has no button " << answer;
      button = WayOut(box);
    }
    if (button) button->click();
  }
  GiveUpOnForgottenBoxes();
}

void BoxWatcher::GiveUpOnForgottenBoxes() {
  while (!Waiting.empty() && Waiting.front().since.hasExpired(UnansweredLimitMs)) {
    QMessageBox* box = Waiting.front().box;
    Waiting.pop_front();
    ADD_FAILURE() << "box \"" << BytesOf(box->text()) << "\" left unanswered";
    if (QAbstractButton* button = WayOut(box)) button->click();
  }
}

void BoxWatcher::RunDialogActs() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(window);
    if (!dialog || !dialog->isVisible() || !dialog->isModal()) continue;
    if (dialog->property(ActedProperty).toBool()) continue;
    for (auto act = DialogActs.begin(); act != DialogActs.end(); ++act) {
      if (dialog->objectName() != QString::fromStdString(act->first)) continue;
      dialog->setProperty(ActedProperty, true);
      std::function<void(QWidget*)> run = std::move(act->second);
      DialogActs.erase(act);
      run(dialog);
      return;  // the act may have closed or created windows; look again on the next poll
    }
  }
}

}  // namespace testing_support
