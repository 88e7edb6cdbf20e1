// The main window on a screen of twice the usual density: rows, fonts and
// the bottom panel grow together, the newest line stays in view, and only
// the edit's lowest two rows are clipped by its panel, as the form lays them
// out. Checked on the pixels the window paints.
#include "MainUnit.h"
#include "TestMain.h"
#include "WindowDriver.h"

#include <QImage>
#include <QPixmap>

#include <functional>

struct TMainProbe {
  static void WriteLine(TMain& m, const AnsiString& text, TColor color) {
    m.WriteLine(text, color);
  }
};

namespace {

constexpr int Scale = 2;

// The first and last pixel rows (inclusive) of rect in image where a pixel
// matches, or {-1, -1}.
std::pair<int, int> inkRows(const QImage& image, const QRect& rect,
                            const std::function<bool(QColor)>& matches) {
  int top = -1;
  int bottom = -1;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x)
      if (matches(image.pixelColor(x, y))) {
        if (top < 0)
          top = y;
        bottom = y;
        break;
      }
  return {top, bottom};
}

bool bluish(QColor c) {
  return c.blue() > 100 && c.red() < 90 && c.green() < 90;
}
bool greenish(QColor c) {
  return c.green() > 100 && c.red() < 90 && c.blue() < 90;
}
bool dark(QColor c) {
  return c.red() < 100 && c.green() < 100 && c.blue() < 100;
}

// A widget's place in its window's device pixels.
QRect deviceRect(const QWidget* widget, const QWidget* window) {
  return QRect(widget->mapTo(window, QPoint(0, 0)) * Scale, widget->size() * Scale);
}

} // namespace

class TestHiDpi final : public QObject {
  Q_OBJECT

  testing::Window driver;
  std::unique_ptr<TMain>& form = driver.form;

private Q_SLOTS:
  void init() {
    driver.open();
    QCOMPARE(form->devicePixelRatio(), qreal(Scale));
  }
  void cleanup() {
    form.reset();
    Main = nullptr;
  }

  void newestLinesStayInViewAtTwiceTheRows() {
    for (int i = 0; i < 200; ++i)
      TMainProbe::WriteLine(*form, "line " + std::to_string(i), clNotice);
    TMainProbe::WriteLine(*form, "Hy", clSent);
    TMainProbe::WriteLine(*form, "Hy", clReceived);
    const int rows = form->Sort->Lines().Count();
    const int page = form->Sort->Height() / TRichEdit::RowHeight;
    const auto first = static_cast<int>(form->Sort->Perform(EM_GETFIRSTVISIBLELINE, 0, 0));
    QCOMPARE(first, rows - page + 1);

    const QPixmap shot = form->grab();
    QCOMPARE(shot.devicePixelRatio(), qreal(Scale));
    QCOMPARE(shot.size(), form->size() * Scale);
    const QImage image = shot.toImage();
    const QRect sort = deviceRect(form->Sort, form.get());
    const auto [newestTop, newestBottom] = inkRows(image, sort, bluish);
    const auto [previousTop, previousBottom] = inkRows(image, sort, greenish);
    QVERIFY(newestTop >= 0);
    QVERIFY(previousTop >= 0);

    // The newest line is in the band of the last row shown, whole.
    const int band = TRichEdit::RowHeight * Scale;
    const int bandTop = sort.top() + (rows - 1 - first) * band;
    QVERIFY2(newestTop >= bandTop && newestBottom < bandTop + band,
             qPrintable(QStringLiteral("ink %1..%2, band %3..%4")
                            .arg(newestTop)
                            .arg(newestBottom)
                            .arg(bandTop)
                            .arg(bandTop + band - 1)));
    QVERIFY(newestBottom <= sort.bottom());
    // Rows are twice as tall, and the glyphs grew with them: "Hy" from the
    // cap to the descender is taller than a whole row at the usual density.
    QCOMPARE(newestTop - previousTop, band);
    QVERIFY2(newestBottom - newestTop + 1 > TRichEdit::RowHeight,
             qPrintable(QString::number(newestBottom - newestTop + 1)));
  }

  void thePanelClipsOnlyWhatTheFormClips() {
    QTest::keyClicks(form->ToSend, QStringLiteral("Hy"));
    // No caret in the edit, so that both pictures show the same thing.
    form->Sort->setFocus();
    QTRY_VERIFY(!form->ToSend->hasFocus());

    const QImage window = form->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage edit = form->ToSend->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect panel = deviceRect(form->PanelBottom, form.get());
    QCOMPARE(panel.height(), 21 * Scale);
    QCOMPARE(panel.width(), window.width());
    QCOMPARE(edit.size(), QSize(panel.width(), 23 * Scale));

    // The panel shows the edit's top 21 rows, all of them, at twice the pixels.
    QCOMPARE(window.copy(panel), edit.copy(0, 0, panel.width(), panel.height()));
    // The typed text lies inside what the panel shows, at the doubled font.
    const QRect textArea(4 * Scale, 2 * Scale, 40 * Scale, edit.height() - 4 * Scale);
    const auto [top, bottom] = inkRows(edit, textArea, dark);
    QVERIFY(top >= 0);
    QVERIFY2(bottom < panel.height(), qPrintable(QString::number(bottom)));
    QVERIFY2(bottom - top + 1 > 12, qPrintable(QString::number(bottom - top + 1)));
  }
};

int main(int argc, char** argv) {
  // Before the application object, which reads it once.
  qputenv("QT_SCALE_FACTOR", QByteArray::number(Scale));
  TApplication app(argc, argv);
  TestHiDpi tc;
  QTEST_SET_MAIN_SOURCE_PATH
  return QTest::qExec(&tc, argc, argv);
}
#include "tst_hidpi.moc"
