/*
 * Runs a private Xvfb server and checks dialogs on it. Xvfb forks the server and reads the display
 * number it reports through a pipe; screen_test_main puts that number into DISPLAY. layout_faults
 * walks a container's direct children and builds readable fault lines with name_of, using
 * text_faults for each control. grab_screen takes shots of the whole root window. show_and_wait
 * polls those shots until the window's area is no longer a single colour.
 */
#include "testkit/screen.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTest>

namespace qbx::testkit {

Xvfb::Xvfb() {
  int fds[2];
  // With no Xvfb binary or no pipe, the object stays empty: pid_ -1 and an empty display.
  if (!std::filesystem::exists("/usr/bin/Xvfb") || ::pipe2(fds, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    // The server writes its display number to descriptor 3, the only one it inherits.
    if (fds[1] == 3) ::fcntl(3, F_SETFD, 0);
    else ::dup2(fds[1], 3);
    ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
            "-noreset", static_cast<char*>(nullptr));
    // Reached only when execl fails; 127 is the usual exit code for a program that cannot be run.
    _exit(127);
  }
  ::close(fds[1]);
  // Waits up to 20 s for the number. If the server dies first, the pipe reaches EOF, read returns
  // 0 and display_ stays empty.
  timeval t{20, 0};
  fd_set set;
  FD_ZERO(&set);
  FD_SET(fds[0], &set);
  char buffer[16] = {};
  // At most 15 bytes are read, and the text up to the newline becomes the display: "5\n" gives
  // ":5".
  if (::select(fds[0] + 1, &set, nullptr, nullptr, &t) == 1 && ::read(fds[0], buffer, sizeof buffer - 1) > 0)
    display_ = ":" + std::string(buffer, std::strcspn(buffer, "\n"));
  // Kept open: the server writes its number again at times.
  number_fd_ = fds[0];
}

// SIGTERM and then a blocking waitpid, so no server outlives the object and no zombie is left.
Xvfb::~Xvfb() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (number_fd_ >= 0) ::close(number_fd_);
}

// "xcb" is Qt's X11 platform; the offscreen platform that screen_test_main picks without Xvfb
// gives false here.
bool on_x_screen() { return QGuiApplication::platformName() == "xcb"; }

namespace {

// Strips the mnemonic marker: each & not followed by & is removed, so "&Save" becomes "Save" and
// "A && B" becomes "A & B".
QString plain(QString text) {
  text.remove(QRegularExpression("&(?!&)"));
  return text;
}

// Builds a label such as QPushButton okButton "&OK": class name, then the object name if set, then
// the raw text.
std::string name_of(const QWidget* w) {
  QString text;
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) text = b->text();
  else if (auto* l = qobject_cast<const QLabel*>(w)) text = l->text();
  else if (auto* g = qobject_cast<const QGroupBox*>(w)) text = g->title();
  std::string out = w->metaObject()->className();
  if (!w->objectName().isEmpty()) out += " " + w->objectName().toStdString();
  if (!text.isEmpty()) out += " \"" + text.toStdString() + "\"";
  return out;
}

std::string px(int v) { return std::to_string(v) + " px"; }

void text_faults(const QWidget* w, std::vector<std::string>* out) {
  const QFontMetrics fm(w->font());
  QStyle* st = w->style();
  const std::string name = name_of(w);
  auto fault = [&](const std::string& why) { out->push_back(name + ": " + why); };
  if (auto* b = qobject_cast<const QPushButton*>(w)) {
    const int frame = st->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, w);
    // Room inside both frame sides and 2 px more: a button 80 px wide with a 2 px frame has 74 px
    // for its text.
    const int room = b->width() - 2 * frame - 2;
    const int need = fm.horizontalAdvance(plain(b->text()));
    if (need > room) fault("text needs " + px(need) + ", the button has " + px(room));
    if (fm.height() > b->height() - 2 * frame) fault("a line is " + px(fm.height()) + " high, the button " + px(b->height()));
  } else if (auto* c = qobject_cast<const QCheckBox*>(w)) {
    QStyleOptionButton opt;
    opt.initFrom(c);
    opt.text = c->text();
    // The style's contents rectangle is the area beside the check indicator, so the indicator's
    // width is already taken out.
    const QRect r = st->subElementRect(QStyle::SE_CheckBoxContents, &opt, c);
    const int need = fm.horizontalAdvance(plain(c->text()));
    if (need > r.width()) fault("text needs " + px(need) + ", beside its box there are " + px(r.width()));
    if (fm.height() > c->height()) fault("a line is " + px(fm.height()) + " high, the box " + px(c->height()));
  } else if (auto* l = qobject_cast<const QLabel*>(w)) {
    if (l->text().isEmpty()) return;
    const QRect r = l->contentsRect();
    // A wrapped label fails if the height needed at its current width is more than it has, or if
    // any single word is wider than the contents and so cannot be wrapped to fit.
    if (l->wordWrap()) {
      const int h = l->heightForWidth(l->width());
      if (h > l->height()) fault("wrapped text needs " + px(h) + " of height, the text has " + px(l->height()));
      for (const QString& word : l->text().split(' ', Qt::SkipEmptyParts))
        if (fm.horizontalAdvance(word) > r.width()) fault("the word \"" + word.toStdString() + "\" is cut");
    } else {
      if (fm.horizontalAdvance(plain(l->text())) > r.width()) fault("text wider than " + px(r.width()));
      if (fm.height() > r.height()) fault("text higher than " + px(r.height()));
    }
  } else if (auto* e = qobject_cast<const QLineEdit*>(w)) {
    const int frame = st->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, w);
    if (fm.height() > e->height() - 2 * frame) fault("a line is " + px(fm.height()) + " high, the field " + px(e->height()));
  } else if (auto* c = qobject_cast<const QComboBox*>(w)) {
    QStyleOptionComboBox opt;
    opt.initFrom(c);
    opt.editable = c->isEditable();
    opt.frame = c->hasFrame();
    // The style's edit-field rectangle excludes the frame and the arrow. Every item is measured
    // against it, not only the current one.
    const QRect field = st->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
    if (fm.height() > field.height()) fault("a line is " + px(fm.height()) + " high, the box's field " + px(field.height()));
    for (int i = 0; i < c->count(); ++i)
      if (fm.horizontalAdvance(c->itemText(i)) > field.width())
        fault("item \"" + c->itemText(i).toStdString() + "\" wider than the field (" + px(field.width()) + ")");
  } else if (auto* g = qobject_cast<const QGroupBox*>(w)) {
    if (fm.horizontalAdvance(plain(g->title())) > g->width() - 16) fault("title cut");
  }
}

}  // namespace

// Checks only direct children that are not windows and are visible relative to the container.
// Geometry is in the container's coordinates, so it is compared with rect(), whose origin is 0,0.
std::vector<std::string> layout_faults(const QWidget* container) {
  std::vector<std::string> out;
  std::vector<const QWidget*> shown;
  for (const QObject* o : container->children()) {
    const auto* w = qobject_cast<const QWidget*>(o);
    if (!w || w->isWindow() || !w->isVisibleTo(container)) continue;
    shown.push_back(w);
    if (!container->rect().contains(w->geometry()))
      out.push_back(name_of(w) + ": sticks out of its dialog");
    text_faults(w, &out);
  }
  // Each pair is compared once (j > i). The overlap reported is the size of the intersection of
  // the two rectangles.
  for (std::size_t i = 0; i < shown.size(); ++i) {
    for (std::size_t j = i + 1; j < shown.size(); ++j) {
      const QRect both = shown[i]->geometry() & shown[j]->geometry();
      // A group box frames the controls inside it.
      const bool framed = (qobject_cast<const QGroupBox*>(shown[i]) && shown[i]->geometry().contains(shown[j]->geometry())) ||
                          (qobject_cast<const QGroupBox*>(shown[j]) && shown[j]->geometry().contains(shown[i]->geometry()));
      if (!both.isEmpty() && !framed)
        out.push_back(name_of(shown[i]) + " and " + name_of(shown[j]) + " overlap by " + std::to_string(both.width()) +
                      " x " + std::to_string(both.height()) + " px");
    }
  }
  return out;
}

QImage grab_screen(const std::string& name) {
  // Window id 0 grabs the whole root window, popups included. A copy is saved only when
  // QBX_SCREENSHOT_DIR is non-empty and a name is given.
  QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
  if (const char* dir = std::getenv("QBX_SCREENSHOT_DIR"); dir && *dir && !name.empty())
    image.save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
  return image;
}

bool show_and_wait(QWidget* window) {
  window->show();
  window->raise();
  window->activateWindow();
  // Exposure alone does not mean painted, so the screen is polled for up to 10 s more.
  if (!QTest::qWaitForWindowExposed(window, 10000)) return false;
  // Painted once the window's area on the screen holds more than its background colour.
  return QTest::qWaitFor(
      [&] {
        const QImage shot = grab_screen("");
        const QRect r = window->frameGeometry() & shot.rect();
        if (r.isEmpty()) return false;
        // Every third pixel in both directions is compared with the top-left one. A window drawn
        // in one flat colour, or lying wholly off the screen, never counts as painted.
        const QRgb first = shot.pixel(r.topLeft());
        for (int y = r.top(); y <= r.bottom(); y += 3)
          for (int x = r.left(); x <= r.right(); x += 3)
            if (shot.pixel(x, y) != first) return true;
        return false;
      },
      10000);
}

}  // namespace qbx::testkit
