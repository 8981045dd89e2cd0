// Discovery of the supported CUPS queues, through the process's CUPS access.
#include "cupsaccess.h"
#include "trddevicemanage.h"

QList<stPrinterInfo> TrdDeviceManage::GetPrinterInfo(bool bCheckDriver) {
    return Cups().ReadQueueConfig(bCheckDriver);
}

bool TrdDeviceManage::CheckDriverMatch(const QString& strName, QString& strModel) {
    return Cups().QueueDriverModel(strName, strModel);
}
