// Codec bring-up: from the widget table to the driver's endpoints. Each pin that starts a jack group and
// whose default device the driver supports becomes one endpoint: its pins and amplifiers are programmed, a
// chain of codec node objects describes its path, a stream engine runs it, and its jack (and a control
// that can report changes) is registered for unsolicited responses. The notification thread turns those
// responses into notifications on the adapter's callback object; the power-up replay programs the pins
// again after a return to D0.
#pragma once

#include "driver/core/codec_node_interfaces.h"
#include "driver/core/hda_codec.h"

class CHdaAudioHal;

// True for a pin of sequence 0 whose default device makes an endpoint.
bool StartsEndpoint(ULONG configDefault);

// The endpoint type of a pin by its default device (a front microphone is kEndpointFrontMic).
ULONG PinTypeOf(ULONG configDefault);

// A pin's jack record; `channelMapping` is the speaker mask of its channels.
JackDescription JackDescriptionOf(ULONG configDefault, ULONG channelMapping);

// Builds the endpoint of the pin at `widgetIndex` of the widget table. Every node made takes *nodeId,
// which then grows by one.
NTSTATUS BuildEndpoint(IHdaCodec* adapter, ULONG widgetIndex, PULONG nodeId);

// The node id of the widget's selected connection, or 0 (no widget, no or an empty connection list, a
// selection beyond the list).
UCHAR CurrentConnection(IHdaCodec* adapter, UCHAR nodeId);

// True when `nodeId` is one of the widget's connection-list entries; a node id of 0 on either side is not.
bool IsConnectedTo(IHdaCodec* adapter, UCHAR widget, UCHAR nodeId);

// The input converter that records `pin`: the first one connected to it, else the first one connected to a
// mixer that has the pin among its inputs (*mixer gets that mixer, else 0). 0 when there is none.
UCHAR FindInputConverter(IHdaCodec* adapter, UCHAR pin, PUCHAR mixer);

// The jack-notification thread of an adapter (the system thread's routine, the adapter as context).
void NotificationThread(PVOID adapter);

// After the widget table was read again at D0: programs the endpoint pins again and re-arms every
// unsolicited-response registration (a function reset has cleared them all).
void PowerUpReplay(CHdaAudioHal* adapter);
