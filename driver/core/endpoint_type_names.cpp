/*
 * Supplies the endpoint name strings, whose order must follow the EndpointTypeIndex values, from
 * Stream at 0 to Rec at 17.
 */
#include "driver/core/endpoint_type_names.h"

const PCWSTR EndpointTypeNames[kEndpointTypeCount] = {
    u"Stream", u"SPK",   u"HP",        u"SPDIF",   u"HDMI",         u"DisplayPort",
    u"Line",   u"Mic",   u"Aux",       u"CD",      u"Video",        u"FMic",
    u"Telephone", u"HandSet", u"Speakerphone", u"StereoMix", u"FHP", u"Rec"};
