#pragma once
// The ICA virtual driver of the channel "KVRvc1": the driver procedures that
// Load puts into the client's procedure table, the write hook through which
// the client delivers channel data, and the sends of the channel endpoint,
// either at once through the client's high-performance send or through a
// queue that DriverPoll drains. One driver per process.
#include <cstddef>
#include <cstdint>

#include "vcclient/ica/ica_vd.h"

namespace zerr {

// Bytes the send queue may hold while the client does not poll; a packet
// beyond it is refused.
constexpr size_t kSendQueueLimit = 16u << 20;

int32_t DriverOpen(VD* vd, void* open, uint16_t* puiSize);
int32_t DriverClose(VD* vd, void* parameter, uint16_t* puiSize);
int32_t DriverInfo(VD* vd, void* info, uint16_t* puiSize);
int32_t DriverPoll(VD* vd, void* parameter, uint16_t* puiSize);
int32_t DriverQueryInformation(VD* vd, void* information, uint16_t* puiSize);
int32_t DriverSetInformation(VD* vd, void* information, uint16_t* puiSize);
int32_t DriverGetLastError(VD* vd, void* lastError, uint16_t* puiSize);

// The write hook: one packet of channel data for the endpoint.
int32_t receivedData(void* pVdData, uint16_t channel, uint8_t* data, uint16_t length);

// Sends one packet of the endpoint: true when sent or queued.
bool sendPacket(const uint8_t* data, uint32_t length);

}  // namespace zerr
