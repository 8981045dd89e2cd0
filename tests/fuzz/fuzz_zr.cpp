// Fuzz entry: the ZR item list in one program's variant (QUORIN_FUZZ_ZR_TOOL 1 tool, 0 service),
// decoded and converted.
#include "utilprinterstatus.h"

#include <cstddef>
#include <cstdint>

#ifndef QUORIN_FUZZ_ZR_TOOL
#error "QUORIN_FUZZ_ZR_TOOL must be 0 or 1"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UtilPrinterStatus decoder(QUORIN_FUZZ_ZR_TOOL ? enZRVariant::Tool : enZRVariant::Service);
    if (decoder.parseRecvBuf_ZR(data, size)) {
        stPrinterState state;
        decoder.ToPrinterStateZR(state);
    }
    return 0;
}
