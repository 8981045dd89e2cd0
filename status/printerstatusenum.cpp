/*
 * Maps a printer's raw numbers to the system's codes with fixed lookup tables. A standard status
 * byte indexes one table directly. A ZR status value is shifted down by its first value and
 * indexes one of two tables, chosen by the decoding program. A 16-bit condition code is found by a
 * binary search over sorted, inclusive ranges. Any number outside a table gives
 * PRINTER_STATUS_UNKNOWN or condition 0. The functions share no state and can be called in any
 * order.
 */
#include "printerstatusenum.h"

#include <algorithm>
#include <iterator>

namespace {

// Raw status byte of a standard record, 0 to 19.
const int s_iStatusTable[20] = {
    PRINTER_STATUS_READY,         PRINTER_STATUS_INITIALIZE, PRINTER_STATUS_BUSY,
    PRINTER_STATUS_CANCELING_JOB,
    PRINTER_STATUS_UNKNOWN, // 4 to 15
    PRINTER_STATUS_UNKNOWN,       PRINTER_STATUS_UNKNOWN,    PRINTER_STATUS_UNKNOWN,
    PRINTER_STATUS_UNKNOWN,       PRINTER_STATUS_UNKNOWN,    PRINTER_STATUS_UNKNOWN,
    PRINTER_STATUS_UNKNOWN,       PRINTER_STATUS_UNKNOWN,    PRINTER_STATUS_UNKNOWN,
    PRINTER_STATUS_UNKNOWN,       PRINTER_STATUS_UNKNOWN,    PRINTER_STATUS_PRINTING,
    PRINTER_STATUS_SCANNING,      PRINTER_STATUS_COPYING,    PRINTER_STATUS_REPORTING,
};

// Service decoder's status values 1 to 4.
const int s_iStatusTableZRService[4] = {
    PRINTER_STATUS_READY,
    PRINTER_STATUS_INITIALIZE,
    PRINTER_STATUS_BUSY,
    PRINTER_STATUS_NO_TEXT,
};

// Tool decoder's status values 2 to 18: the decoder gives status codes already, of which this
// table lets 2 to 6 and 8 to 10 pass.
const int s_iStatusTableZRTool[17] = {
    PRINTER_STATUS_OFFLINE,       // 2
    PRINTER_STATUS_READY,         // 3
    PRINTER_STATUS_INITIALIZE,    // 4
    PRINTER_STATUS_BUSY,          // 5
    PRINTER_STATUS_CANCELING_JOB, // 6
    PRINTER_STATUS_UNKNOWN,       // 7
    PRINTER_STATUS_PRINTING,      // 8
    PRINTER_STATUS_SCANNING,      // 9
    PRINTER_STATUS_COPYING,       // 10
    PRINTER_STATUS_UNKNOWN,       // 11 to 17
    PRINTER_STATUS_UNKNOWN,       PRINTER_STATUS_UNKNOWN, PRINTER_STATUS_UNKNOWN,
    PRINTER_STATUS_UNKNOWN,       PRINTER_STATUS_UNKNOWN, PRINTER_STATUS_UNKNOWN,
    PRINTER_STATUS_REPORTING, // 18
};

// One row of the condition table: every code from dwFirst to dwLast, both included, maps to
// enError, an enErrorStatus value below c_iErrorStatusCount. The binary search in
// GetErrorStatusEnum works only while rows stay sorted and never overlap.
struct stCodeRange {
    unsigned long dwFirst;
    unsigned long dwLast;
    int enError;
};

// Raw condition codes, sorted by first code; ranges include both ends and never overlap.
const stCodeRange s_stCodeTable[] = {
    {0x0100, 0x0101, 4},  {0x0110, 0x0110, 38}, {0x0200, 0x0200, 4},  {0x0202, 0x0202, 4},
    {0x1106, 0x1106, 6},  {0x1108, 0x1108, 4},  {0x1109, 0x110C, 10}, {0x110D, 0x110D, 11},
    {0x110E, 0x110E, 12}, {0x110F, 0x110F, 13}, {0x1110, 0x1110, 17}, {0x1111, 0x1111, 19},
    {0x1112, 0x1114, 21}, {0x1115, 0x1115, 23}, {0x1121, 0x1121, 18}, {0x1122, 0x1122, 20},
    {0x1123, 0x1123, 12}, {0x1124, 0x1124, 20}, {0x1125, 0x1125, 19}, {0x1126, 0x1126, 22},
    {0x1127, 0x1127, 23}, {0x1128, 0x1129, 22}, {0x112F, 0x112F, 12}, {0x1130, 0x1130, 24},
    {0x1132, 0x1132, 29}, {0x1133, 0x1133, 33}, {0x1140, 0x1140, 25}, {0x11A0, 0x11A0, 30},
    {0x11A1, 0x11A1, 31}, {0x11A2, 0x11A2, 32}, {0x11B0, 0x11B8, 34}, {0x11C0, 0x11C6, 35},
    {0x11D0, 0x11D6, 36}, {0x11E0, 0x11E3, 37}, {0x11EA, 0x11EA, 14}, {0x11EE, 0x11EF, 12},
    {0x11F0, 0x11F0, 45}, {0x11F1, 0x11F1, 46}, {0x11F2, 0x11F2, 49}, {0x1200, 0x1200, 1},
    {0x1201, 0x1202, 4},  {0x1203, 0x1203, 2},  {0x1204, 0x1207, 4},  {0x1209, 0x120B, 4},
    {0x1211, 0x1211, 4},  {0x1212, 0x1212, 5},  {0x1213, 0x121F, 4},  {0x1302, 0x1302, 47},
    {0x1303, 0x1303, 48}, {0x2100, 0x2100, 26}, {0x2102, 0x2102, 27}, {0x2103, 0x2103, 28},
    {0x2200, 0x2200, 3},  {0x4100, 0x4100, 42}, {0x4200, 0x4201, 42}, {0x4210, 0x4210, 42},
    {0x4211, 0x4211, 39}, {0x4212, 0x4212, 42}, {0x4213, 0x4213, 40}, {0x4214, 0x4214, 41},
    {0x4F00, 0x4F00, 42}, {0x5000, 0x5000, 44}, {0xE100, 0xE100, 43},
};

} // namespace

// Indexes s_iStatusTable directly: raw 16 gives PRINTER_STATUS_PRINTING, and anything from 20 up
// gives PRINTER_STATUS_UNKNOWN, so the index never leaves the table.
int GetPrinterStatusEnum(unsigned long raw) {
    if (raw >= std::size(s_iStatusTable)) {
        return PRINTER_STATUS_UNKNOWN;
    }
    return s_iStatusTable[raw];
}

// Each variant's table starts at that variant's first value, so the value is shifted down before
// indexing: Service value 3 reads index 2 (PRINTER_STATUS_BUSY), and Tool value 18 reads index 16
// (PRINTER_STATUS_REPORTING).
int GetPrinterStatusEnum_ZR(enZRVariant variant, unsigned long value) {
    if (variant == enZRVariant::Service) {
        // The lower bound is tested first, so value - 1 is only computed for values of 1 and up.
        // Together the two tests admit only 1 to 4.
        if (value < 1 || value - 1 >= std::size(s_iStatusTableZRService)) {
            return PRINTER_STATUS_UNKNOWN;
        }
        return s_iStatusTableZRService[value - 1];
    }
    // Tool values below 2, or from 19 up, fall outside the 17 rows.
    if (value < 2 || value - 2 >= std::size(s_iStatusTableZRTool)) {
        return PRINTER_STATUS_UNKNOWN;
    }
    return s_iStatusTableZRTool[value - 2];
}

int GetErrorStatusEnum(unsigned long code) {
    // First range whose last code is not below the code.
    const stCodeRange* pEnd = std::end(s_stCodeTable);
    const stCodeRange* p =
        std::lower_bound(std::begin(s_stCodeTable), pEnd, code,
                         [](const stCodeRange& r, unsigned long c) { return r.dwLast < c; });
    // For 0x110A the search stops at {0x1109, 0x110C} and the result is 10. For 0x1107 it stops at
    // {0x1108, 0x1108}, whose first code is above it, so the result is 0. A code above every range
    // leaves p at pEnd and also gives 0.
    if (p == pEnd || code < p->dwFirst) {
        return 0;
    }
    return p->enError;
}

// Every raw value gives 0. The cast only keeps the unused parameter from drawing an
// unused-parameter warning.
int GetTonerTypeEnum(unsigned long raw) {
    (void)raw;
    return 0;
}
