// Placeholder: replaced by the unit's tests.
#include <QTest>
class Placeholder_richedit : public QObject {
  Q_OBJECT
private Q_SLOTS:
  void builds() { QVERIFY(true); }
};
QTEST_APPLESS_MAIN(Placeholder_richedit)
#include "tst_richedit.moc"
