// The kinds of failure that cross asynchronous boundaries as exception_ptr.
#include "Failure.h"

#include <QTest>

namespace {
struct Refusal : Failure {
    using Failure::Failure;
};
// A sibling of Refusal under the same base, so a test for one kind must not match the other.
struct Loss : Failure {
    using Failure::Failure;
};
} // namespace

class TestFailure : public QObject {
    Q_OBJECT
private slots:
    void kinds() {
        const auto refusal = std::make_exception_ptr(Refusal(QStringLiteral("530 no")));
        const auto loss = std::make_exception_ptr(Loss(QStringLiteral("cut")));
        const auto plain = std::make_exception_ptr(std::runtime_error("disk"));
        // An int has no what() to read, so its text can only be the fixed fallback checked at the
        // end.
        const auto odd = std::make_exception_ptr(42);
        QVERIFY(FailureIs<Refusal>(refusal));
        QVERIFY(FailureIs<Failure>(refusal)); // a kind is its base too
        QVERIFY(!FailureIs<Loss>(refusal));
        QVERIFY(!FailureIs<Refusal>(loss));
        QVERIFY(!FailureIs<Refusal>(plain));
        QVERIFY(!FailureIs<Refusal>(odd));
        // An empty exception_ptr is no failure of any kind; it must be answered without a rethrow,
        // since std::rethrow_exception on null is undefined.
        QVERIFY(!FailureIs<Refusal>(nullptr));
        QCOMPARE(FailureText(refusal), QStringLiteral("530 no"));
        QCOMPARE(FailureText(plain), QStringLiteral("disk"));
        QCOMPARE(FailureText(odd), QStringLiteral("Unknown failure"));
    }
};

QTEST_APPLESS_MAIN(TestFailure)
#include "tst_failure.moc"
