// Emulated USB printers for tests: the project's real libusb code runs against devices that live
// in a umockdev testbed and are answered by an ioctl handler of ours.
//
// The test process must run with libumockdev-preload in LD_PRELOAD (UsbEmu::EnsurePreloaded
// re-executes the program with it). Only one UsbEmu may exist per process. Child processes that
// are started with the same environment (LD_PRELOAD and UMOCKDEV_DIR) see the same devices and are
// answered by the handler in this process.
//
// This header does not include umockdev, so it can be included in any order.
#pragma once

#include "replybuilder.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace UsbEmu {

// How a device answers its status requests (vendor 0xC1/0x01 and class 0xA1/0x33).
enum class enReplyMode {
    Normal,   // the configured reply bytes
    Zero,     // a successful transfer of 0 bytes
    Noise,    // 1024 bytes of fixed pseudo-random noise
    Stall,    // the request is stalled
    Timeout,  // the request never completes (the host gives up after its time-out)
    NoDevice, // the device vanishes during the request
};

struct stDeviceDesc {
    uint16_t iVid = 0x4b6a;
    uint16_t iPid = 0x30a2;
    std::string strSerial;
    bool bKernelDriver = false; // a kernel driver is bound to interface 0
    bool bSerialFails = false;  // reading the serial number string is stalled
    bool bClaimFails = false;   // claiming an interface fails with EBUSY
};

// One control request as the device saw it.
struct stSetup {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;
};

struct stCounters {
    int iOpens = 0;    // handles opened on the device node
    int iClaims = 0;   // successful interface claims
    int iReleases = 0; // interface releases
    int iDetaches = 0; // kernel driver detaches
    int iStatusRequests = 0;
    int iCancels = 0;
};

class Testbed {
public:
    Testbed();
    ~Testbed();
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    // Adds a device at the next bus position; returns its number (0, 1, ...).
    int AddDevice(const stDeviceDesc& desc);
    // Unplugs a device: it disappears from the bus.
    void RemoveDevice(int iDevice);

    void SetStatusReply(int iDevice, const std::vector<uint8_t>& reply);
    void SetReplyMode(int iDevice, enReplyMode mode);
    void SetCancelReply(int iDevice, const std::vector<uint8_t>& reply);

    stCounters Counters(int iDevice) const;
    bool KernelDriverActive(int iDevice) const;
    // Vendor and class requests the device received (descriptor requests left out), in order.
    std::vector<stSetup> Requests(int iDevice) const;
    // Clears counters and requests of every device.
    void ResetCounters();

    // Device node of a device (inside the testbed).
    std::string DevNode(int iDevice) const;
    // Number of handles that a process (0: this one) holds open on emulated device nodes.
    int OpenHandles(long iPid = 0) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

// True when this process runs with the umockdev preload library.
bool IsPreloaded();
// Re-executes the running program with the preload library added to LD_PRELOAD, unless it is
// there already. Returns only when it is there (or when the re-execution failed: then false).
bool EnsurePreloaded(char** argv);

// A root hub, as on every real bus: with it, a bus whose printers are gone is never empty.
stDeviceDesc RootHub();

// The reply builders of the tests (replybuilder.h), for the devices' replies.
using TestReply::DudFrame;
using TestReply::Noise;
using TestReply::StandardRecord;
using TestReply::stZrItem;
using TestReply::ZrItems;

} // namespace UsbEmu

// main() of a Qt Test program with emulated devices: the program re-executes itself with the
// preload library first. Used where QtTest is included.
#define USBEMU_QTEST_MAIN(TestObject)                                                              \
    int main(int argc, char** argv) {                                                              \
        if (!UsbEmu::EnsurePreloaded(argv))                                                        \
            return 1;                                                                              \
        QCoreApplication app(argc, argv);                                                          \
        TestObject test;                                                                           \
        return QTest::qExec(&test, argc, argv);                                                    \
    }
