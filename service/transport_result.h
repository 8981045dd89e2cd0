// Outcome of one request over a transport. The values are the transports' own; a libusb failure
// is mapped into the Libusb* values, so that no libusb code can pass for one of the transport's
// own results (a control transfer's LIBUSB_ERROR_NOT_FOUND is not "printer not found").
#pragma once

enum class enTransportResult : int {
    Ok,
    BadPort,      // the port names no supported model, or no address that resolves
    DecodeFailed, // the reply came but could not be decoded (the worker's decode step)
    Exception,    // an exception ended the request
    // USB.
    UsbInitFailed,      // no libusb context
    UsbListFailed,      // no device list
    UsbNoDevice,        // empty bus, unreadable descriptor, or the last candidate unreadable
    UsbPrinterNotFound, // no device of the model with the queue's serial number
    UsbClaimFailed,     // interface 0 could not be claimed
    // A control transfer failed with libusb's code of the same name.
    LibusbIo,
    LibusbInvalidParam,
    LibusbAccess,
    LibusbNoDevice,
    LibusbNotFound,
    LibusbBusy,
    LibusbTimeout,
    LibusbOverflow,
    LibusbPipe,
    LibusbInterrupted,
    LibusbNoMem,
    LibusbNotSupported,
    LibusbOther,
    // UDP.
    UdpNoSocket,   // no socket
    UdpSendFailed, // the request did not go out whole
    UdpNoTimeout,  // the receive time-out could not be set
    UdpNoReply,    // nothing, too little, or a reply that fails the frame check
};

// The number a result is logged with ("ret = %d"): libusb's own code for a libusb failure, the
// transport's negative code otherwise (-1 bad port or failed decode, -2 to -6 in the order of the
// steps, -99 exception), 0 for success.
int TransportResultNumber(enTransportResult enResult);
