// Fuzz entry: the standard status record, decoded and converted.
#include "utilprinterstatus.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    UtilPrinterStatus decoder(enZRVariant::Tool);
    if (decoder.parseRecvBuf(data, size)) {
        stPrinterState state;
        decoder.ToPrinterState(state);
    }
    return 0;
}
