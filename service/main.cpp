#include "announcedaddresses.h"
#include "cupsaccesswatched.h"
#include "historyrecorder.h"
#include "metricsexport.h"
#include "paths.h"
#include "printerinfo.h"
#include "printerobserver.h"
#include "servicestop.h"
#include "trdavahiresolver.h"
#include "trdcupswatch.h"
#include "trddevicemanage.h"
#include "trdstatepublish.h"
#include "utillanguagectrl.h"
#include "utillog.h"
#include "utilthreadbase.h"

#include <QCoreApplication>
#include <QLocale>
#include <QMetaObject>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Given to the program alone: takes the service's state reasons and message off the queues of
// the supported printers and ends (the package's removal runs it once the service stopped).
const char c_szClearOption[] = "--clear-queue-state";
constexpr double c_dClearTimeoutS = 5.0;

int ClearQueueStates() {
    int iFailed = 0;
    for (const stPrinterInfo& info : Cups().ReadQueueConfig(true)) {
        const enCupsResult enResult = TrdStatePublish::ClearQueue(info.strName, c_dClearTimeoutS);
        if (enResult == enCupsResult::Unreachable || enResult == enCupsResult::Refused) {
            fprintf(stderr, "printer-service: state of queue %s not cleared in CUPS\n",
                    info.strName.toUtf8().constData());
            ++iFailed;
        }
    }
    return iFailed == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[]) {
    // Before any thread exists, so that every thread leaves the stop signals to one of them.
    InstallStopHandler();
    QCoreApplication app(argc, argv);
    QuorinPaths::SetProgram(QuorinPaths::enProgram::Service);
    if (argc == 2 && strcmp(argv[1], c_szClearOption) == 0)
        return ClearQueueStates();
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

    // Each printer's state shown on its queue, the message in the system's language (under
    // systemd the language of /etc/locale.conf or /etc/default/locale, which the service
    // manager hands every service as LANG).
    auto* pPublish = new TrdStatePublish(TextColumnOf(QLocale::system().uiLanguages()));
    AddPrinterObserver(pPublish);
    StartWorkerThread(pPublish);
    QMetaObject::invokeMethod(pPublish, &TrdStatePublish::SlotTaskStart, Qt::QueuedConnection);

    // Each printer's history in cfg/, and the printers in the node exporter's text files; both
    // follow the published states on threads of their own, for the life of the process.
    auto* pHistory = new HistoryRecorder(QuorinPaths::HistoryFile());
    auto* pExport = new MetricsExport(QuorinPaths::NodeExporterDir());
    pHistory->SetForecastListener(pExport);
    AddPrinterObserver(pHistory);
    AddPrinterObserver(pExport);
    pExport->Start();
    pHistory->Start();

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
