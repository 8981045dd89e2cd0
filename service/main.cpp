#include "announcedaddresses.h"
#include "cupsaccesswatched.h"
#include "paths.h"
#include "printerinfo.h"
#include "printerobserver.h"
#include "servicestop.h"
#include "trdavahiresolver.h"
#include "trdcupswatch.h"
#include "trddevicemanage.h"
#include "utillog.h"
#include "utilthreadbase.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <memory>

int main(int argc, char* argv[]) {
    // Before any thread exists, so that every thread leaves the stop signals to one of them.
    InstallStopHandler();
    QCoreApplication app(argc, argv);
    QuorinPaths::SetProgram(QuorinPaths::enProgram::Service);
    if (CheckIsRunning())
        return 0;
    ApplyLogEnvironment();
    QLOG("Start service, enable log");

    // The one watcher of the CUPS scheduler, on a thread of its own for the life of the process;
    // the workers' questions about queues and jobs are answered from what it learned.
    auto* pCupsWatch = new TrdCupsWatch(nullptr);
    SetCupsAccess(std::make_unique<CupsAccessWatched>(pCupsWatch));
    StartWorkerThread(pCupsWatch);
    QMetaObject::invokeMethod(pCupsWatch, &TrdCupsWatch::SlotTaskStart, Qt::QueuedConnection);

    // The resolver of the printers found through their announcement (dnssd:// queues and
    // ".local" hosts), on a thread of its own with its event loop; it learns the queues as an
    // observer and keeps their addresses where the workers read them.
    auto* pResolver = new TrdAvahiResolver(Addresses(), nullptr);
    AddPrinterObserver(pResolver);
    // Queued before its thread starts (the call goes along to that thread), so that the start of
    // the thread orders it.
    QMetaObject::invokeMethod(pResolver, "SlotTaskStart", Qt::QueuedConnection);
    StartWorkerThread(pResolver);

    QList<stPrinterManager> listPrinterManager;
    TrdDeviceManage manager(nullptr);
    manager.Init(&listPrinterManager);
    manager.SlotTaskStart();
    return app.exec();
}
