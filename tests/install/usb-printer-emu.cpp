// One emulated USB KP4410 printer (serial "AB12") for a process started elsewhere: holds a
// umockdev testbed until SIGTERM or SIGINT. Programs started with LD_PRELOAD=
// libumockdev-preload.so.0 and the printed UMOCKDEV_DIR see the device and are answered here.
//
//   usb-printer-emu
// Prints, one per line: "dir DIR" (the testbed; made below $TMPDIR), "status HEX" (what the
// service writes to the queue's status file for the printer's reply), then "requests N" each
// time the number of status requests the printer received changes.
#include "usbemu.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {
volatile std::sig_atomic_t s_bQuit = 0;
void OnSignal(int) {
    s_bQuit = 1;
}
} // namespace

int main() {
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);

    UsbEmu::Testbed bed;
    UsbEmu::stDeviceDesc printer;
    printer.strSerial = "AB12";
    const int iPrinter = bed.AddDevice(printer);
    const std::vector<uint8_t> ready =
        UsbEmu::DudFrame(0, UsbEmu::ZrItems({{6, {0x01}}, {7, {0x01}}}));
    bed.SetStatusReply(iPrinter, ready);

    const char* pszDir = std::getenv("UMOCKDEV_DIR");
    if (!pszDir) {
        std::fprintf(stderr, "usb-printer-emu: no testbed directory\n");
        return 1;
    }
    std::printf("dir %s\nstatus ", pszDir);
    for (int i = 0; i < 7; ++i)
        std::printf("00");
    for (uint8_t b : ready)
        std::printf("%02x", static_cast<unsigned>(b));
    std::printf("\n");
    std::fflush(stdout);

    int iSeen = -1;
    while (!s_bQuit) {
        const int iRequests = bed.Counters(iPrinter).iStatusRequests;
        if (iRequests != iSeen) {
            iSeen = iRequests;
            std::printf("requests %d\n", iRequests);
            std::fflush(stdout);
        }
        usleep(200000);
    }
    return 0;
}
