// Placeholder: replaced by the unit's tests.
#include <QTest>
class Placeholder_wordunit : public QObject {
  Q_OBJECT
private Q_SLOTS:
  void builds() { QVERIFY(true); }
};
QTEST_APPLESS_MAIN(Placeholder_wordunit)
#include "tst_wordunit.moc"
