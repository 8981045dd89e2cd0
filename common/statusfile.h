// The status file "cfg/<queue>.dat": the printer's last raw reply behind a lead of 7 bytes (zero
// for a USB reply; a network reply's own 7-byte datagram header).
#pragma once

// Bytes in front of the reply in a status file and in the buffers that hold a reply.
constexpr int c_iStatusLeadBytes = 7;
// Largest reply kept behind the lead.
constexpr int c_iStatusMaxReply = 2048;
// Largest status file.
constexpr int c_iStatusFileMax = c_iStatusLeadBytes + c_iStatusMaxReply;
