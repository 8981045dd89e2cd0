// Prints the time per decode (parse and conversion into stPrinterState) of each reply kind,
// and per DUD reply check.
//   bench_decode [iterations]
#include "dud.h"
#include "replybuilder.h"
#include "utilprinterstatus.h"

#include <QByteArray>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

using TestReply::Bytes;
using TestReply::Hex;

// Every measured call adds its result here, so the decode work stays observed and cannot be
// dropped.
volatile int s_iSink = 0;

// Runs iterations/10+1 untimed calls first (20001 for the default 200000), then times `iterations`
// calls and prints the mean. Whatever the lambda builds on each call is counted in that mean.
void Measure(const char* label, long iterations, const std::function<int()>& once) {
    for (long i = 0; i < iterations / 10 + 1; ++i) {
        s_iSink += once(); // warm up
    }
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < iterations; ++i) {
        s_iSink += once();
    }
    const double ns =
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-34s %10.1f ns per decode (%ld runs)\n", label, ns / iterations, iterations);
}

} // namespace

int main(int argc, char** argv) {
    // A non-numeric argument parses as 0 and ends with the usage message.
    const long iterations = argc > 1 ? std::atol(argv[1]) : 200000;
    if (iterations <= 0) {
        std::fprintf(stderr, "usage: %s [iterations]\n", argv[0]);
        return 2;
    }

    // Standard record: the 48-byte example, and a full one with every supply item.
    const Bytes standard = Hex(TestReply::c_szWorkedStandard);
    Bytes full =
        Hex("000000000000000100000000000B51756F72696E20496E632E000A4B50353531302050726F000831"
            "3233343536373800000305312E322E3300021203110E01110D00000000000A000008434152543030"
            "30310001040000000010000213881001020010100202010010030400000100100404000002001100"
            "0200051101040001000011020400020000");
    // ZR list: the 55-byte example plus a toner item (a 54-byte frame behind 7 bytes).
    Bytes zr = Hex("00000000000000");
    const Bytes header = Hex("564D5458 00000000 00000000 00000000 0024 50A1010100050156 0001 00");
    zr.insert(zr.end(), header.begin(), header.end());
    const Bytes items = Hex("05"
                            "00060101"
                            "00070102"
                            "000902110D"
                            "000C020000"
                            "001D03000037");
    zr.insert(zr.end(), items.begin(), items.end());

    // A fresh decoder and state are built on every call, so construction is part of each figure.
    // If parsing fails, the state keeps its default status, and that status is still returned.
    Measure("standard record (48 bytes)", iterations, [&] {
        UtilPrinterStatus d(enZRVariant::Service);
        stPrinterState s;
        if (d.parseRecvBuf(standard.data(), standard.size()))
            d.ToPrinterState(s);
        return s.enCurrentStatus;
    });
    Measure("standard record, all supplies", iterations, [&] {
        UtilPrinterStatus d(enZRVariant::Service);
        stPrinterState s;
        if (d.parseRecvBuf(full.data(), full.size()))
            d.ToPrinterState(s);
        return s.enCurrentStatus;
    });
    // The same ZR bytes are decoded once with each variant.
    for (enZRVariant v : {enZRVariant::Service, enZRVariant::Tool}) {
        Measure(v == enZRVariant::Service ? "ZR list, service variant" : "ZR list, tool variant",
                iterations, [&] {
                    UtilPrinterStatus d(v);
                    stPrinterState s;
                    if (d.parseRecvBuf_ZR(zr.data(), zr.size()))
                        d.ToPrinterStateZR(s);
                    return s.enCurrentStatus;
                });
    }

    DUD::CCmd cmd(512);
    cmd.GenerateCmd(0x01, 0x00, 0x05, 0x01);
    // The reply is the ZR frame without its 7 leading bytes. The command's 4-byte serial number is
    // copied in at offset 8 before signing, so the reply is checked against this command.
    Bytes reply(zr.begin() + 7, zr.end());
    std::copy(cmd.SerialNumber(), cmd.SerialNumber() + 4, reply.begin() + 8);
    TestReply::Sign(reply);
    // Each run copies the reply into a new parser's buffer and counts 1 when the check passes.
    Measure("DUD reply check (54 bytes)", iterations, [&] {
        DUD::CParse parse(cmd, reply.size());
        std::copy(reply.begin(), reply.end(), parse.Buffer());
        return parse.CheckResult(reply.size()) ? 1 : 0;
    });
    return 0;
}
