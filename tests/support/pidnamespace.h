// Tests that run a program under its own name. The programs' single-copy guard counts every
// process of that name on the machine (an installed service, another test run), so such a test
// runs in a process namespace of its own, where the process table holds only the test and what
// it starts: the test program starts itself again inside one (unshare --pid --fork --mount-proc;
// as an ordinary user with a user namespace as well). Everything it started ends with it. Where
// no namespace can be made it runs as it is, and says so.
//
//   PIDNS_QTEST_GUILESS_MAIN(TestServiceProcess)
#pragma once

// The macro below wants <QtTest>, which every test includes; this library does not link it.
#include <QCoreApplication>

namespace PidNamespace {

// Returns when the process already runs in its own namespace or none can be made; otherwise
// the program is started again inside one and this call does not return.
void Enter(char** argv);

} // namespace PidNamespace

#define PIDNS_QTEST_GUILESS_MAIN(TestObject)                                                       \
    int main(int argc, char** argv) {                                                              \
        PidNamespace::Enter(argv);                                                                 \
        QCoreApplication app(argc, argv);                                                          \
        TestObject test;                                                                           \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
