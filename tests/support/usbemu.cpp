// umockdev-backed USB printers. The ioctl handler runs on umockdev's own thread: it never calls
// libusb and holds the device lock only for short, non-blocking work.
#include <umockdev.h>

#include "usbemu.h"

#include <sys/ioctl.h>
#include <linux/usbdevice_fs.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <dirent.h>
#include <unistd.h>

namespace UsbEmu {

namespace {

// String index that the device descriptor gives for the serial number; AnswerControl answers this
// same index with strSerial, so the two must stay equal.
constexpr uint8_t c_iSerialIndex = 3;

// One URB that was submitted and not yet reaped.
struct stUrb {
    UMockdevIoctlClient* pClient = nullptr; // identity only, never dereferenced
    UMockdevIoctlData* pUrb = nullptr;      // owned reference
    // False while the request hangs (Timeout mode); it becomes ready only through a discard or
    // RemoveDevice.
    bool bReady = false;
    // Negative errno reported as the URB status at reap, e.g. -EPIPE for a stall.
    int iStatus = 0;
    // Reply bytes copied after the 8-byte setup packet.
    int iActual = 0;
};

// Each device lives behind a unique_ptr, so the address passed as signal user data stays fixed
// while the devices vector grows. Fields above the mutex are written only in AddDevice, before the
// handler is connected.
struct stDevice {
    int iNumber = 0;
    stDeviceDesc desc;
    std::string strSysPath;
    std::string strDevNode;
    UMockdevIoctlBase* pHandler = nullptr;

    mutable std::mutex mutex; // guards everything below
    bool bRemoved = false;
    // Empty until SetStatusReply is called, so Normal mode then answers with a zero-byte success.
    std::vector<uint8_t> statusReply;
    std::vector<uint8_t> cancelReply;
    enReplyMode mode = enReplyMode::Normal;
    bool bDriverActive = false;
    // Every non-descriptor request, recorded before it is answered, so stalled ones are listed
    // too.
    std::vector<stSetup> requests;
    std::vector<stUrb> urbs;
    stCounters counters;
};

// A device is built on the test's thread and then used on umockdev's thread. The hand-over goes
// through GLib, whose locking the race detector cannot see; this release/acquire pair makes it
// visible.
std::atomic<int> s_iDevicesPublished{0};

// The acquire load pairs with the release increment in AddDevice; its value is discarded.
stDevice& Published(gpointer user) {
    s_iDevicesPublished.load(std::memory_order_acquire);
    return *static_cast<stDevice*>(user);
}

// Little-endian 16-bit field of the setup packet: bytes 0x34, 0x12 give 0x1234.
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Two lowercase digits per byte, high nibble first: {0x12, 0xab} gives "12ab". Its output feeds
// the testbed's descriptors attribute.
std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char c_szDigits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += c_szDigits[b >> 4];
        out += c_szDigits[b & 0x0f];
    }
    return out;
}

// USB string descriptor: a length byte, type 0x03, then each character as a 16-bit little-endian
// unit with a zero high byte. "KP4410" gives 6 units and a length of 14; the 126-character cap
// keeps the length byte at most 254.
std::vector<uint8_t> StringDescriptor(const std::string& text) {
    std::vector<uint8_t> out;
    const size_t iChars = text.size() > 126 ? 126 : text.size();
    out.push_back(static_cast<uint8_t>(2 + 2 * iChars));
    out.push_back(0x03);
    for (size_t i = 0; i < iChars; ++i) {
        out.push_back(static_cast<uint8_t>(text[i]));
        out.push_back(0);
    }
    return out;
}

// The first 18 bytes are the device descriptor that AnswerControl returns, and the whole list is
// the testbed's descriptors attribute. The serial index is taken from c_iSerialIndex.
std::vector<uint8_t> DeviceDescriptors(const stDeviceDesc& desc) {
    return {// device descriptor
            0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, static_cast<uint8_t>(desc.iVid & 0xff),
            static_cast<uint8_t>(desc.iVid >> 8), static_cast<uint8_t>(desc.iPid & 0xff),
            static_cast<uint8_t>(desc.iPid >> 8), 0x00, 0x01, 0x01, 0x02, c_iSerialIndex, 0x01,
            // configuration descriptor, total length 32
            0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0xc0, 0x32,
            // interface 0: printer class, bidirectional
            0x09, 0x04, 0x00, 0x00, 0x02, 0x07, 0x01, 0x02, 0x00,
            // bulk out and bulk in endpoints
            0x07, 0x05, 0x01, 0x02, 0x00, 0x02, 0x00, 0x07, 0x05, 0x81, 0x02, 0x00, 0x02, 0x00};
}

// What the device answers to one control request. False: stall.
bool AnswerControl(stDevice& dev, const stSetup& setup, std::vector<uint8_t>& reply, bool& bHang,
                   bool& bGone) {
    bHang = false;
    bGone = false;
    // Standard GET_DESCRIPTOR: the high byte of wValue is the type, the low byte the index. These
    // requests are answered before logging, so Requests() never lists them.
    if (setup.bmRequestType == 0x80 && setup.bRequest == 0x06) {
        const uint8_t iType = static_cast<uint8_t>(setup.wValue >> 8);
        const uint8_t iIndex = static_cast<uint8_t>(setup.wValue & 0xff);
        // Device descriptor: always the same 18 bytes whatever wLength asks for; HandleSubmit
        // trims the copy to wLength.
        if (iType == 0x01) {
            const std::vector<uint8_t> all = DeviceDescriptors(dev.desc);
            reply.assign(all.begin(), all.begin() + 18);
            return true;
        }
        // Any other descriptor type, such as a configuration request, stalls.
        if (iType != 0x03)
            return false;
        // Index 0 is the language list the host reads before any string.
        if (iIndex == 0) {
            reply = {0x04, 0x03, 0x09, 0x04};
            return true;
        }
        if (iIndex == 1) {
            reply = StringDescriptor("Quorin");
            return true;
        }
        if (iIndex == 2) {
            // The product string is chosen by iPid alone.
            reply = StringDescriptor(dev.desc.iPid == 0x30a1 ? "KP5510 Pro" : "KP4410");
            return true;
        }
        // With bSerialFails set, or for any index not handled above, the request stalls.
        if (iIndex == c_iSerialIndex && !dev.desc.bSerialFails) {
            reply = StringDescriptor(dev.desc.strSerial);
            return true;
        }
        return false;
    }

    dev.requests.push_back(setup);
    const bool bStatus = (setup.bmRequestType == 0xC1 && setup.bRequest == 0x01) ||
                         (setup.bmRequestType == 0xA1 && setup.bRequest == 0x33);
    // A cancel is answered with cancelReply in every mode, so an unset reply gives a zero-byte
    // success.
    if (setup.bmRequestType == 0xA1 && setup.bRequest == 0x34) {
        ++dev.counters.iCancels;
        reply = dev.cancelReply;
        return true;
    }
    // Any other vendor or class request stalls, after it was logged.
    if (!bStatus)
        return false;
    ++dev.counters.iStatusRequests;
    // The mode shapes only status requests.
    switch (dev.mode) {
    case enReplyMode::Normal:
        reply = dev.statusReply;
        return true;
    case enReplyMode::Zero:
        reply.clear();
        return true;
    case enReplyMode::Noise:
        reply = Noise(1024);
        return true;
    case enReplyMode::Stall:
        return false;
    case enReplyMode::Timeout:
        // Answered but flagged: HandleSubmit queues the URB unready and writes no reply.
        bHang = true;
        return true;
    case enReplyMode::NoDevice:
        bGone = true;
        return true;
    }
    // Reached only for a value outside the enum.
    return false;
}

void Complete(UMockdevIoctlClient* client, long res, int err) {
    umockdev_ioctl_client_complete(client, res, err);
}

// Resolves the ioctl argument as a pointer to `len` bytes.
UMockdevIoctlData* ResolveArg(UMockdevIoctlClient* client, gsize len) {
    // Returns a new reference that the caller must unref, or null after freeing the error.
    GError* pError = nullptr;
    UMockdevIoctlData* pData =
        umockdev_ioctl_data_resolve(umockdev_ioctl_client_get_arg(client), 0, len, &pError);
    if (pError) {
        g_error_free(pError);
        return nullptr;
    }
    return pData;
}

// Only control URBs are handled: the first 8 bytes of the buffer hold the setup packet and the
// reply goes right after it. Submission succeeds even for a stall, and the outcome appears at
// reap, as with usbfs.
void HandleSubmit(stDevice& dev, UMockdevIoctlClient* client) {
    UMockdevIoctlData* pUrb = ResolveArg(client, sizeof(struct usbdevfs_urb));
    if (!pUrb || pUrb->data_len < static_cast<gint>(sizeof(struct usbdevfs_urb))) {
        if (pUrb)
            g_object_unref(pUrb);
        Complete(client, -1, EFAULT);
        return;
    }
    auto* urb = reinterpret_cast<struct usbdevfs_urb*>(pUrb->data);
    // Bulk and other URB types, and buffers too short for a setup packet, fail at submit with
    // EINVAL.
    if (urb->type != USBDEVFS_URB_TYPE_CONTROL || urb->buffer_length < 8) {
        g_object_unref(pUrb);
        Complete(client, -1, EINVAL);
        return;
    }
    GError* pError = nullptr;
    // Resolves the buffer that the URB points to in the client's memory, for buffer_length bytes.
    UMockdevIoctlData* pBuffer =
        umockdev_ioctl_data_resolve(pUrb, offsetof(struct usbdevfs_urb, buffer),
                                    static_cast<gsize>(urb->buffer_length), &pError);
    if (pError || !pBuffer || pBuffer->data_len < 8) {
        if (pError)
            g_error_free(pError);
        if (pBuffer)
            g_object_unref(pBuffer);
        g_object_unref(pUrb);
        Complete(client, -1, EFAULT);
        return;
    }

    stSetup setup;
    setup.bmRequestType = pBuffer->data[0];
    setup.bRequest = pBuffer->data[1];
    setup.wValue = Le16(pBuffer->data + 2);
    setup.wIndex = Le16(pBuffer->data + 4);
    setup.wLength = Le16(pBuffer->data + 6);

    // Held through answering and queueing, so the test thread's setters and readers see each
    // device change as a whole.
    std::lock_guard<std::mutex> lock(dev.mutex);
    std::vector<uint8_t> reply;
    bool bHang = false;
    bool bGone = false;
    const bool bAnswered = AnswerControl(dev, setup, reply, bHang, bGone);
    // The vanished device fails the submission itself with ENODEV, and nothing is queued.
    if (bGone) {
        g_object_unref(pBuffer);
        g_object_unref(pUrb);
        Complete(client, -1, ENODEV);
        return;
    }

    stUrb pending;
    pending.pClient = client;
    // The URB reference moves into the queue and is dropped at reap, in DropClient or in the
    // Testbed destructor.
    pending.pUrb = pUrb;
    // Stall: ready at once with -EPIPE and no data.
    if (!bAnswered) {
        pending.bReady = true;
        pending.iStatus = -EPIPE;
    } else if (!bHang) {
        // The copied length is the smallest of the reply size, wLength and the buffer space after
        // the setup: a 40-byte reply with wLength 32 and a 1032-byte buffer copies 32. In the hang
        // case neither branch runs and the entry stays unready.
        size_t iLen = reply.size();
        if (iLen > setup.wLength)
            iLen = setup.wLength;
        if (iLen > static_cast<size_t>(pBuffer->data_len - 8))
            iLen = static_cast<size_t>(pBuffer->data_len - 8);
        if (iLen > 0)
            umockdev_ioctl_data_update(pBuffer, 8, reply.data(), static_cast<gint>(iLen));
        pending.bReady = true;
        pending.iActual = static_cast<int>(iLen);
    }
    dev.urbs.push_back(pending);
    g_object_unref(pBuffer);
    Complete(client, 0, 0);
}

// Hands back this client's oldest ready URB. Both reap requests are answered without blocking:
// EAGAIN when none is ready, and ENODEV once the device is removed and nothing ready remains.
void HandleReap(stDevice& dev, UMockdevIoctlClient* client) {
    std::lock_guard<std::mutex> lock(dev.mutex);
    for (auto it = dev.urbs.begin(); it != dev.urbs.end(); ++it) {
        if (it->pClient != client || !it->bReady)
            continue;
        // The argument is where the client expects the URB pointer; set_ptr stores the URB's
        // address in the client there.
        UMockdevIoctlData* pSlot = ResolveArg(client, sizeof(void*));
        if (!pSlot) {
            Complete(client, -1, EFAULT);
            return;
        }
        auto* urb = reinterpret_cast<struct usbdevfs_urb*>(it->pUrb->data);
        // Status and length are written into the URB copy before it is handed back.
        urb->status = it->iStatus;
        urb->actual_length = it->iActual;
        umockdev_ioctl_data_set_ptr(pSlot, 0, it->pUrb);
        g_object_unref(pSlot);
        g_object_unref(it->pUrb);
        // The function returns right after erasing, so the invalidated iterator is never used.
        dev.urbs.erase(it);
        Complete(client, 0, 0);
        return;
    }
    Complete(client, -1, dev.bRemoved ? ENODEV : EAGAIN);
}

// The argument is the URB's address in the client's memory, matched against client_addr. Only an
// unready URB of this client is cancelled; it is marked -ENOENT so the next reap returns it. A
// ready or unknown URB gets EINVAL.
void HandleDiscard(stDevice& dev, UMockdevIoctlClient* client) {
    UMockdevIoctlData* pArg = umockdev_ioctl_client_get_arg(client);
    gulong iAddr = 0;
    // A short argument leaves iAddr at 0.
    if (pArg && pArg->data && pArg->data_len >= static_cast<gint>(sizeof(gulong)))
        std::memcpy(&iAddr, pArg->data, sizeof(gulong));
    std::lock_guard<std::mutex> lock(dev.mutex);
    for (stUrb& pending : dev.urbs) {
        if (pending.pClient == client && !pending.bReady && pending.pUrb->client_addr == iAddr) {
            pending.bReady = true;
            pending.iStatus = -ENOENT;
            pending.iActual = 0;
            Complete(client, 0, 0);
            return;
        }
    }
    Complete(client, -1, EINVAL);
}

// Dispatches each usbfs ioctl of the device node; returning TRUE tells umockdev that the request
// was completed here.
gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    stDevice& dev = Published(user);
    const gulong iRequest = umockdev_ioctl_client_get_request(client);
    {
        // An unplugged device hands back what was in flight, then answers ENODEV.
        std::lock_guard<std::mutex> lock(dev.mutex);
        // After removal only reaps pass, so a client can still collect its in-flight URBs, which
        // RemoveDevice ended with -ESHUTDOWN.
        if (dev.bRemoved && iRequest != USBDEVFS_REAPURB && iRequest != USBDEVFS_REAPURBNDELAY) {
            Complete(client, -1, ENODEV);
            return TRUE;
        }
    }

    switch (iRequest) {
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* pData = ResolveArg(client, sizeof(uint32_t));
        if (!pData) {
            Complete(client, -1, EFAULT);
            return TRUE;
        }
        // Reports no optional capabilities.
        const uint32_t iCaps = 0;
        umockdev_ioctl_data_update(
            pData, 0, const_cast<guint8*>(reinterpret_cast<const guint8*>(&iCaps)), sizeof(iCaps));
        g_object_unref(pData);
        Complete(client, 0, 0);
        return TRUE;
    }
    // While a driver is bound, answers with the caller's interface number and the name usblp;
    // otherwise gives ENODATA.
    case USBDEVFS_GETDRIVER: {
        UMockdevIoctlData* pData = ResolveArg(client, sizeof(struct usbdevfs_getdriver));
        if (!pData) {
            Complete(client, -1, EFAULT);
            return TRUE;
        }
        bool bActive = false;
        {
            std::lock_guard<std::mutex> lock(dev.mutex);
            bActive = dev.bDriverActive;
        }
        if (bActive) {
            struct usbdevfs_getdriver driver;
            std::memset(&driver, 0, sizeof(driver));
            std::memcpy(&driver, pData->data, sizeof(driver.interface));
            std::strcpy(driver.driver, "usblp");
            umockdev_ioctl_data_update(pData, 0, reinterpret_cast<guint8*>(&driver),
                                       sizeof(driver));
            Complete(client, 0, 0);
        } else {
            Complete(client, -1, ENODATA);
        }
        g_object_unref(pData);
        return TRUE;
    }
    case USBDEVFS_IOCTL: {
        UMockdevIoctlData* pData = ResolveArg(client, sizeof(struct usbdevfs_ioctl));
        if (!pData) {
            Complete(client, -1, EFAULT);
            return TRUE;
        }
        struct usbdevfs_ioctl command;
        std::memcpy(&command, pData->data, sizeof(command));
        g_object_unref(pData);
        std::lock_guard<std::mutex> lock(dev.mutex);
        // Detaching works only while a driver is bound and is counted; attaching rebinds without
        // counting; other wrapped ioctls give ENOTTY.
        if (command.ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
            if (!dev.bDriverActive) {
                Complete(client, -1, ENODATA);
                return TRUE;
            }
            dev.bDriverActive = false;
            ++dev.counters.iDetaches;
            Complete(client, 0, 0);
        } else if (command.ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
            dev.bDriverActive = true;
            Complete(client, 0, 0);
        } else {
            Complete(client, -1, ENOTTY);
        }
        return TRUE;
    }
    case USBDEVFS_CLAIMINTERFACE: {
        std::lock_guard<std::mutex> lock(dev.mutex);
        // Claiming fails with EBUSY while a kernel driver is bound, so a host must detach it
        // first.
        if (dev.desc.bClaimFails || dev.bDriverActive) {
            Complete(client, -1, EBUSY);
        } else {
            ++dev.counters.iClaims;
            Complete(client, 0, 0);
        }
        return TRUE;
    }
    case USBDEVFS_RELEASEINTERFACE: {
        std::lock_guard<std::mutex> lock(dev.mutex);
        // Every release succeeds and is counted, whether or not the interface was claimed.
        ++dev.counters.iReleases;
        Complete(client, 0, 0);
        return TRUE;
    }
    case USBDEVFS_SUBMITURB:
        HandleSubmit(dev, client);
        return TRUE;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        HandleReap(dev, client);
        return TRUE;
    case USBDEVFS_DISCARDURB:
        HandleDiscard(dev, client);
        return TRUE;
    default:
        Complete(client, -1, ENOTTY);
        return TRUE;
    }
}

// The caller holds dev.mutex. Frees every queued URB of this client, ready or not.
void DropClient(stDevice& dev, UMockdevIoctlClient* client) {
    for (auto it = dev.urbs.begin(); it != dev.urbs.end();) {
        if (it->pClient == client) {
            g_object_unref(it->pUrb);
            it = dev.urbs.erase(it);
        } else {
            ++it;
        }
    }
}

// Counts each open of the device node.
void OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    stDevice& dev = Published(user);
    std::lock_guard<std::mutex> lock(dev.mutex);
    ++dev.counters.iOpens;
    // URBs left behind by an earlier client at the same address are not this client's.
    DropClient(dev, client);
}

} // namespace

// Owns the testbed and all devices. Devices are never erased, so a device number stays valid until
// destruction.
struct Testbed::Impl {
    UMockdevTestbed* pTestbed = nullptr;
    std::vector<std::unique_ptr<stDevice>> devices;

    // at() throws std::out_of_range for an unknown device number.
    stDevice& Device(int i) const { return *devices.at(static_cast<size_t>(i)); }
};

Testbed::Testbed() : m_pImpl(new Impl) {
    m_pImpl->pTestbed = umockdev_testbed_new();
}

// Order matters: the handlers are detached first so that no new ioctl arrives, then the testbed
// goes, then the queued URB references and the handlers are released.
Testbed::~Testbed() {
    for (auto& pDev : m_pImpl->devices)
        umockdev_testbed_detach_ioctl(m_pImpl->pTestbed, pDev->strDevNode.c_str(), nullptr);
    g_object_unref(m_pImpl->pTestbed);
    for (auto& pDev : m_pImpl->devices) {
        {
            // umockdev's thread may still be finishing a reap for a client that just went
            std::lock_guard<std::mutex> lock(pDev->mutex);
            for (stUrb& pending : pDev->urbs)
                g_object_unref(pending.pUrb);
            pDev->urbs.clear();
        }
        if (pDev->pHandler)
            g_object_unref(pDev->pHandler);
    }
}

// Device n gets node /dev/bus/usb/001/(n+2) and sysfs path 1-(n+1): the second device (n=1) is
// 001/003, with DEVNUM=003, devnum=3 and path 1-2.
int Testbed::AddDevice(const stDeviceDesc& desc) {
    auto pDev = std::make_unique<stDevice>();
    const int iNumber = static_cast<int>(m_pImpl->devices.size());
    const int iDevNum = 2 + iNumber;
    char szNode[64];
    std::snprintf(szNode, sizeof(szNode), "/dev/bus/usb/001/%03d", iDevNum);
    pDev->iNumber = iNumber;
    pDev->desc = desc;
    pDev->strSysPath = "/sys/devices/usb1/1-" + std::to_string(iNumber + 1);
    pDev->strDevNode = szNode;
    // Starting state of the kernel driver; later it is changed only by the wrapped connect and
    // disconnect ioctls.
    pDev->bDriverActive = desc.bKernelDriver;

    // A umockdev record: P is the sysfs path, N the node without "/dev/", E the udev properties, A
    // attributes ending in an escaped newline as sysfs files do, and H the binary descriptors.
    const std::string strDesc = "P: /devices/usb1/1-" + std::to_string(iNumber + 1) +
                                "\n"
                                "N: " +
                                pDev->strDevNode.substr(5) +
                                "\n"
                                "E: SUBSYSTEM=usb\n"
                                "E: DEVTYPE=usb_device\n"
                                "E: DEVNAME=" +
                                pDev->strDevNode + "\nE: BUSNUM=001\nE: DEVNUM=" +
                                pDev->strDevNode.substr(pDev->strDevNode.size() - 3) +
                                "\n"
                                "A: busnum=1\\n\n"
                                "A: devnum=" +
                                std::to_string(iDevNum) +
                                "\\n\n"
                                "A: bConfigurationValue=1\\n\n"
                                "A: speed=480\\n\n"
                                "H: descriptors=" +
                                Hex(DeviceDescriptors(desc)) + "\n";
    GError* pError = nullptr;
    if (!umockdev_testbed_add_from_string(m_pImpl->pTestbed, strDesc.c_str(), &pError)) {
        std::fprintf(stderr, "usbemu: cannot add device: %s\n",
                     pError ? pError->message : "unknown");
        if (pError)
            g_error_free(pError);
        // A device that cannot be created ends the whole test process.
        std::abort();
    }
    // Publishes the finished fields before the pointer reaches umockdev's thread through the
    // signals.
    s_iDevicesPublished.fetch_add(1, std::memory_order_release);
    pDev->pHandler = umockdev_ioctl_base_new();
    // The raw pointer stays valid because devices owns the stDevice until the destructor, which
    // detaches the handlers first.
    g_signal_connect(pDev->pHandler, "handle-ioctl", G_CALLBACK(OnIoctl), pDev.get());
    g_signal_connect(pDev->pHandler, "client-connected", G_CALLBACK(OnConnected), pDev.get());
    if (!umockdev_testbed_attach_ioctl(m_pImpl->pTestbed, pDev->strDevNode.c_str(), pDev->pHandler,
                                       &pError)) {
        std::fprintf(stderr, "usbemu: cannot attach ioctl handler: %s\n",
                     pError ? pError->message : "unknown");
        if (pError)
            g_error_free(pError);
        std::abort();
    }
    m_pImpl->devices.push_back(std::move(pDev));
    return iNumber;
}

void Testbed::RemoveDevice(int iDevice) {
    stDevice& dev = m_pImpl->Device(iDevice);
    // A second unplug does nothing.
    if (dev.bRemoved)
        return;
    {
        std::lock_guard<std::mutex> lock(dev.mutex);
        dev.bRemoved = true;
        // Requests in flight end as the kernel ends them when a device goes away.
        for (stUrb& pending : dev.urbs) {
            if (!pending.bReady) {
                pending.bReady = true;
                pending.iStatus = -ESHUTDOWN;
                pending.iActual = 0;
            }
        }
    }
    // The handler stays attached: a handle that is still open gets ENODEV, as from a real
    // unplugged device, instead of a connection that never answers.
    umockdev_testbed_remove_device(m_pImpl->pTestbed, dev.strSysPath.c_str());
}

// The setters lock because the handler thread reads these fields.
void Testbed::SetStatusReply(int iDevice, const std::vector<uint8_t>& reply) {
    stDevice& dev = m_pImpl->Device(iDevice);
    std::lock_guard<std::mutex> lock(dev.mutex);
    dev.statusReply = reply;
}

void Testbed::SetReplyMode(int iDevice, enReplyMode mode) {
    stDevice& dev = m_pImpl->Device(iDevice);
    std::lock_guard<std::mutex> lock(dev.mutex);
    dev.mode = mode;
}

void Testbed::SetCancelReply(int iDevice, const std::vector<uint8_t>& reply) {
    stDevice& dev = m_pImpl->Device(iDevice);
    std::lock_guard<std::mutex> lock(dev.mutex);
    dev.cancelReply = reply;
}

// Returns a copy taken under the lock.
stCounters Testbed::Counters(int iDevice) const {
    stDevice& dev = m_pImpl->Device(iDevice);
    std::lock_guard<std::mutex> lock(dev.mutex);
    return dev.counters;
}

bool Testbed::KernelDriverActive(int iDevice) const {
    stDevice& dev = m_pImpl->Device(iDevice);
    std::lock_guard<std::mutex> lock(dev.mutex);
    return dev.bDriverActive;
}

std::vector<stSetup> Testbed::Requests(int iDevice) const {
    stDevice& dev = m_pImpl->Device(iDevice);
    std::lock_guard<std::mutex> lock(dev.mutex);
    return dev.requests;
}

// Leaves reply settings, modes and driver state as they are.
void Testbed::ResetCounters() {
    for (auto& pDev : m_pImpl->devices) {
        std::lock_guard<std::mutex> lock(pDev->mutex);
        pDev->counters = stCounters();
        pDev->requests.clear();
    }
}

std::string Testbed::DevNode(int iDevice) const {
    return m_pImpl->Device(iDevice).strDevNode;
}

// Counts the process's fd symlinks whose targets start with the testbed root's dev/bus/usb/.
// Returns -1 when the fd directory cannot be opened, e.g. for a process that has exited.
int Testbed::OpenHandles(long iPid) const {
    gchar* pszRoot = umockdev_testbed_get_root_dir(m_pImpl->pTestbed);
    const std::string strPrefix = std::string(pszRoot) + "/dev/bus/usb/";
    g_free(pszRoot);
    const std::string strDir =
        iPid > 0 ? "/proc/" + std::to_string(iPid) + "/fd" : std::string("/proc/self/fd");
    int iCount = 0;
    DIR* pDir = opendir(strDir.c_str());
    if (!pDir)
        return -1;
    while (struct dirent* pEntry = readdir(pDir)) {
        // Skips . and ..
        if (pEntry->d_name[0] == '.')
            continue;
        char szTarget[4096];
        const std::string strLink = strDir + "/" + pEntry->d_name;
        // readlink adds no terminator, so one byte is kept free for it.
        const ssize_t iLen = readlink(strLink.c_str(), szTarget, sizeof(szTarget) - 1);
        if (iLen <= 0)
            continue;
        szTarget[iLen] = 0;
        if (std::strncmp(szTarget, strPrefix.c_str(), strPrefix.size()) == 0)
            ++iCount;
    }
    closedir(pDir);
    return iCount;
}

// Only the vendor and product differ from the defaults.
stDeviceDesc RootHub() {
    stDeviceDesc hub;
    hub.iVid = 0x1d6b;
    hub.iPid = 0x0002;
    return hub;
}

// Matches the library name anywhere in the list, with or without a path.
bool IsPreloaded() {
    const char* pszPreload = std::getenv("LD_PRELOAD");
    return pszPreload && std::strstr(pszPreload, "libumockdev-preload") != nullptr;
}

// Prepends the library to any existing LD_PRELOAD and replaces this process with the same binary
// and argv through /proc/self/exe. execv returns only on failure. The new process finds the
// library and returns true at once, so it does not loop.
bool EnsurePreloaded(char** argv) {
    if (IsPreloaded())
        return true;
    std::string strPreload = "libumockdev-preload.so.0";
    const char* pszOld = std::getenv("LD_PRELOAD");
    if (pszOld && *pszOld)
        strPreload += std::string(":") + pszOld;
    setenv("LD_PRELOAD", strPreload.c_str(), 1);
    execv("/proc/self/exe", argv);
    std::perror("usbemu: re-executing with the umockdev preload library failed");
    return false;
}

} // namespace UsbEmu
