// The device-wide ASIO settings (sample type, latency index) as the driver's settings page sets them: one
// I/O control on the first present private ASIO interface, from the calling thread's simulated process.
#pragma once

#include <cstdint>
#include <string>

// The path of the first present private ASIO interface, as SetupDi lists it; empty when none.
std::u16string FindAsioInterfacePath();

// IOCTL_ASIO_SET_SAMPLE_TYPE or IOCTL_ASIO_SET_LATENCY with `value`; true when the driver took it.
bool SetAsioDeviceSetting(uint32_t code, uint32_t value);

// The device's current sample type (the first word of IOCTL_ASIO_GET_SAMPLE_TYPES); 0 when it cannot be read.
uint32_t GetAsioDeviceSampleType();
