// The main window as a screen reader reaches it, through Qt's accessibility
// interfaces: the names of its parts.
#include "MainUnit.h"
#include "TestMain.h"

#include <QAccessible>

class TestAccessibility final : public QObject {
  Q_OBJECT

  std::unique_ptr<TMain> form;

private Q_SLOTS:
  void init() {
    form = std::make_unique<TMain>();
    Main = form.get();
    form->DoCreate();
    form->Show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  }
  void cleanup() {
    form.reset();
    Main = nullptr;
  }

  void partsHaveFrenchNames_data() {
    QTest::addColumn<QString>("part");
    QTest::addColumn<QString>("name");
    QTest::newRow("transcript") << QStringLiteral("Sort")
                                << QStringLiteral("Transcription de la session");
    QTest::newRow("input line") << QStringLiteral("ToSend")
                                << QStringLiteral("Ligne \u00e0 envoyer");
  }
  void partsHaveFrenchNames() {
    QFETCH(QString, part);
    QFETCH(QString, name);
    QWidget* widget = part == QLatin1String("Sort") ? static_cast<QWidget*>(form->Sort)
                                                    : static_cast<QWidget*>(form->ToSend);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(face);
    QCOMPARE(face->text(QAccessible::Name), name);
  }
};

LANTREL_TEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
