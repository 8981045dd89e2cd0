// Network transport: one UDP datagram to port 9300 of the printer and one datagram back.
#pragma once

#include "transport_result.h"

#include <QString>

#include <vector>

namespace UdpTransport {

// The ZR-family status query. reply receives the frame behind the status file's lead of zero
// bytes; a frame that fails its check is no reply.
enTransportResult RequestStatusZR(const QString& strPort, std::vector<unsigned char>& reply);

// The standard status query. reply receives the datagram as it came (its own 7-byte header
// stands where USB replies get the lead of zero bytes).
enTransportResult RequestStatus(const QString& strPort, std::vector<unsigned char>& reply);

// The cancel datagram; nothing is waited for.
enTransportResult CancelJob(const QString& strPort);

} // namespace UdpTransport
