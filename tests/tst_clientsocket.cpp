// Placeholder: replaced by the unit's tests.
#include <QTest>
class Placeholder_clientsocket : public QObject {
  Q_OBJECT
private Q_SLOTS:
  void builds() { QVERIFY(true); }
};
QTEST_APPLESS_MAIN(Placeholder_clientsocket)
#include "tst_clientsocket.moc"
