// Placeholder: replaced by the unit's tests.
#include <QTest>
class Placeholder_platform : public QObject {
  Q_OBJECT
private Q_SLOTS:
  void builds() { QVERIFY(true); }
};
QTEST_APPLESS_MAIN(Placeholder_platform)
#include "tst_platform.moc"
