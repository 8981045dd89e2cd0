// USB transport of the status worker: finds the queue's printer on the bus by model ids and serial
// number and talks to it with one control transfer. Every request opens its own libusb context and
// gives back everything (interface, handle, device list, context) before it returns.
#include "trdgetprinterstatus.h"
#include "utillog.h"

#include <QUrlQuery>

#include <libusb.h>

#include <cstring>
#include <exception>

namespace {

constexpr int c_iUsbTimeoutMs = 2000;
constexpr int c_iReplyOffset = 7;      // bytes in front of a USB reply (zero)
constexpr int c_iReplyCapacity = 1024; // room for reply bytes behind them
constexpr int c_iSerialBufSize = 64;

// Everything one request holds; released in reverse order on every way out, exceptions included.
struct UsbSession {
    libusb_context* pContext = nullptr;
    libusb_device** ppList = nullptr;
    libusb_device_handle* pHandle = nullptr;
    bool bClaimed = false;

    UsbSession() = default;
    UsbSession(const UsbSession&) = delete;
    UsbSession& operator=(const UsbSession&) = delete;

    void FreeList() {
        if (ppList) {
            libusb_free_device_list(ppList, 1);
            ppList = nullptr;
        }
    }
    void CloseDevice() {
        if (pHandle) {
            if (bClaimed)
                libusb_release_interface(pHandle, 0);
            bClaimed = false;
            libusb_close(pHandle);
            pHandle = nullptr;
        }
    }
    ~UsbSession() {
        CloseDevice();
        FreeList();
        if (pContext)
            libusb_exit(pContext);
    }
};

// The "serial" item of the query behind the first "?" of the port.
QString QuerySerial(const QString& strPort) {
    const int iQuestion = strPort.indexOf(QLatin1Char('?'));
    if (iQuestion < 0)
        return QString();
    const QUrlQuery query(strPort.mid(iQuestion + 1));
    return query.queryItemValue(QStringLiteral("serial"), QUrl::FullyDecoded);
}

// Reads the device's serial number string. False when it cannot be read.
bool ReadDeviceSerial(libusb_device_handle* pHandle, const libusb_device_descriptor& desc,
                      QString& strSerial) {
    unsigned char szSerial[c_iSerialBufSize];
    std::memset(szSerial, 0, sizeof(szSerial));
    const int iRet =
        libusb_get_string_descriptor_ascii(pHandle, desc.iSerialNumber, szSerial, sizeof(szSerial));
    if (iRet < 0)
        return false;
    int iLen = 0;
    while (iLen < iRet && iLen < c_iSerialBufSize && szSerial[iLen] != 0)
        ++iLen;
    strSerial = QString::fromLatin1(reinterpret_cast<const char*>(szSerial), iLen);
    return true;
}

// The device's serial, cut to the length of the queue's serial, equals it without regard to case.
bool SerialMatches(const QString& strDevice, const QString& strQueue) {
    return strDevice.left(strQueue.size()).compare(strQueue, Qt::CaseInsensitive) == 0;
}

} // namespace

bool TrdGetPrinterStatus::GetPrinterVidPid(const QString& strPort, int& iVid, int& iPid) {
    for (int i = 0; i < c_iModelInfoCount; ++i) {
        const stModelInfo& model = c_stModelInfoList[i];
        if (strPort.contains(model.strURIModel + QLatin1Char('?'), Qt::CaseSensitive)) {
            iVid = model.iVID;
            iPid = model.iPID;
            return true;
        }
    }
    return false;
}

int TrdGetPrinterStatus::GetUSBStatus(const QString& strPort, unsigned char requestType,
                                      unsigned char request, unsigned short value,
                                      unsigned short index, unsigned short length,
                                      unsigned char* data, unsigned int* transferred) {
    int iVid = 0;
    int iPid = 0;
    if (!GetPrinterVidPid(strPort, iVid, iPid))
        return -1;
    if (transferred)
        *transferred = 0;

    int iResult = 0;
    try {
        UsbSession session;
        iResult = [&]() -> int {
            if (libusb_init(&session.pContext) != 0) {
                session.pContext = nullptr;
                return -2;
            }
            const ssize_t iCount = libusb_get_device_list(session.pContext, &session.ppList);
            if (iCount < 0) {
                session.ppList = nullptr;
                return -3;
            }
            if (iCount == 0)
                return -4;

            const QString strQuerySerial = QuerySerial(strPort);
            for (ssize_t i = 0; i < iCount; ++i) {
                libusb_device* pDevice = session.ppList[i];
                libusb_device_descriptor desc;
                if (libusb_get_device_descriptor(pDevice, &desc) != 0)
                    return -4;
                if (desc.idVendor != iVid || desc.idProduct != iPid)
                    continue;
                libusb_device_handle* pHandle = nullptr;
                if (libusb_open(pDevice, &pHandle) != 0 || !pHandle)
                    continue;
                QString strDeviceSerial;
                if (!ReadDeviceSerial(pHandle, desc, strDeviceSerial) ||
                    !SerialMatches(strDeviceSerial, strQuerySerial)) {
                    libusb_close(pHandle);
                    continue;
                }
                session.pHandle = pHandle;
                break;
            }
            session.FreeList();
            if (!session.pHandle)
                return -5;

            if (libusb_kernel_driver_active(session.pHandle, 0) == 1) {
                if (libusb_detach_kernel_driver(session.pHandle, 0) == 0)
                    QLOG("1");
            }
            if (libusb_claim_interface(session.pHandle, 0) != 0)
                return -6;
            session.bClaimed = true;

            if (!data)
                length = 0;
            const int iRet = libusb_control_transfer(session.pHandle, requestType, request, value,
                                                     index, data, length, c_iUsbTimeoutMs);
            if (iRet < 0)
                return iRet;
            if (transferred)
                *transferred = static_cast<unsigned int>(iRet < length ? iRet : length);
            return 0;
        }();
    } catch (...) {
        iResult = -99;
    }
    if (iResult != 0)
        QLOG("*** error=%s \n", libusb_error_name(iResult));
    return iResult;
}

int TrdGetPrinterStatus::GetPrinterStatusUSB(const QString& strPort) {
    unsigned char szBuf[c_iReplyOffset + c_iReplyCapacity];
    std::memset(szBuf, 0, sizeof(szBuf));
    int iVid = 0;
    int iPid = 0;
    if (!GetPrinterVidPid(strPort, iVid, iPid))
        return -1;

    unsigned int dwTransferred = 0;
    if (IsZRPrinterModel(m_stCurrentPrinter.stInfo.enType)) {
        const int iRet = GetUSBStatus(strPort, 0xC1, 0x01, 0x0102, 0, c_iReplyCapacity,
                                      szBuf + c_iReplyOffset, &dwTransferred);
        if (iRet != 0)
            return iRet;
        return CheckPrinterStatus_USB_ZR(szBuf, dwTransferred + c_iReplyOffset);
    }
    const int iRet = GetUSBStatus(strPort, 0xA1, 0x33, 0, 0, c_iReplyCapacity,
                                  szBuf + c_iReplyOffset, &dwTransferred);
    if (iRet != 0)
        return iRet;
    return CheckPrinterStatus(szBuf, dwTransferred + c_iReplyOffset);
}

int TrdGetPrinterStatus::CancelPrinterJob(const QString& strPort) {
    int iVid = 0;
    int iPid = 0;
    if (!GetPrinterVidPid(strPort, iVid, iPid))
        return -1;

    try {
        UsbSession session;
        if (libusb_init(&session.pContext) != 0) {
            session.pContext = nullptr;
            QLOG("Init Error");
            return -2;
        }
        const ssize_t iCount = libusb_get_device_list(session.pContext, &session.ppList);
        if (iCount < 0) {
            session.ppList = nullptr;
            QLOG("Get Device Error");
            return -3;
        }

        const QString strQuerySerial = QuerySerial(strPort);
        bool bLastCallFailed = false;
        for (ssize_t i = 0; i < iCount; ++i) {
            libusb_device* pDevice = session.ppList[i];
            libusb_device_descriptor desc;
            if (libusb_get_device_descriptor(pDevice, &desc) != 0) {
                QLOG("*** libusb_get_device_descriptor failed! i:%d", static_cast<int>(i));
                QLOG("*** get_device_descriptor failed!");
                return -4;
            }
            bLastCallFailed = false;
            if (desc.idVendor != iVid || desc.idProduct != iPid)
                continue;
            libusb_device_handle* pHandle = nullptr;
            if (libusb_open(pDevice, &pHandle) != 0 || !pHandle) {
                bLastCallFailed = true;
                continue;
            }
            QString strDeviceSerial;
            if (!ReadDeviceSerial(pHandle, desc, strDeviceSerial)) {
                bLastCallFailed = true;
                libusb_close(pHandle);
                continue;
            }
            if (!SerialMatches(strDeviceSerial, strQuerySerial)) {
                libusb_close(pHandle);
                continue;
            }
            session.pHandle = pHandle;
            break;
        }
        if (!session.pHandle) {
            if (bLastCallFailed || iCount == 0) {
                QLOG("*** get_device_descriptor failed!");
                return -4;
            }
            QLOG("Cannot open device");
            return -5;
        }
        session.FreeList();

        if (libusb_kernel_driver_active(session.pHandle, 0) == 1) {
            QLOG("Kernel Driver Active");
            if (libusb_detach_kernel_driver(session.pHandle, 0) == 0)
                QLOG("Kernel Driver Detached!");
        }
        if (libusb_claim_interface(session.pHandle, 0) != 0) {
            QLOG("Cannot Claim Interface");
            return -6;
        }
        session.bClaimed = true;

        unsigned char szBuf[c_iReplyCapacity];
        std::memset(szBuf, 0, sizeof(szBuf));
        return libusb_control_transfer(session.pHandle, 0xA1, 0x34, 0, 0, szBuf + c_iReplyOffset,
                                       c_iReplyCapacity - c_iReplyOffset, c_iUsbTimeoutMs);
    } catch (...) {
        QLOG("throw error");
        return -99;
    }
}
