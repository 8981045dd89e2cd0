/*
 * Compares two samples' counters and supply serial, but not tTime, to tell whether a new reading
 * changed anything.
 */
#include "historyrecords.h"

bool SameCounters(const stHistorySample& a, const stHistorySample& b) {
    return a.dwToner == b.dwToner && a.dwWasteToner == b.dwWasteToner &&
           a.dwOPCRotation == b.dwOPCRotation && a.dwPages == b.dwPages &&
           a.dwPrints == b.dwPrints && a.strSupplySerial == b.strSupplySerial;
}
