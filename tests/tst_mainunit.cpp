// Placeholder: replaced by the unit's tests.
#include <QTest>
class Placeholder_mainunit : public QObject {
  Q_OBJECT
private Q_SLOTS:
  void builds() { QVERIFY(true); }
};
QTEST_APPLESS_MAIN(Placeholder_mainunit)
#include "tst_mainunit.moc"
