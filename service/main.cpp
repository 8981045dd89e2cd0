#include "paths.h"
#include "printerinfo.h"
#include "trddevicemanage.h"
#include "utillog.h"
#include "utilthreadbase.h"

#include <QCoreApplication>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QuorinPaths::SetProgram(QuorinPaths::enProgram::Service);
    if (CheckIsRunning())
        return 0;
    ApplyLogEnvironment();
    QLOG("Start service, enable log");

    QList<stPrinterManager> listPrinterManager;
    TrdDeviceManage manager(nullptr);
    manager.Init(&listPrinterManager);
    manager.SlotTaskStart();
    return app.exec();
}
