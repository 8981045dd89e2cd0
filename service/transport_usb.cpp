// USB transport of the status worker: finds the queue's printer on the bus by model ids and serial
// number and talks to it with one control transfer. Every request opens its own libusb context and
// gives back everything (interface, handle, device list, context) before it returns.
#include "transport_usb.h"

#include "printerinfo.h"
#include "statusfile.h"
#include "utillog.h"

#include <QUrlQuery>

#include <libusb.h>

#include <cstring>
#include <exception>

namespace {

constexpr int c_iUsbTimeoutMs = 2000;
constexpr int c_iReplyCapacity = 1024; // room for reply bytes behind the status lead
// Buffer for the serial string; a longer serial comes back cut to this size.
constexpr int c_iSerialBufSize = 64;

// Everything one request holds; released in reverse order on every way out, exceptions included.
struct UsbSession {
    libusb_context* pContext = nullptr;
    libusb_device** ppList = nullptr;
    libusb_device_handle* pHandle = nullptr;
    // Set only after a successful claim, so CloseDevice releases interface 0 only when it was
    // claimed.
    bool bClaimed = false;

    UsbSession() = default;
    UsbSession(const UsbSession&) = delete;
    UsbSession& operator=(const UsbSession&) = delete;

    void FreeList() {
        if (ppList) {
            // The 1 unreferences each device as the list is freed. An opened handle holds its own
            // reference to its device, so the list can go before the transfer.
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
    // Order matters: the interface and handle go before the list, and everything goes before
    // libusb_exit ends the context they belong to.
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
    // Zeroed so that the length scan below finds an end even if fewer bytes were written.
    unsigned char szSerial[c_iSerialBufSize];
    std::memset(szSerial, 0, sizeof(szSerial));
    const int iRet =
        libusb_get_string_descriptor_ascii(pHandle, desc.iSerialNumber, szSerial, sizeof(szSerial));
    if (iRet < 0)
        return false;
    int iLen = 0;
    // Stops at the first zero, at the returned length, or at the buffer's end, whichever comes
    // first.
    while (iLen < iRet && iLen < c_iSerialBufSize && szSerial[iLen] != 0)
        ++iLen;
    strSerial = QString::fromLatin1(reinterpret_cast<const char*>(szSerial), iLen);
    return true;
}

// The device's serial, cut to the length of the queue's serial, equals it without regard to case.
bool SerialMatches(const QString& strDevice, const QString& strQueue) {
    // For example, device "ab12XYZ" matches queue "AB12"; an empty queue serial matches every
    // device.
    return strDevice.left(strQueue.size()).compare(strQueue, Qt::CaseInsensitive) == 0;
}

// How the search for the port's printer ended.
enum class enOpen {
    Ok,
    InitFailed,
    ListFailed,
    EmptyBus,
    DescriptorFailed,    // a device's descriptor could not be read
    LastCandidateFailed, // not found; the last device looked at could not be opened or read
    NotFound,
    ClaimFailed,
};

struct stOpenDetail {
    ssize_t iDescriptorIndex = -1; // the device whose descriptor could not be read
    bool bKernelDriverActive = false;
    bool bDetached = false;
};

// Finds the device of the model ids whose serial number matches the port's, opens it, detaches a
// kernel driver from interface 0 and claims it. Whatever it gets is held by the session.
enOpen OpenPrinter(const QString& strPort, int iVid, int iPid, UsbSession& session,
                   stOpenDetail& detail) {
    // Nulled on failure so that the session's destructor does not call libusb_exit on it.
    if (libusb_init(&session.pContext) != 0) {
        session.pContext = nullptr;
        return enOpen::InitFailed;
    }
    // A negative count is a libusb error and leaves no list to free; zero devices is EmptyBus.
    const ssize_t iCount = libusb_get_device_list(session.pContext, &session.ppList);
    if (iCount < 0) {
        session.ppList = nullptr;
        return enOpen::ListFailed;
    }
    if (iCount == 0)
        return enOpen::EmptyBus;

    const QString strQuerySerial = QuerySerial(strPort);
    bool bLastCallFailed = false;
    for (ssize_t i = 0; i < iCount; ++i) {
        libusb_device* pDevice = session.ppList[i];
        libusb_device_descriptor desc;
        // One unreadable descriptor ends the whole search, even if the printer comes later in the
        // list.
        if (libusb_get_device_descriptor(pDevice, &desc) != 0) {
            detail.iDescriptorIndex = i;
            return enOpen::DescriptorFailed;
        }
        // Cleared for every readable device, whether it matches the model or not. At the end, the
        // flag says only whether the very last device in the list was a candidate that could not
        // be opened or read.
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
        // A wrong serial is not a failure: the handle is closed and the search goes on.
        if (!SerialMatches(strDeviceSerial, strQuerySerial)) {
            libusb_close(pHandle);
            continue;
        }
        // The session takes the handle only on a match, so its destructor closes it on every later
        // way out.
        session.pHandle = pHandle;
        break;
    }
    // The list is freed as soon as the search ends, found or not; only the opened handle is kept.
    session.FreeList();
    if (!session.pHandle)
        return bLastCallFailed ? enOpen::LastCandidateFailed : enOpen::NotFound;

    // A return of 1 means a kernel driver holds interface 0. A failed detach is only recorded, and
    // the claim below then decides the outcome.
    if (libusb_kernel_driver_active(session.pHandle, 0) == 1) {
        detail.bKernelDriverActive = true;
        detail.bDetached = libusb_detach_kernel_driver(session.pHandle, 0) == 0;
    }
    if (libusb_claim_interface(session.pHandle, 0) != 0)
        return enOpen::ClaimFailed;
    session.bClaimed = true;
    return enOpen::Ok;
}

} // namespace

// Several results share a number: BadPort and DecodeFailed both give -1, and each USB step shares
// its number with the UDP step of the same rank. The number alone therefore does not tell USB from
// UDP.
int TransportResultNumber(enTransportResult enResult) {
    switch (enResult) {
    case enTransportResult::Ok:
        return 0;
    case enTransportResult::BadPort:
    case enTransportResult::DecodeFailed:
        return -1;
    case enTransportResult::Exception:
        return -99;
    case enTransportResult::UsbInitFailed:
    case enTransportResult::UdpNoSocket:
        return -2;
    case enTransportResult::UsbListFailed:
    case enTransportResult::UdpSendFailed:
        return -3;
    case enTransportResult::UsbNoDevice:
    case enTransportResult::UdpNoTimeout:
        return -4;
    case enTransportResult::UsbPrinterNotFound:
    case enTransportResult::UdpNoReply:
        return -5;
    case enTransportResult::UsbClaimFailed:
        return -6;
    case enTransportResult::LibusbIo:
        return LIBUSB_ERROR_IO;
    case enTransportResult::LibusbInvalidParam:
        return LIBUSB_ERROR_INVALID_PARAM;
    case enTransportResult::LibusbAccess:
        return LIBUSB_ERROR_ACCESS;
    case enTransportResult::LibusbNoDevice:
        return LIBUSB_ERROR_NO_DEVICE;
    case enTransportResult::LibusbNotFound:
        return LIBUSB_ERROR_NOT_FOUND;
    case enTransportResult::LibusbBusy:
        return LIBUSB_ERROR_BUSY;
    case enTransportResult::LibusbTimeout:
        return LIBUSB_ERROR_TIMEOUT;
    case enTransportResult::LibusbOverflow:
        return LIBUSB_ERROR_OVERFLOW;
    case enTransportResult::LibusbPipe:
        return LIBUSB_ERROR_PIPE;
    case enTransportResult::LibusbInterrupted:
        return LIBUSB_ERROR_INTERRUPTED;
    case enTransportResult::LibusbNoMem:
        return LIBUSB_ERROR_NO_MEM;
    case enTransportResult::LibusbNotSupported:
        return LIBUSB_ERROR_NOT_SUPPORTED;
    case enTransportResult::LibusbOther:
        return LIBUSB_ERROR_OTHER;
    }
    // Reached only for a value outside the enum, which is numbered like an exception.
    return -99;
}

namespace UsbTransport {

// Any code not listed, a non-negative one included, becomes LibusbOther.
enTransportResult FromLibusb(int iLibusbError) {
    switch (iLibusbError) {
    case LIBUSB_ERROR_IO:
        return enTransportResult::LibusbIo;
    case LIBUSB_ERROR_INVALID_PARAM:
        return enTransportResult::LibusbInvalidParam;
    case LIBUSB_ERROR_ACCESS:
        return enTransportResult::LibusbAccess;
    case LIBUSB_ERROR_NO_DEVICE:
        return enTransportResult::LibusbNoDevice;
    case LIBUSB_ERROR_NOT_FOUND:
        return enTransportResult::LibusbNotFound;
    case LIBUSB_ERROR_BUSY:
        return enTransportResult::LibusbBusy;
    case LIBUSB_ERROR_TIMEOUT:
        return enTransportResult::LibusbTimeout;
    case LIBUSB_ERROR_OVERFLOW:
        return enTransportResult::LibusbOverflow;
    case LIBUSB_ERROR_PIPE:
        return enTransportResult::LibusbPipe;
    case LIBUSB_ERROR_INTERRUPTED:
        return enTransportResult::LibusbInterrupted;
    case LIBUSB_ERROR_NO_MEM:
        return enTransportResult::LibusbNoMem;
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return enTransportResult::LibusbNotSupported;
    default:
        return enTransportResult::LibusbOther;
    }
}

// Only UsbPrinterNotFound counts as absent; an empty bus, an unreadable descriptor or a failed
// claim do not.
bool PrinterAbsent(enTransportResult enResult) {
    return enResult == enTransportResult::UsbPrinterNotFound;
}

bool GetPrinterVidPid(const QString& strPort, int& iVid, int& iPid) {
    for (int i = 0; i < c_iModelInfoCount; ++i) {
        const stModelInfo& model = c_stModelInfoList[i];
        // The first model in c_stModelInfoList whose URI model name, followed by "?", appears in
        // the port wins; the match is case sensitive.
        if (strPort.contains(model.strURIModel + QLatin1Char('?'), Qt::CaseSensitive)) {
            iVid = model.iVID;
            iPid = model.iPID;
            return true;
        }
    }
    return false;
}

enTransportResult GetUSBStatus(const QString& strPort, unsigned char requestType,
                               unsigned char request, unsigned short value, unsigned short index,
                               unsigned short length, unsigned char* data,
                               unsigned int* transferred) {
    int iVid = 0;
    int iPid = 0;
    if (!GetPrinterVidPid(strPort, iVid, iPid))
        return enTransportResult::BadPort;
    // Zeroed up front so that a failure leaves 0 transferred; a bad port returns before this.
    if (transferred)
        *transferred = 0;

    enTransportResult enResult = enTransportResult::Ok;
    try {
        UsbSession session;
        stOpenDetail detail;
        const enOpen enOpened = OpenPrinter(strPort, iVid, iPid, session, detail);
        if (detail.bDetached)
            QLOG("1");
        // The lambda runs while the session is alive. The session is released when the try block
        // ends, before the result is logged.
        enResult = [&]() {
            switch (enOpened) {
            case enOpen::Ok:
                break;
            case enOpen::InitFailed:
                return enTransportResult::UsbInitFailed;
            case enOpen::ListFailed:
                return enTransportResult::UsbListFailed;
            case enOpen::EmptyBus:
            case enOpen::DescriptorFailed:
                return enTransportResult::UsbNoDevice;
            case enOpen::LastCandidateFailed:
            case enOpen::NotFound:
                return enTransportResult::UsbPrinterNotFound;
            case enOpen::ClaimFailed:
                return enTransportResult::UsbClaimFailed;
            }
            // With no buffer nothing can be received, so the length requested is 0.
            if (!data)
                length = 0;
            // One transfer with a 2000 ms timeout; a negative return is a libusb error code,
            // mapped by FromLibusb.
            const int iRet = libusb_control_transfer(session.pHandle, requestType, request, value,
                                                     index, data, length, c_iUsbTimeoutMs);
            if (iRet < 0)
                return FromLibusb(iRet);
            // Clamped to the requested length; for example, 1024 requested and 300 returned gives
            // 300.
            if (transferred)
                *transferred = static_cast<unsigned int>(iRet < length ? iRet : length);
            return enTransportResult::Ok;
        }();
    } catch (...) {
        enResult = enTransportResult::Exception;
    }
    if (enResult != enTransportResult::Ok)
        QLOG("*** error=%s \n", libusb_error_name(TransportResultNumber(enResult)));
    return enResult;
}

enTransportResult RequestStatus(const QString& strPort, bool bZR,
                                std::vector<unsigned char>& reply) {
    reply.clear();
    // Space for the status lead plus the reply. The lead stays zero because the transfer writes
    // only behind it.
    unsigned char szBuf[c_iStatusLeadBytes + c_iReplyCapacity];
    std::memset(szBuf, 0, sizeof(szBuf));
    int iVid = 0;
    int iPid = 0;
    if (!GetPrinterVidPid(strPort, iVid, iPid))
        return enTransportResult::BadPort;

    unsigned int dwTransferred = 0;
    // bZR chooses which of two control requests is sent; both read up to c_iReplyCapacity bytes
    // into the space behind the lead.
    const enTransportResult enResult =
        bZR ? GetUSBStatus(strPort, 0xC1, 0x01, 0x0102, 0, c_iReplyCapacity,
                           szBuf + c_iStatusLeadBytes, &dwTransferred)
            : GetUSBStatus(strPort, 0xA1, 0x33, 0, 0, c_iReplyCapacity, szBuf + c_iStatusLeadBytes,
                           &dwTransferred);
    if (enResult != enTransportResult::Ok)
        return enResult;
    // The lead plus the bytes received; for example, 120 received bytes give c_iStatusLeadBytes +
    // 120 bytes.
    reply.assign(szBuf, szBuf + c_iStatusLeadBytes + dwTransferred);
    return enTransportResult::Ok;
}

enTransportResult CancelJob(const QString& strPort, int& iAnswered) {
    iAnswered = 0;
    int iVid = 0;
    int iPid = 0;
    if (!GetPrinterVidPid(strPort, iVid, iPid))
        return enTransportResult::BadPort;

    // Any exception inside becomes Exception, and the session's destructor still releases whatever
    // was opened.
    try {
        UsbSession session;
        stOpenDetail detail;
        const enOpen enOpened = OpenPrinter(strPort, iVid, iPid, session, detail);
        // The kernel driver's state is logged before the outcome, whatever that outcome is.
        if (detail.bKernelDriverActive) {
            QLOG("Kernel Driver Active");
            if (detail.bDetached)
                QLOG("Kernel Driver Detached!");
        }
        // Here EmptyBus and LastCandidateFailed are reported as UsbNoDevice, while GetUSBStatus
        // reports LastCandidateFailed as UsbPrinterNotFound.
        switch (enOpened) {
        case enOpen::Ok:
            break;
        case enOpen::InitFailed:
            QLOG("Init Error");
            return enTransportResult::UsbInitFailed;
        case enOpen::ListFailed:
            QLOG("Get Device Error");
            return enTransportResult::UsbListFailed;
        case enOpen::DescriptorFailed:
            QLOG("*** libusb_get_device_descriptor failed! i:%d",
                 static_cast<int>(detail.iDescriptorIndex));
            QLOG("*** get_device_descriptor failed!");
            return enTransportResult::UsbNoDevice;
        case enOpen::EmptyBus:
        case enOpen::LastCandidateFailed:
            QLOG("*** get_device_descriptor failed!");
            return enTransportResult::UsbNoDevice;
        case enOpen::NotFound:
            QLOG("Cannot open device");
            return enTransportResult::UsbPrinterNotFound;
        case enOpen::ClaimFailed:
            QLOG("Cannot Claim Interface");
            return enTransportResult::UsbClaimFailed;
        }

        // The reply goes behind the lead and is not returned; only its length reaches the caller,
        // through iAnswered.
        unsigned char szBuf[c_iReplyCapacity];
        std::memset(szBuf, 0, sizeof(szBuf));
        const int iRet =
            libusb_control_transfer(session.pHandle, 0xA1, 0x34, 0, 0, szBuf + c_iStatusLeadBytes,
                                    c_iReplyCapacity - c_iStatusLeadBytes, c_iUsbTimeoutMs);
        if (iRet < 0)
            return FromLibusb(iRet);
        // Ok with iAnswered 0 means the transfer succeeded but returned no data.
        iAnswered = iRet;
        return enTransportResult::Ok;
    } catch (...) {
        QLOG("throw error");
        return enTransportResult::Exception;
    }
}

} // namespace UsbTransport
