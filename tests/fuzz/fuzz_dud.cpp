// Fuzz entry: the DUD reply checker. The first input byte steers the harness, the rest is the
// reply:
//   bit 0  write the request's serial number into the reply and sign it with a correct CRC, so
//          the later checks are reached;
//   bits 1-2  received length handed to the checker: 0 the reply size, 1 one less, 2 one more
//          (beyond the buffer), 3 zero.
#include "dud.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t control = data[0];
    const uint8_t* reply = data + 1;
    const size_t n = size - 1;

    DUD::CCmd cmd(512);
    if (!cmd.GenerateCmd(0x01, 0x00, 0x05, 0x01)) {
        return 0;
    }
    static const unsigned char query[] = {0x05, 0x00, 0x06, 0x00, 0x07, 0x00,
                                          0x09, 0x00, 0x0C, 0x00, 0x1D};
    cmd.SetCmdData(query, sizeof(query));
    cmd.SetCmdLength();
    cmd.SetCmdCRC();

    DUD::CParse parse(cmd, n);
    unsigned char* buf = parse.Buffer();
    if (buf != nullptr) {
        std::memcpy(buf, reply, n);
        if ((control & 1) && n >= 12) {
            std::memcpy(buf + 8, cmd.SerialNumber(), 4);
            DUD::GetCRC(buf + 8, std::min<size_t>(n, 255) - 8, buf + 4);
        }
    }
    quint64 received = n;
    switch ((control >> 1) & 3) {
    case 1:
        received = n > 0 ? n - 1 : 0;
        break;
    case 2:
        received = n + 1;
        break;
    case 3:
        received = 0;
        break;
    default:
        break;
    }
    parse.CheckResult(received);
    return 0;
}
