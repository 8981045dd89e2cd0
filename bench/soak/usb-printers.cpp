// USB printers of the soak, emulated with umockdev: N printers (serials SK01, SK02, ...) on one
// testbed, held until standard input ends or SIGTERM/SIGINT. Programs started with
// LD_PRELOAD=libumockdev-preload.so.0 and the printed UMOCKDEV_DIR see them and are answered by
// this process. Even-numbered printers are KP4410s answering status frames; odd-numbered ones
// are KP5510 Pros answering standard status records (their queues use a PPD whose model the
// service asks with the older request).
//
//   quorin-soak-usb-printers [N]
// Commands on standard input, one per line, "DEV COMMAND" with DEV 0..N-1:
//   status N | activity N|none | error CODE|none | warning CODE|none | toner N
//   silent | answer          (requests time out / are answered again)
// Prints, each line prefixed with the milliseconds since start: "dir DIR" (the testbed), then
// "cancel DEV TOTAL EXACT" each time the cancel requests a printer received change (TOTAL: class
// requests 0xA1/0x34; EXACT: those with value 0, index 0 and length 1017), "requests DEV N"
// every 10 s, and "ok ..." or "error ..." for every command.
#include "usbemu.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>
#include <poll.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t s_bQuit = 0;
void OnSignal(int) {
    s_bQuit = 1;
}

const auto s_tStart = std::chrono::steady_clock::now();

long Millis() {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - s_tStart)
                                 .count());
}

void Emit(const std::string& line) {
    std::printf("%ld %s\n", Millis(), line.c_str());
    std::fflush(stdout);
}

// What one printer reports; its reply is built again after every change.
struct stPrinter {
    int iDevice = 0;
    bool bFrame = true;
    std::string strSerial;
    int iStatus = 1;    // frame item 6 / standard status code
    int iActivity = -1; // frame item 7; -1: left out
    int iError = -1;    // frame item 9 / standard error list; -1: none
    int iWarning = -1;  // frame item 12 / standard warning list
    int iToner = 80;    // frame item 29 (percent) / standard supply 0x1000 (hundredths)
    int iSeenCancels = 0;
    int iSeenExact = 0;
};

std::vector<uint8_t> Reply(const stPrinter& p) {
    if (!p.bFrame) {
        std::vector<uint16_t> errors, warnings;
        if (p.iError >= 0)
            errors.push_back(static_cast<uint16_t>(p.iError));
        if (p.iWarning >= 0)
            warnings.push_back(static_cast<uint16_t>(p.iWarning));
        return UsbEmu::StandardRecord(p.strSerial, static_cast<uint8_t>(p.iStatus), errors,
                                      warnings, static_cast<uint16_t>(p.iToner * 100));
    }
    std::vector<UsbEmu::stZrItem> items;
    items.push_back({6, {static_cast<uint8_t>(p.iStatus)}});
    if (p.iActivity >= 0)
        items.push_back({7, {static_cast<uint8_t>(p.iActivity)}});
    if (p.iError >= 0)
        items.push_back({9, {static_cast<uint8_t>(p.iError >> 8), static_cast<uint8_t>(p.iError)}});
    if (p.iWarning >= 0)
        items.push_back(
            {12, {static_cast<uint8_t>(p.iWarning >> 8), static_cast<uint8_t>(p.iWarning)}});
    items.push_back({29, {0, 0, static_cast<uint8_t>(p.iToner)}});
    return UsbEmu::DudFrame(0, UsbEmu::ZrItems(items));
}

// A number in decimal or 0x-hexadecimal, or "none" (-1). False when it is neither.
bool ParseValue(const std::string& text, int& iValue) {
    if (text == "none") {
        iValue = -1;
        return true;
    }
    char* pEnd = nullptr;
    const long iParsed = std::strtol(text.c_str(), &pEnd, 0);
    if (text.empty() || *pEnd != 0 || iParsed < 0 || iParsed > 0xffff)
        return false;
    iValue = static_cast<int>(iParsed);
    return true;
}

void Command(UsbEmu::Testbed& bed, std::vector<stPrinter>& printers, const std::string& line) {
    std::istringstream in(line);
    int iDevice = -1;
    std::string strWhat, strArg;
    in >> iDevice >> strWhat >> strArg;
    if (iDevice < 0 || iDevice >= static_cast<int>(printers.size())) {
        Emit("error no printer: " + line);
        return;
    }
    stPrinter& p = printers[static_cast<size_t>(iDevice)];
    int iValue = 0;
    if (strWhat == "silent") {
        bed.SetReplyMode(p.iDevice, UsbEmu::enReplyMode::Timeout);
    } else if (strWhat == "answer") {
        bed.SetReplyMode(p.iDevice, UsbEmu::enReplyMode::Normal);
    } else if (!ParseValue(strArg, iValue)) {
        Emit("error bad value: " + line);
        return;
    } else if (strWhat == "status" && iValue >= 0 && iValue <= 0xff) {
        p.iStatus = iValue;
    } else if (strWhat == "activity" && iValue <= 0xff) {
        p.iActivity = iValue;
    } else if (strWhat == "error") {
        p.iError = iValue;
    } else if (strWhat == "warning") {
        p.iWarning = iValue;
    } else if (strWhat == "toner" && iValue >= 0 && iValue <= 100) {
        p.iToner = iValue;
    } else {
        Emit("error unknown command: " + line);
        return;
    }
    bed.SetStatusReply(p.iDevice, Reply(p));
    Emit("ok " + line);
}

int ExactCancels(const UsbEmu::Testbed& bed, int iDevice) {
    int iCount = 0;
    for (const UsbEmu::stSetup& setup : bed.Requests(iDevice)) {
        if (setup.bmRequestType == 0xA1 && setup.bRequest == 0x34 && setup.wValue == 0 &&
            setup.wIndex == 0 && setup.wLength == 1017)
            ++iCount;
    }
    return iCount;
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);
    const int iCount = argc > 1 ? std::atoi(argv[1]) : 4;
    if (iCount < 1 || iCount > 99) {
        std::fprintf(stderr, "usage: quorin-soak-usb-printers [N]   (1 <= N <= 99)\n");
        return 2;
    }

    UsbEmu::Testbed bed;
    std::vector<stPrinter> printers;
    for (int i = 0; i < iCount; ++i) {
        stPrinter p;
        p.bFrame = i % 2 == 0;
        char szSerial[8];
        std::snprintf(szSerial, sizeof(szSerial), "SK%02d", i + 1);
        p.strSerial = szSerial;
        UsbEmu::stDeviceDesc desc;
        desc.iPid = p.bFrame ? 0x30a2 : 0x30a1;
        desc.strSerial = p.strSerial;
        p.iDevice = bed.AddDevice(desc);
        bed.SetStatusReply(p.iDevice, Reply(p));
        printers.push_back(p);
    }
    bed.AddDevice(UsbEmu::RootHub());

    const char* pszDir = std::getenv("UMOCKDEV_DIR");
    if (!pszDir) {
        std::fprintf(stderr, "quorin-soak-usb-printers: no testbed directory\n");
        return 1;
    }
    Emit(std::string("dir ") + pszDir);

    std::string strPending;
    bool bInput = true;
    long iNextRequests = 10000;
    while (!s_bQuit) {
        if (bInput) {
            struct pollfd pfd = {STDIN_FILENO, POLLIN, 0};
            if (poll(&pfd, 1, 100) > 0) {
                char buf[512];
                const ssize_t iRead = read(STDIN_FILENO, buf, sizeof(buf));
                if (iRead <= 0) {
                    bInput = false; // the end of the commands ends the printers
                    s_bQuit = 1;
                } else {
                    strPending.append(buf, static_cast<size_t>(iRead));
                    size_t iEol;
                    while ((iEol = strPending.find('\n')) != std::string::npos) {
                        const std::string line = strPending.substr(0, iEol);
                        strPending.erase(0, iEol + 1);
                        if (!line.empty())
                            Command(bed, printers, line);
                    }
                }
            }
        } else {
            usleep(100000);
        }
        for (stPrinter& p : printers) {
            const int iCancels = bed.Counters(p.iDevice).iCancels;
            if (iCancels == p.iSeenCancels)
                continue;
            p.iSeenCancels = iCancels;
            p.iSeenExact = ExactCancels(bed, p.iDevice);
            Emit("cancel " + std::to_string(&p - printers.data()) + " " + std::to_string(iCancels) +
                 " " + std::to_string(p.iSeenExact));
        }
        if (Millis() >= iNextRequests) {
            iNextRequests += 10000;
            for (size_t i = 0; i < printers.size(); ++i)
                Emit("requests " + std::to_string(i) + " " +
                     std::to_string(bed.Counters(printers[i].iDevice).iStatusRequests));
        }
    }
    return 0;
}
