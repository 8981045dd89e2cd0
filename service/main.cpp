#include "cupsaccesswatched.h"
#include "historyrecorder.h"
#include "metricsexport.h"
#include "paths.h"
#include "printerinfo.h"
#include "servicestop.h"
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

    // Each printer's history in cfg/, and the printers in the node exporter's text files; both
    // follow the published states on threads of their own, for the life of the process.
    auto* pHistory = new HistoryRecorder(QuorinPaths::HistoryFile());
    auto* pExport = new MetricsExport(QuorinPaths::NodeExporterDir());
    pHistory->SetForecastListener(pExport);
    AddPrinterObserver(pHistory);
    AddPrinterObserver(pExport);
    pExport->Start();
    pHistory->Start();

    QList<stPrinterManager> listPrinterManager;
    TrdDeviceManage manager(nullptr);
    manager.Init(&listPrinterManager);
    manager.SlotTaskStart();
    return app.exec();
}
