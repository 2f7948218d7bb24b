// Busy waiting for the EEPROM transfer (FWOperator::TransferEeprom, firmware_image.h).
#pragma once

// Returns after more than `seconds` have passed on the performance counter, spinning on the calling
// thread.
void BusyWaitSeconds(double seconds);
