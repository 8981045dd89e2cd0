// USB transport: finds a queue's printer on the bus by model ids and serial number and talks to
// it with one control transfer. Every request opens its own libusb context and gives back
// everything (interface, handle, device list, context) before it returns.
#pragma once

#include "transport_result.h"

#include <QString>

#include <vector>

namespace UsbTransport {

// The model ids of the port ("Maker/MODEL?serial=..."): the entry of the model table whose URI
// model, followed by '?', the port contains.
bool GetPrinterVidPid(const QString& strPort, int& iVid, int& iPid);

// One control transfer to the port's printer. transferred receives the bytes read into data.
enTransportResult GetUSBStatus(const QString& strPort, unsigned char requestType,
                               unsigned char request, unsigned short value, unsigned short index,
                               unsigned short length, unsigned char* data,
                               unsigned int* transferred);

// The status request of the printer's family (ZR frame or standard record). reply receives the
// reply behind the status file's lead of zero bytes.
enTransportResult RequestStatus(const QString& strPort, bool bZR,
                                std::vector<unsigned char>& reply);

// The cancel request. iAnswered receives the number of bytes the printer answered with.
enTransportResult CancelJob(const QString& strPort, int& iAnswered);

// Whether a result means that the port's printer is not on the bus (the worker then takes it as
// off-line). A failed transfer never means that, whatever code libusb gives it.
bool PrinterAbsent(enTransportResult enResult);

// The result that stands for a libusb error code (a negative LIBUSB_ERROR_* value).
enTransportResult FromLibusb(int iLibusbError);

} // namespace UsbTransport
